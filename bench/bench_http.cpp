// Fetching a 10 MiB body over the loopback: THTTP::Get against the curl
// command-line tool, from the same server in the same run.
//
// Throughput is bytes over wall time. Memory: for Get, a child process forked
// before this process fetched anything makes one fetch, and its peak resident
// size is set against its resident size before the fetch (the server stays in
// the parent); for curl, the tool's own peak resident size.
// Targets: at least half curl's throughput; a peak under three times the body.
#include <benchmark/benchmark.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <string>

#include "fixtures/LoopbackHttp.h"
#include "fixtures/TempDir.h"
#include "support/http.h"

extern char** environ;

namespace {

constexpr std::size_t kBody = 10u << 20;
constexpr std::size_t kPiece = 64u << 10;

LoopbackHttp& Server() {
  static LoopbackHttp* server = [] {
    auto* s = new LoopbackHttp;
    s->Server().Get("/body", [](const httplib::Request&, httplib::Response& res) {
      res.set_content_provider(kBody, "application/octet-stream",
                               [](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
                                 static const std::string piece(kPiece, 'k');
                                 sink.write(piece.data(), std::min(length, kPiece - offset % kPiece));
                                 return true;
                               });
    });
    s->Start();
    return s;
  }();
  return *server;
}

long StatusKiB(const char* key) {
  std::ifstream in("/proc/self/status");
  std::string line;
  const std::string k = std::string(key) + ":";
  while (std::getline(in, line))
    if (line.rfind(k, 0) == 0) return std::stol(line.substr(k.size()));
  return -1;
}

struct PeakRise {
  double overBody = -1;  // the rise of the peak resident size, in bodies
  double peakMiB = -1;   // the child's whole peak resident size
};

PeakRise MeasureOneFetch(const std::string& url, const std::string& log) {
  int fds[2];
  if (pipe(fds) != 0) return {};
  const pid_t pid = fork();
  if (pid == 0) {
    close(fds[0]);
    const long before = StatusKiB("VmRSS");
    THTTP http(log);
    http.Open();
    std::string effective, body;
    http.Get(url, effective, body);
    const long peak = StatusKiB("VmHWM");
    const PeakRise r{body.size() == kBody ? (peak - before) * 1024.0 / kBody : -1, peak / 1024.0};
    [[maybe_unused]] const ssize_t n = write(fds[1], &r, sizeof r);
    _exit(0);
  }
  close(fds[1]);
  PeakRise r;
  if (pid < 0 || read(fds[0], &r, sizeof r) != static_cast<ssize_t>(sizeof r)) r = {};
  close(fds[0]);
  if (pid > 0) waitpid(pid, nullptr, 0);
  return r;
}

void BM_THTTPGet(benchmark::State& state) {
  const std::string url = Server().Url("/body");
  TempDir dir("kestrune-bench-http");
  const std::string log = (dir.Path() / "ErrorLog.txt").string();
  // Before any fetch of this process has left freed memory behind to reuse.
  static const PeakRise rise = MeasureOneFetch(url, log);
  THTTP http(log);
  http.Open();
  for (auto _ : state) {
    std::string effective, body;
    http.Get(url, effective, body);
    if (body.size() != kBody) state.SkipWithError("short body");
    benchmark::DoNotOptimize(body);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kBody));
  state.counters["peak_over_body"] = rise.overBody;
  state.counters["peak_MiB"] = rise.peakMiB;
}

void BM_CurlTool(benchmark::State& state) {
  std::string url = Server().Url("/body");
  std::string exe = "/usr/bin/curl", s = "-s", o = "-o", null = "/dev/null";
  char* argv[] = {exe.data(), s.data(), o.data(), null.data(), url.data(), nullptr};
  long peakKiB = 0;
  for (auto _ : state) {
    pid_t pid = -1;
    if (posix_spawn(&pid, exe.c_str(), nullptr, nullptr, argv, environ) != 0) {
      state.SkipWithError("curl cannot run");
      break;
    }
    int status = 0;
    rusage usage{};
    wait4(pid, &status, 0, &usage);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) state.SkipWithError("curl failed");
    peakKiB = std::max(peakKiB, usage.ru_maxrss);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kBody));
  state.counters["peak_MiB"] = peakKiB / 1024.0;
}

}  // namespace

BENCHMARK(BM_THTTPGet)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_CurlTool)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_MAIN();
