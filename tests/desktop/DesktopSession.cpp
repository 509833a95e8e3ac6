/*
 * Gives tests a private X display, session bus and accessibility bus, runs programs in it and
 * reads back what they show. Child forks a process into its own process group with its standard
 * streams sent to a log, and kills that whole group when destroyed. Capture runs a short command
 * under a deadline and collects its output. The DesktopSession constructor starts Xvfb, then
 * dbus-daemon, reading the display number and then the bus address from a pipe, and only then the
 * accessibility launcher, because Environment() needs display_ and bus_. Later calls run xwininfo,
 * xprop, gdbus or the Python driver through Capture in that environment and parse their text.
 */
#include "DesktopSession.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <sstream>
#include <thread>

namespace fs = std::filesystem;

namespace desktop {

namespace {

// The pointers point into the buffers of strings, so strings must stay alive and unresized while
// the result is used; the trailing null ends the list as execvpe requires.
std::vector<char*> Pointers(std::vector<std::string>& strings) {
  std::vector<char*> out;
  for (auto& s : strings) out.push_back(s.data());
  out.push_back(nullptr);
  return out;
}

// The first line written to fd within limit, without its break.
std::optional<std::string> ReadLine(int fd, std::chrono::milliseconds limit) {
  std::string line;
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    pollfd p{fd, POLLIN, 0};
    // Polling in 50 ms slices lets the deadline be checked even when nothing arrives.
    if (poll(&p, 1, 50) <= 0) continue;
    char c;
    // Reading one byte at a time consumes nothing past the newline; end of file or an error before
    // a newline gives nullopt, even if some text arrived.
    if (read(fd, &c, 1) <= 0) return std::nullopt;
    if (c == '\n') return line;
    line += c;
  }
  return std::nullopt;
}

bool Executable(const std::string& name) {
  // A name containing a slash is checked as a path and is not searched for in PATH.
  if (name.find('/') != std::string::npos) return access(name.c_str(), X_OK) == 0;
  const char* path = std::getenv("PATH");
  std::stringstream dirs(path != nullptr ? path : "/usr/bin:/bin");
  std::string dir;
  while (std::getline(dirs, dir, ':'))
    if (!dir.empty() && access((dir + "/" + name).c_str(), X_OK) == 0) return true;
  return false;
}

// The quoted text after "NAME(TYPE) = " in xprop's output.
std::string Property(const std::string& text, const std::string& name) {
  std::istringstream lines(text);
  std::string line;
  while (std::getline(lines, line)) {
    // A prefix test, so "WM_NAME" does not match a "_NET_WM_NAME(" line. For `WM_NAME(STRING) =
    // "Foo"`, open is 15, the text starts at 19 and is 23-15-5=3 long, giving Foo; a matching line
    // without quotes gives an empty string.
    if (line.rfind(name + "(", 0) != 0) continue;
    const auto open = line.find(" = \"");
    if (open == std::string::npos || line.back() != '"') return {};
    return line.substr(open + 4, line.size() - open - 5);
  }
  return {};
}

constexpr char kAccessibilityLauncher[] = "/usr/libexec/at-spi-bus-launcher";
constexpr char kPython[] = "/usr/bin/python3";

}  // namespace

