// CheckUpdate over documents of 1,000 and 10,000 entries that all match, so
// every entry is walked: one fetch from the loopback, then a version read of
// a real file per entry. Target: linear, under 100 µs per entry.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "fixtures/LoopbackHttp.h"
#include "fixtures/PeBuilder.h"
#include "fixtures/TempDir.h"
#include "platform/sim/SimMachine.h"
#include "support/CheckUpdateThread.h"

namespace {

void BM_CheckUpdateWalk(benchmark::State& state) {
  const auto entries = static_cast<int>(state.range(0));
  TempDir dir("kestrune-bench-update");
  kestrune::testing::PeSpec spec;
  spec.file = {1, 2, 3, 4};
  const auto pe = kestrune::testing::PeBuilder::Build(spec);
  std::ofstream(dir.Path() / "app.exe", std::ios::binary)
      .write(reinterpret_cast<const char*>(pe.data()), static_cast<std::streamsize>(pe.size()));
  kestrune::platform::SimMachine machine;
  machine.System().SetExecutablePath((dir.Path() / "kestrune").string());

  std::string document = "<updates>";
  for (int i = 0; i < entries; ++i) document += R"(<file local="app.exe" version="1.2.3.4"/>)";
  document += "</updates>";
  LoopbackHttp server;
  server.Server().Get(kUpdateDocumentPath, [&](const httplib::Request&, httplib::Response& res) {
    res.set_content(document, "text/xml");
  });
  server.Start();
  const std::string url = server.Url(kUpdateDocumentPath);

  for (auto _ : state) {
    if (CheckUpdate(machine.Get(), url)) state.SkipWithError("an entry did not match");
  }
  state.SetComplexityN(entries);
  state.counters["per_entry_us"] =
      benchmark::Counter(static_cast<double>(entries) * 1e-6, benchmark::Counter::kIsIterationInvariantRate |
                                                                  benchmark::Counter::kInvert);
}

}  // namespace

BENCHMARK(BM_CheckUpdateWalk)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond)->UseRealTime()->Complexity(benchmark::oN);
BENCHMARK_MAIN();
