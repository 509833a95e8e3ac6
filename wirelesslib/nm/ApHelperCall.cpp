/*
 * Finds the access-point helper program and runs it, through pkexec unless this process already
 * runs as root, then turns how it ended into a HelperResult with a one-line reason in detail.
 * ApHelperPath takes KESTRUNE_AP_HELPER or looks beside the loaded module that contains this code,
 * and CallApHelper hands that path to RunApHelper with a three-minute limit. RunApHelper checks
 * the paths, spawns the child with only stderr kept, on a pipe, and collects that pipe's tail with
 * CollectUntil while polling for the child's end. On timeout it escalates from SIGTERM to SIGKILL,
 * using WaitUntil for the grace period.
 */
#include "wirelesslib/nm/ApHelperCall.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <thread>

// Handed unchanged to pkexec, which filters it itself; a helper run directly gets the bare PATH
// instead.
extern char** environ;

namespace kestrune::wireless {

namespace {

constexpr char kHelperName[] = "kestrune-ap-helper";
constexpr char kPkexec[] = "/usr/bin/pkexec";
// Enough for a few lines of why; a chattering helper cannot make us hold more.
constexpr std::size_t kStderrKept = 16 * 1024;

// An empty result means the path could not be resolved, and callers treat that as not found.
std::string RealPath(const std::string& path) {
  char buffer[PATH_MAX];
  return ::realpath(path.c_str(), buffer) != nullptr ? std::string(buffer) : std::string();
}

// For example, "/usr/lib/x.so" gives "/usr/lib", "/x" gives "/" and "x" gives ".".
std::string Folder(const std::string& path) {
  const auto slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

bool IsExecutableFile(const std::string& path) { return !path.empty() && ::access(path.c_str(), X_OK) == 0; }

// Trailing line ends are stripped first, so "a\nb\n" gives "b" rather than an empty line.
std::string LastLine(std::string text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  const auto newline = text.rfind('\n');
  return newline == std::string::npos ? text : text.substr(newline + 1);
}

// Waits for pid until deadline; true with its status once it ended.
bool WaitUntil(pid_t pid, std::chrono::steady_clock::time_point deadline, int* status) {
  for (;;) {
    const pid_t got = ::waitpid(pid, status, WNOHANG);
    if (got == pid) return true;
    if (got < 0 && errno != EINTR) {
      // Someone else reaped it (a SIGCHLD set to ignore): it has ended, how is unknown.
      *status = -1;
      return true;
    }
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

// Reads what the child writes to fd into out (its tail only) until the pipe
// closes, the child ends or the deadline passes; true when the child ended.
bool CollectUntil(int fd, pid_t pid, std::chrono::steady_clock::time_point deadline, std::string* out, int* status) {
  bool open = true;
  char buffer[4096];
  for (;;) {
    const auto now = std::chrono::steady_clock::now();
    if (now >= deadline) return false;
    if (open) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now).count();
      pollfd p{fd, POLLIN, 0};
      // Each wait is capped at 100 ms, so the waitpid below still runs regularly while a silent
      // child holds the pipe open.
      const int ready = ::poll(&p, 1, static_cast<int>(std::min<long long>(left, 100)));
      if (ready > 0) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n > 0) {
          out->append(buffer, static_cast<std::size_t>(n));
          // Only the tail is kept: at 18000 bytes, the first 1616 are dropped to get back to
          // 16384.
          if (out->size() > kStderrKept) out->erase(0, out->size() - kStderrKept);
        } else if (n == 0 || (errno != EINTR && errno != EAGAIN)) {
          open = false;
        }
      }
    } else {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // ECHILD means the child was reaped elsewhere; it counts as ended, with status -1 for unknown.
    const pid_t got = ::waitpid(pid, status, WNOHANG);
    if (got == pid || (got < 0 && errno == ECHILD)) {
      if (got < 0) *status = -1;
      // What it wrote just before it ended; something it left running may hold the pipe, so no waiting.
      ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
      ssize_t n;
      // Reading stops once the pipe is known closed, and with O_NONBLOCK an empty pipe ends the
      // loop instead of blocking.
      while (open && (n = ::read(fd, buffer, sizeof buffer)) > 0) {
        out->append(buffer, static_cast<std::size_t>(n));
        if (out->size() > kStderrKept) out->erase(0, out->size() - kStderrKept);
      }
      return true;
    }
  }
}

// Both wrappers release the spawn structures on every return path out of RunApHelper.
class FileActions {
 public:
  FileActions() { ::posix_spawn_file_actions_init(&actions_); }
  ~FileActions() { ::posix_spawn_file_actions_destroy(&actions_); }
  FileActions(const FileActions&) = delete;
  FileActions& operator=(const FileActions&) = delete;
  posix_spawn_file_actions_t* Get() { return &actions_; }