Child::Child(const std::vector<std::string>& argv, const std::vector<std::string>& env, const fs::path& log,
             int keepFd, const std::function<bool()>& before) {
  std::vector<std::string> args = argv, vars = env;
  std::vector<char*> argp = Pointers(args), envp = Pointers(vars);
  // In the parent pid_ is the child's pid, or -1 when fork fails, which the other methods treat as
  // nothing to wait for or kill.
  pid_ = fork();
  if (pid_ != 0) return;
  // A group of its own lets the destructor's kill(-pid_) also reach whatever the program starts.
  setpgid(0, 0);
  // A test process that dies without its destructors takes its children along.
  prctl(PR_SET_PDEATHSIG, SIGKILL);
  const int out = open(log.empty() ? "/dev/null" : log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
  const int in = open("/dev/null", O_RDONLY);
  // Failing to open the log or /dev/null ends the child with 127, the same code as a failed exec.
  if (out < 0 || in < 0) _exit(127);
  dup2(in, 0);
  dup2(out, 1);
  dup2(out, 2);
  // The pipes are made close-on-exec, so clearing the flag here is what lets Xvfb or dbus-daemon
  // write to the fd number given on its command line.
  if (keepFd >= 0) fcntl(keepFd, F_SETFD, 0);
  // before runs after the redirections, so anything it prints goes to the log.
  if (before && !before()) _exit(126);
  execvpe(argp[0], argp.data(), envp.data());
  _exit(127);
}

Child::~Child() {
  if (pid_ <= 0) return;
  // Whatever it started in its group goes with it.
  kill(-pid_, SIGKILL);
  // Reaps the leader unless Wait has already collected its status.
  if (!status_) waitpid(pid_, nullptr, 0);
}

bool Child::Running() { return pid_ > 0 && !Wait(std::chrono::milliseconds(0)); }

void Child::Signal(int sig) {
  // Only the leader is signalled, and never after it has been reaped, since its pid could then
  // belong to another process.
  if (pid_ > 0 && !status_) kill(pid_, sig);
}

std::optional<int> Child::Wait(std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!status_ && pid_ > 0) {
    int status = 0;
    const pid_t r = waitpid(pid_, &status, WNOHANG);
    if (r == pid_) {
      // A SIGKILL (9) gives 137.
      status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      break;
    }
    // An error such as no such child ends the loop without a status. The deadline is checked only
    // after one try, so a zero limit still polls once.
    if (r < 0 || std::chrono::steady_clock::now() >= deadline) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return status_;
}

std::optional<std::string> Capture(const std::vector<std::string>& argv, const std::vector<std::string>& env,
                                   std::chrono::milliseconds limit, int* exitCode) {
  int p[2];
  // Both ends are close-on-exec; the dup2 copies onto 1 and 2 are not, so the program keeps only
  // those.
  if (pipe2(p, O_CLOEXEC) != 0) return std::nullopt;
  std::vector<std::string> args = argv, vars = env;
  std::vector<char*> argp = Pointers(args), envp = Pointers(vars);
  const pid_t pid = fork();
  if (pid == 0) {
    dup2(p[1], 1);
    // Without exitCode, standard error is discarded; with it, standard error is merged into the
    // output.
    if (exitCode == nullptr) {
      const int null = open("/dev/null", O_WRONLY);
      if (null >= 0) dup2(null, 2);
    } else {
      dup2(p[1], 2);
    }
    execvpe(argp[0], argp.data(), envp.data());
    _exit(127);
  }
  // The parent must drop its write end, or read never sees end of file.
  close(p[1]);
  std::string out;
  const auto deadline = std::chrono::steady_clock::now() + limit;
  bool ended = false;
  while (std::chrono::steady_clock::now() < deadline) {
    pollfd pf{p[0], POLLIN, 0};
    if (poll(&pf, 1, 50) <= 0) continue;
    char buf[4096];
    const ssize_t n = read(p[0], buf, sizeof buf);
    if (n <= 0) {
      ended = true;
      break;
    }
    out.append(buf, static_cast<std::size_t>(n));
  }
  close(p[0]);
  // Reaching the deadline kills the child, and the code becomes -1.
  if (!ended) kill(pid, SIGKILL);
  int status = 0;
  waitpid(pid, &status, 0);
  const int code = !ended ? -1 : WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  if (exitCode != nullptr) {
    *exitCode = code;
    return out;
  }
  // Without exitCode, a non-zero exit or a timeout gives nullopt.
  if (code != 0) return std::nullopt;
  return out;
}

DesktopSession::DesktopSession(const fs::path& dir) : dir_(dir) {
  // problem_ names the first missing tool, and nothing is started.
  for (const char* tool : {"Xvfb", "dbus-daemon", "xwininfo", "xprop", kAccessibilityLauncher, kPython}) {
    if (!Executable(tool)) {
      problem_ = std::string(tool) + " is missing (scripts/bootstrap installs it)";
      return;
    }
  }
  // Only PATH, since there is no display or bus yet.
  const std::vector<std::string> base{"PATH=" + std::string(std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin:/bin")};

  int p[2];
  if (pipe2(p, O_CLOEXEC) != 0) {
    problem_ = "no pipe";
    return;
  }
  // No reset when the last client goes: the next program started then would be refused.
  children_.push_back(new Child({"Xvfb", "-displayfd", std::to_string(p[1]), "-screen", "0", "1024x768x24",
                                 "-nolisten", "tcp", "-noreset"},
                                base, dir_ / "xvfb.log", p[1]));
  // With the parent's copy closed, ReadLine sees end of file if Xvfb dies before printing its
  // display number.
  close(p[1]);
  const auto number = ReadLine(p[0], std::chrono::seconds(15));
  close(p[0]);
  // The failed Xvfb stays in children_ and is killed by the destructor.
  if (!number || number->empty()) {
    problem_ = "Xvfb did not start (see " + (dir_ / "xvfb.log").string() + ")";
    return;
  }
  // A display number of 1 becomes ":1".
  display_ = ":" + *number;

  if (pipe2(p, O_CLOEXEC) != 0) {
    problem_ = "no pipe";
    return;
  }
  children_.push_back(new Child({"dbus-daemon", "--session", "--nofork", "--nopidfile",
                                 "--address=unix:path=" + (dir_ / "session-bus").string(),
                                 "--print-address=" + std::to_string(p[1])},
                                base, dir_ / "bus.log", p[1]));
  close(p[1]);
  // dbus-daemon prints the full bus address as one line on that fd.
  const auto address = ReadLine(p[0], std::chrono::seconds(15));
  close(p[0]);
  if (!address || address->empty()) {
    problem_ = "the session bus did not start";
    return;
  }
  bus_ = *address;
  fs::create_directories(dir_ / "runtime");
  // Owner-only permissions, as the XDG base directory rules require of a runtime directory.
  fs::permissions(dir_ / "runtime", fs::perms::owner_all, fs::perm_options::replace);
  fs::create_directories(dir_ / "home");
  children_.push_back(
      new Child({kAccessibilityLauncher, "--launch-immediately"}, Environment(), dir_ / "a11y.log"));
}

DesktopSession::~DesktopSession() {
  // Reverse start order: services on the bus and the display go before the bus and the X server.
  for (auto it = children_.rbegin(); it != children_.rend(); ++it) delete *it;
}

std::vector<std::string> DesktopSession::Environment() const {
  const char* path = std::getenv("PATH");
  return {"PATH=" + std::string(path ? path : "/usr/bin:/bin"),
          "DISPLAY=" + display_,
          "DBUS_SESSION_BUS_ADDRESS=" + bus_,
          "XDG_RUNTIME_DIR=" + (dir_ / "runtime").string(),
          "HOME=" + (dir_ / "home").string(),
          "LANG=C.UTF-8",
          "QT_QPA_PLATFORM=xcb",
          "QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1"};
}

bool DesktopSession::Drive(const std::vector<std::string>& steps, std::string* output) const {
  std::vector<std::string> argv{kPython, std::string(KESTRUNE_SOURCE_DIR) + "/tests/desktop/atspi_driver.py"};
  argv.insert(argv.end(), steps.begin(), steps.end());
  int code = -1;
  // Standard error is included in the output, and the code is -1 when the driver takes longer than
  // 60 s.
  const auto out = Capture(argv, Environment(), std::chrono::seconds(60), &code);
  if (output) *output = "driver exit " + std::to_string(code) + ": " + out.value_or("");
  return code == 0;
}

namespace {

std::vector<std::string> Gdbus(const std::string& name, const std::string& path, const std::string& method) {
  return {"gdbus", "call", "--session", "-d", name, "-o", path, "-m", method};
}

const char kNotifications[] = "org.freedesktop.Notifications";
const char kNotificationsPath[] = "/org/freedesktop/Notifications";
const char kWatcher[] = "org.kde.StatusNotifierWatcher";

}  // namespace

std::string DesktopSession::StartNotificationArea() {
  if (!Executable("gdbus")) return "gdbus is missing (scripts/bootstrap installs it)";
  // dbusmock's notification_daemon template records each Notify call, which Notifications() reads
  // back through GetCalls.
  children_.push_back(new Child({kPython, "-m", "dbusmock", "--session", "-t", "notification_daemon"}, Environment(),
                                dir_ / "notifications.log"));
  // A plain mock owning the watcher's name, path and interface; its properties and method are
  // added below.
  children_.push_back(new Child({kPython, "-m", "dbusmock", "--session", kWatcher, "/StatusNotifierWatcher", kWatcher},
                                Environment(), dir_ / "watcher.log"));
  const auto mock = [](const char* method) {
    return Gdbus(kWatcher, "/StatusNotifierWatcher", std::string("org.freedesktop.DBus.Mock.") + method);
  };
  // Both services answer once they own their names.
  bool up = false;
  // At most 200 tries 50 ms apart, about 10 s plus the time the calls take.
  for (int i = 0; i < 200 && !up; ++i) {
    auto probe = mock("GetCalls");
    up = Capture(Gdbus(kNotifications, kNotificationsPath, "org.freedesktop.DBus.Mock.GetCalls"), Environment()) &&
         Capture(probe, Environment());
    if (!up) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  if (!up) return "the notification services did not start";
  const std::vector<std::vector<std::string>> setup{
      {"AddProperty", kWatcher, "IsStatusNotifierHostRegistered", "<true>"},
      {"AddProperty", kWatcher, "ProtocolVersion", "<0>"},
      {"AddProperty", kWatcher, "RegisteredStatusNotifierItems", "<@as []>"},
      {"AddMethod", kWatcher, "RegisterStatusNotifierItem", "s", "", ""},
  };
  for (const auto& call : setup) {
    auto argv = mock(call[0].c_str());
    // The first element picks the mock method (AddProperty or AddMethod), and the rest are passed
    // as its arguments.
    argv.insert(argv.end(), call.begin() + 1, call.end());
    if (!Capture(argv, Environment())) return "the status-notifier watcher could not be set up";
  }
  return {};
}

std::vector<DesktopSession::Notification> DesktopSession::Notifications() const {
  // gdbus prints the recorded calls as GVariant text:
  //   ([(uint64 1797091099, 'Notify', [<'app'>, <uint32 0>, <'icon'>, <'title'>, <'text'>, <@as []>, <{...}>, <3000>])],)
  std::vector<Notification> out;
  const auto calls = Capture(Gdbus(kNotifications, kNotificationsPath, "org.freedesktop.DBus.Mock.GetCalls"),
                             Environment());
  if (!calls) return out;
  std::size_t pos = 0;
  while ((pos = calls->find("'Notify', [", pos)) != std::string::npos) {
    std::vector<std::string> args;
    // Skips the 11 characters of "'Notify', [".
    std::size_t at = pos + 11;
    // Eight arguments, each in angle brackets; texts are single-quoted.
    for (int i = 0; i < 8 && at < calls->size(); ++i) {
      const std::size_t open = calls->find('<', at);
      if (open == std::string::npos) break;
      std::size_t close = open + 1;
      // A quoted argument is taken up to the next "'>", and close is left on its '>'.
      if ((*calls)[close] == '\'') {
        close = calls->find("'>", close + 1);
        args.push_back(calls->substr(open + 2, close - open - 2));
        close += 1;
      } else {
        // Counts nested angle brackets until the matching '>', so "<uint32 0>" gives "uint32 0"
        // and "<3000>" gives "3000".
        int depth = 1;
        while (close < calls->size() && depth > 0) {
          if ((*calls)[close] == '<') ++depth;
          if ((*calls)[close] == '>') --depth;
          ++close;
        }
        --close;
        args.push_back(calls->substr(open + 1, close - open - 1));
      }
      at = close + 1;
    }
    // Only calls with all eight arguments are kept: summary, body, and the timeout read with atoi,
    // so "3000" gives 3000.
    if (args.size() == 8) out.push_back({args[3], args[4], std::atoi(args[7].c_str())});
    pos = at;
  }
  return out;
}

std::vector<DesktopSession::Window> DesktopSession::Windows() const {
  std::vector<Window> windows;
  const auto tree = Capture({"xwininfo", "-root", "-children"}, Environment());
  if (!tree) return windows;
  std::istringstream lines(*tree);
  std::string line;
  while (std::getline(lines, line)) {
    // Child lines only: "     0x200101 "name": ..."; the header lines name other windows.
    const auto start = line.find_first_not_of(' ');
    // Skips header lines and windows without a name.
    if (start == std::string::npos || line.compare(start, 2, "0x") != 0 ||
        line.find("(has no name)") != std::string::npos)
      continue;
    Window w;
    w.id = line.substr(start, line.find(' ', start) - start);
    const auto info = Capture({"xwininfo", "-id", w.id}, Environment());
    // Unmapped windows are left out.
    if (!info || info->find("Map State: IsViewable") == std::string::npos) continue;
    const auto props = Capture({"xprop", "-id", w.id, "_NET_WM_NAME", "WM_NAME"}, Environment());
    if (!props) continue;
    w.netWmName = Property(*props, "_NET_WM_NAME");
    w.wmName = Property(*props, "WM_NAME");
    if (!w.wmName.empty()) windows.push_back(w);
  }
  return windows;
}

}  // namespace desktop
