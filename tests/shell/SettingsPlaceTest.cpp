// The real executable, run by an ordinary user from a folder of its own:
// where its settings are read from and written to, as an installed copy
// (a folder the user may not write) and a portable one.
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <ostream>
#include <string>

#include "TestSupport.h"
#include "fixtures/OrdinaryUser.h"

namespace fs = std::filesystem;

namespace {

// One scenario: the app folder's mode, an optional setup.ini beside the executable with its mode,
// an optional copy in the user's ~/.config/kestrune, and what both places must hold after a run.
struct PlaceCase {
  const char* what;
  mode_t folderMode;
  const char* besideText;  // nullptr: no setup.ini beside the executable
  mode_t besideMode;
  const char* ownText;  // nullptr: no copy of the user's own yet
  // Searched for as a substring in the file, not compared whole.
  const char* expectedBeside;  // the file beside the executable afterwards (nullptr: none)
  const char* expectedOwnSsid;  // "SSID=..." in the user's copy afterwards (nullptr: no copy)
};

// Lets gtest name a failing case by its description instead of dumping the struct's bytes.
void PrintTo(const PlaceCase& c, std::ostream* os) { *os << c.what; }

class SettingsPlace : public ::testing::TestWithParam<PlaceCase> {
 protected:
  // Builds an app folder holding the executable, the wireless library and the branding file, plus
  // a separate home. The shared folder and every home level are opened to all, so the ordinary
  // user, who is not the test's account, can enter them and create files there.
  void SetUp() override {
    const fs::path bin(KESTRUNE_BIN_DIR);
    ASSERT_TRUE(fs::exists(bin / "kestrune")) << "build the kestrune target first";
    fs::permissions(dir_.Path(), fs::perms::all);
    app_ = dir_.Path() / "app";
    fs::create_directory(app_);
    fs::copy_file(bin / "kestrune", app_ / "kestrune");
    fs::copy_file(bin / "libwireless.so", app_ / "libwireless.so");
    fs::copy_file(fs::path(KESTRUNE_SOURCE_DIR) / "data" / "update.dll", app_ / "update.dll");
    home_ = dir_.Path() / "home";
    fs::create_directories(home_ / ".config" / "kestrune");
    for (const auto& d : {home_, home_ / ".config", home_ / ".config" / "kestrune"}) fs::permissions(d, fs::perms::all);
  }
  // Cases can leave the app folder at 0555. Owner write is added back so that the folder's entries
  // can be removed afterwards.
  void TearDown() override { fs::permissions(app_, fs::perms::owner_all, fs::perm_options::add); }