 private:
  posix_spawn_file_actions_t actions_;
};

class SpawnAttributes {
 public:
  SpawnAttributes() { ::posix_spawnattr_init(&attributes_); }
  ~SpawnAttributes() { ::posix_spawnattr_destroy(&attributes_); }
  SpawnAttributes(const SpawnAttributes&) = delete;
  SpawnAttributes& operator=(const SpawnAttributes&) = delete;
  posix_spawnattr_t* Get() { return &attributes_; }

 private:
  posix_spawnattr_t attributes_;
};

// Its address lies inside this module, so dladdr names the file of the library holding this code.
void Anchor() {}

}  // namespace

std::string ApHelperPath() {
  if (const char* fromEnvironment = std::getenv("KESTRUNE_AP_HELPER"); fromEnvironment != nullptr && *fromEnvironment) {
    // pkexec runs only absolute paths.
    const std::string resolved = RealPath(fromEnvironment);
    return resolved.empty() ? std::string(fromEnvironment) : resolved;
  }
  Dl_info info{};
  // An empty path makes RunApHelper report Missing.
  if (::dladdr(reinterpret_cast<void*>(&Anchor), &info) == 0 || info.dli_fname == nullptr) return {};
  return detail::ApHelperNear(info.dli_fname);
}

namespace detail {

std::string ApHelperNear(const std::string& module) {
  const std::string self = RealPath(module);
  if (self.empty()) return {};
  // Installed, the helper is beside the library; in the build tree, the library
  // is in bin/nm and the helper in bin.
  const std::string folder = Folder(self);
  // For /opt/k/bin/nm/lib.so, tries /opt/k/bin/nm/kestrune-ap-helper and then
  // /opt/k/bin/kestrune-ap-helper.
  for (const std::string& candidate : {folder + "/" + kHelperName, Folder(folder) + "/" + kHelperName})
    if (IsExecutableFile(candidate) && !std::filesystem::is_directory(candidate)) return candidate;
  return {};
}

HelperResult RunApHelper(const std::string& helper, const std::string& pkexec, const std::vector<std::string>& args,
                         std::chrono::milliseconds limit, std::string* detail) {
  std::string ignored;
  if (detail == nullptr) detail = &ignored;
  detail->clear();
  if (helper.empty()) {
    *detail = std::string(kHelperName) + " is not installed";
    return HelperResult::Missing;
  }
  // A relative path is rejected before access is called, so strerror(errno) only reports a failed
  // access check.
  if (helper.front() != '/' || !IsExecutableFile(helper)) {
    *detail = helper + ": " + (helper.front() != '/' ? "not an absolute path" : std::strerror(errno));
    return HelperResult::Missing;
  }
  if (!pkexec.empty() && !IsExecutableFile(pkexec)) {
    *detail = "no " + pkexec + " to ask for permission (install polkit's pkexec)";
    return HelperResult::Missing;
  }

  // pkexec takes the program to run as its first argument, so the helper's path comes right after
  // it.
  std::vector<std::string> words;
  if (!pkexec.empty()) words.push_back(pkexec);
  words.push_back(helper);
  words.insert(words.end(), args.begin(), args.end());
  std::vector<char*> argv;
  // The pointers point into words, which must outlive the posix_spawn call.
  for (auto& w : words) argv.push_back(w.data());
  argv.push_back(nullptr);
  // pkexec keeps what of the environment it trusts; the helper takes none.
  static char kPath[] = "PATH=/usr/sbin:/usr/bin:/sbin:/bin";
  char* bare[] = {kPath, nullptr};
  char** envp = pkexec.empty() ? bare : environ;

  int pipeFds[2];
  if (::pipe2(pipeFds, O_CLOEXEC) != 0) {
    *detail = std::string("pipe: ") + std::strerror(errno);
    return HelperResult::Failed;
  }
  // stdin and stdout go to /dev/null, stderr goes to the pipe's write end, and every descriptor
  // from 3 up is closed in the child.
  FileActions actions;
  ::posix_spawn_file_actions_addopen(actions.Get(), 0, "/dev/null", O_RDONLY, 0);
  ::posix_spawn_file_actions_addopen(actions.Get(), 1, "/dev/null", O_WRONLY, 0);
  ::posix_spawn_file_actions_adddup2(actions.Get(), pipeFds[1], 2);
  ::posix_spawn_file_actions_addclosefrom_np(actions.Get(), 3);
  // Whatever this process blocks or ignores is not the helper's business.
  SpawnAttributes attributes;
  sigset_t none;
  sigset_t all;
  ::sigemptyset(&none);
  ::sigfillset(&all);
  ::posix_spawnattr_setsigmask(attributes.Get(), &none);
  ::posix_spawnattr_setsigdefault(attributes.Get(), &all);
  ::posix_spawnattr_setflags(attributes.Get(), POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

  pid_t pid = -1;
  const int spawned = ::posix_spawn(&pid, argv[0], actions.Get(), attributes.Get(), argv.data(), envp);
  ::close(pipeFds[1]);
  if (spawned != 0) {
    ::close(pipeFds[0]);
    *detail = std::string(argv[0]) + ": " + std::strerror(spawned);
    // ENOENT and EACCES mean the program cannot be run at all, so they count as Missing.
    return spawned == ENOENT || spawned == EACCES ? HelperResult::Missing : HelperResult::Failed;
  }

  std::string errors;
  int status = 0;
  const bool ended = CollectUntil(pipeFds[0], pid, std::chrono::steady_clock::now() + limit, &errors, &status);
  ::close(pipeFds[0]);
  if (!ended) {
    // pkexec may tidy its prompt away on a polite request; then no more asking.
    ::kill(pid, SIGTERM);
    // Two seconds of grace before SIGKILL.
    if (!WaitUntil(pid, std::chrono::steady_clock::now() + std::chrono::seconds(2), &status)) {
      ::kill(pid, SIGKILL);
      // A blocking wait after SIGKILL leaves no zombie; it is retried when interrupted by a
      // signal.
      while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
      }
    }
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(limit).count();
    *detail = "no answer within " + std::to_string(seconds) + " s";
    // Through pkexec, that is a prompt nobody answered.
    return pkexec.empty() ? HelperResult::Failed : HelperResult::NotAuthorized;
  }
  *detail = LastLine(errors);
  // Exit 0 is Ok and 2 is Refused; through pkexec, 126 and 127 are its codes for authorization
  // that was dismissed or refused.
  if (status != -1 && WIFEXITED(status)) {
    const int code = WEXITSTATUS(status);
    if (code == 0) return HelperResult::Ok;
    if (code == 2) return HelperResult::Refused;
    if (!pkexec.empty() && (code == 126 || code == 127)) {
      if (detail->empty()) *detail = "not authorized";
      return HelperResult::NotAuthorized;
    }
    if (detail->empty()) *detail = "ended with status " + std::to_string(code);
    return HelperResult::Failed;
  }
  // A status of -1 comes from a child reaped elsewhere, so how it ended cannot be told.
  if (detail->empty())
    *detail = status != -1 && WIFSIGNALED(status) ? std::string("ended by signal ") + ::strsignal(WTERMSIG(status))
                                                  : std::string("ended, how is unknown");
  return HelperResult::Failed;
}

}  // namespace detail

HelperResult CallApHelper(const std::vector<std::string>& args, std::string* detail) {
  // Running as root, no pkexec is used, and the helper gets only the bare PATH environment.
  return detail::RunApHelper(ApHelperPath(), ::geteuid() == 0 ? std::string() : std::string(kPkexec), args,
                             std::chrono::minutes(3), detail);
}

}  // namespace kestrune::wireless
