#pragma once
// A desktop of the test's own: an X server (Xvfb), a private session bus and
// the accessibility bus on it. The real executable runs there, is driven
// through the accessibility bus as assistive technology would, and its windows
// are looked at through the X server's own properties.
#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace desktop {

// A process of the test, in a process group of its own; ended (with all it
// started in its group) when this goes.
class Child {
 public:
  // before (when given) runs in the child just before exec; a false result ends the child with 126.
  Child(const std::vector<std::string>& argv, const std::vector<std::string>& env, const std::filesystem::path& log,
        int keepFd = -1, const std::function<bool()>& before = {});
  ~Child();
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  pid_t Pid() const { return pid_; }
  bool Running();
  void Signal(int sig);
  // The exit status (128 + signal when killed), or nullopt when it does not end within limit.
  std::optional<int> Wait(std::chrono::milliseconds limit);

 private:
  pid_t pid_ = -1;
  std::optional<int> status_;
};

class DesktopSession {
 public:
  explicit DesktopSession(const std::filesystem::path& dir);
  ~DesktopSession();
  DesktopSession(const DesktopSession&) = delete;
  DesktopSession& operator=(const DesktopSession&) = delete;

  // Empty when the session is up; otherwise what is missing.
  const std::string& Problem() const { return problem_; }
  // The environment for a program of this desktop.
  std::vector<std::string> Environment() const;

  // A notification area on the session bus, as a desktop's panel offers it:
  // a status-notifier watcher with a host, and a notification service that
  // records what it is asked to show. Empty when it is up; otherwise why not.
  std::string StartNotificationArea();
  struct Notification {
    std::string title, text;
    int timeoutMs = 0;
  };
  // Every notification shown so far, in order.
  std::vector<Notification> Notifications() const;

  // Runs the accessibility driver's steps (see atspi_driver.py); its output goes to output.
  bool Drive(const std::vector<std::string>& steps, std::string* output = nullptr) const;

  struct Window {
    std::string id;
    std::string netWmName;  // _NET_WM_NAME, what a window manager shows
    std::string wmName;     // WM_NAME
  };
  // The top-level windows of the X server that have a WM_NAME.
  std::vector<Window> Windows() const;

 private:
  std::filesystem::path dir_;
  std::string display_;
  std::string bus_;
  std::vector<Child*> children_;
  std::string problem_;
};

// Runs argv with env and returns what it printed (stdout), or nullopt when it
// failed. With exitCode, its standard error is taken too, the output comes
// back whatever the exit code, and the code goes there (-1: it did not end in time).
std::optional<std::string> Capture(const std::vector<std::string>& argv, const std::vector<std::string>& env,
                                   std::chrono::milliseconds limit = std::chrono::seconds(30),
                                   int* exitCode = nullptr);

}  // namespace desktop