  // Runs the program to its first paint, after which it ends the normal way.
  bool RunToFirstPaint(std::string& output) {
    const std::string exe = (app_ / "kestrune").string();
    const std::string home = home_.string();
    const std::string air = (dir_.Path() / "air").string();  // made by the program, as its user
    output = RunAsOrdinaryUser([&] {
      int fds[2];
      if (pipe(fds) != 0) return std::string("no pipe");
      const pid_t pid = fork();
      if (pid == 0) {
        dup2(fds[1], 1);
        dup2(fds[1], 2);
        close(fds[0]);
        // HOME points at the scratch home and XDG_CONFIG_HOME is unset, so the user's copy can
        // only be home_/.config/kestrune/setup.ini.
        setenv("HOME", home.c_str(), 1);
        unsetenv("XDG_CONFIG_HOME");
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
        setenv("KESTRUNE_PLATFORM", "sim", 1);
        setenv("KESTRUNE_SIM_AIR", air.c_str(), 1);
        // Asks the program for the "first-paint-ns=" line that RunToFirstPaint looks for at the
        // end.
        setenv("KESTRUNE_FIRST_PAINT_REPORT", "1", 1);
        execl(exe.c_str(), exe.c_str(), static_cast<char*>(nullptr));
        _exit(127);
      }
      // The parent's write end is closed so that reads report end of file once the child closes
      // its copies.
      close(fds[1]);
      std::string out;
      int status = 0;
      bool ended = false;
      // A run that does not end (a message box waiting at shutdown) is ended here.
      const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
      bool open = true;
      // Reads whenever output is waiting, in 50 ms polls, until the child ends or 60 s pass. After
      // end of file, open stays false. The loop then sleeps 10 ms between exit checks instead of
      // polling a closed pipe, which would return at once.
      while (!ended && std::chrono::steady_clock::now() < deadline) {
        pollfd p{fds[0], POLLIN, 0};
        if (open && poll(&p, 1, 50) > 0) {
          char buf[1024];
          const ssize_t n = read(fds[0], buf, sizeof buf);
          if (n > 0) out.append(buf, static_cast<std::size_t>(n));
          open = n > 0;
        } else if (!open) {
          usleep(10000);
        }
        ended = waitpid(pid, &status, WNOHANG) == pid;
      }
      if (!ended) {
        kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
      }
      // Drains whatever the child wrote between the last poll and its exit.
      for (char buf[1024]; true;) {
        const ssize_t n = read(fds[0], buf, sizeof buf);
        if (n <= 0) break;
        out.append(buf, static_cast<std::size_t>(n));
      }
      close(fds[0]);
      // A timeout, death by a signal or a non-zero exit all add this marker, and RunToFirstPaint
      // treats any of them as a failed run.
      if (!ended || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        out += "\n(the program did not end cleanly: " + std::to_string(status) + ")";
      return out;
    });
    return output.find("first-paint-ns=") != std::string::npos &&
           output.find("did not end cleanly") == std::string::npos;
  }

  testsupport::TempDir dir_;
  fs::path app_, home_;
};

// Both files and their modes are set up before the folder's own mode is applied last, so they can
// still be created inside it.
TEST_P(SettingsPlace, FollowsWhatTheUserMayWrite) {
  const PlaceCase& c = GetParam();
  const fs::path beside = app_ / "setup.ini";
  const fs::path own = home_ / ".config" / "kestrune" / "setup.ini";
  if (c.besideText != nullptr) {
    // Binary mode writes the \r\n pairs exactly as given.
    std::ofstream(beside, std::ios::binary) << c.besideText;
    chmod(beside.c_str(), c.besideMode);
  }
  if (c.ownText != nullptr) {
    std::ofstream(own, std::ios::binary) << c.ownText;
    fs::permissions(own, fs::perms::all);
  }
  chmod(app_.c_str(), c.folderMode);

  std::string output;
  ASSERT_TRUE(RunToFirstPaint(output)) << c.what << "\n" << output;

  if (c.expectedBeside == nullptr) {
    EXPECT_FALSE(fs::exists(beside)) << c.what;
  } else {
    EXPECT_NE(FileText(beside).find(c.expectedBeside), std::string::npos)
        << c.what << "\n" << FileText(beside);
  }
  if (c.expectedOwnSsid == nullptr) {
    EXPECT_FALSE(fs::exists(own)) << c.what;
  } else {
    const std::string text = FileText(own);
    EXPECT_NE(text.find(std::string("\r\n") + c.expectedOwnSsid + "\r\n"), std::string::npos) << c.what << "\n" << text;
    EXPECT_NE(text.find("\r\nPassword=73914\r\n"), std::string::npos) << c.what << "\n" << text;
  }
}

constexpr char kSample[] = "[System]\r\nSSID=Sample\r\n";

// Case0 has a writable folder: the file beside is created with the defaults, and no user copy
// appears. Case1 has a read-only folder but a writable file: the file beside is rewritten, so it
// gains Password, and there is still no user copy. Case2 makes the file read-only as well: it
// stays unchanged, and a new user copy takes SSID=Sample from it. Case3 keeps the user's existing
// SSID=Mine over the sample. Case4 has nothing beside and creates a user copy with the defaults.
// The descriptions contain spaces, so test names use the index instead.
INSTANTIATE_TEST_SUITE_P(
    Cases, SettingsPlace,
    ::testing::Values(
        PlaceCase{"portable copy: writable folder", 0777, nullptr, 0, nullptr, "\r\nSSID=KESTRUNE\r\n", nullptr},
        PlaceCase{"read-only folder, writable file", 0555, kSample, 0666, nullptr, "\r\nPassword=73914\r\n", nullptr},
        PlaceCase{"installed: a sample gives the first values", 0555, kSample, 0444, nullptr, kSample, "SSID=Sample"},
        PlaceCase{"installed: the user's copy wins over the sample", 0555, kSample, 0444,
                  "[System]\r\nSSID=Mine\r\n", kSample, "SSID=Mine"},
        PlaceCase{"installed, nothing beside", 0555, nullptr, 0, nullptr, nullptr, "SSID=KESTRUNE"}),
    [](const auto& info) { return "Case" + std::to_string(info.index); });

}  // namespace
