// The real program (its test build, whose update check asks a server of the
// test's own) on the simulated machine: the check runs once the Internet is
// reported, and the end of the session neither waits for the network nor
// falls over a check that is still fetching or handing its result over.
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "core/IniFile.h"
#include "fixtures/LoopbackHttp.h"
#include "fixtures/TempDir.h"
#include "fixtures/FileText.h"
#include "fixtures/PollUntil.h"

extern char** environ;

namespace fs = std::filesystem;
using namespace std::chrono_literals;

#ifdef KESTRUNE_UPDATE_TESTBUILD

namespace {

constexpr char kDocument[] = R"(<updates><file local="missing.dll" version="1.0.0.0"/></updates>)";

// The program in a folder of its own with its neighbour files and the update
// check turned on; ended by its id if a test leaves it running.
class Program {
 public:
  explicit Program(const std::string& updateUrl) {
    const fs::path bin(KESTRUNE_BIN_DIR);
    fs::copy_file(KESTRUNE_UPDATE_TESTBUILD, Exe());
    fs::copy_file(bin / "libwireless.so", dir_.Path() / "libwireless.so");
    fs::copy_file(fs::path(KESTRUNE_SOURCE_DIR) / "data" / "update.dll", dir_.Path() / "update.dll");
    std::ofstream(dir_.Path() / "setup.ini", std::ios::binary) << "[System]\r\nCheckForUpdates=1\r\nSSID=Mine\r\n";
    env_ = {"QT_QPA_PLATFORM=offscreen", "KESTRUNE_PLATFORM=sim", "KESTRUNE_SIM_AIR=" + (dir_.Path() / "air").string(),
            "KESTRUNE_TEST_UPDATE_URL=" + updateUrl};
    for (char** e = environ; *e != nullptr; ++e) {
      const std::string entry = *e;
      if (entry.rfind("QT_QPA_PLATFORM=", 0) != 0 && entry.rfind("KESTRUNE_", 0) != 0) env_.push_back(entry);
    }
  }
  ~Program() {
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
  }
  Program(const Program&) = delete;
  Program& operator=(const Program&) = delete;

  bool Start() {
    std::vector<char*> envp;
    for (auto& e : env_) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::string exe = Exe().string();
    char* argv[] = {exe.data(), nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    const std::string out = (dir_.Path() / "output.txt").string();
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
    const int rc = posix_spawn(&pid_, exe.c_str(), &actions, nullptr, argv, envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) pid_ = -1;
    return rc == 0;
  }

  void Terminate() const { kill(pid_, SIGTERM); }

  // "exit N", "signal N", or "running" when it has not ended within limit.
  std::string WaitForEnd(std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
      int status = 0;
      if (waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;
        return WIFEXITED(status) ? "exit " + std::to_string(WEXITSTATUS(status))
                                 : "signal " + std::to_string(WTERMSIG(status));
      }
      std::this_thread::sleep_for(5ms);
    }
    return "running";
  }

  std::string Output() const { return FileText(dir_.Path() / "output.txt"); }
  std::string Settings() const { return FileText(dir_.Path() / "setup.ini"); }

 private:
  fs::path Exe() const { return dir_.Path() / "kestrune"; }

  TempDir dir_{"kestrune-update-run"};
  std::vector<std::string> env_;
  pid_t pid_ = -1;
};

}  // namespace

TEST(UpdateCheckProcess, SessionEndNeverWaitsForTheCheckNorFallsOverIt) {
  struct Case {
    std::string name;
    bool answerAtOnce;                 // else the answer waits for the session's end
    std::chrono::milliseconds after;  // how long after the end it then comes
    bool stall;                        // no answer ever (the fetch's own limit is a minute)
    std::string document = kDocument;
  };
  // Every entry matches, so the check reads file after file while the session ends.
  std::string longWalk = "<updates>";
  for (int i = 0; i < 30000; ++i) longWalk += R"(<f local="update.dll" version=""/>)";
  longWalk += "</updates>";
  std::vector<Case> cases = {{"answered while running", true, 0ms, false},
                             {"a long document walked as the session ends", true, 0ms, false, longWalk},
                             {"no answer at all", false, 0ms, true}};
  // The session's end takes some milliseconds: answers spread over it meet the
  // check in each of its states, from fetching to waiting for the hand-over.
  for (const int ms : {0, 1, 2, 3, 5, 8, 13, 21, 34, 55, 89, 144})
    cases.push_back({"answer " + std::to_string(ms) + " ms after the end", false, std::chrono::milliseconds(ms), false});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RawHttpServer server([&](RawHttpServer& self, int fd, const std::string&) {
      if (!c.answerAtOnce) self.WaitForRelease();
      if (c.stall) return;
      const std::string& body = c.document;
      RawHttpServer::Send(fd, "HTTP/1.0 200 OK\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body);
    });
    Program program(server.Url("/update/update.xml"));
    ASSERT_TRUE(program.Start());
    ASSERT_TRUE(PollUntil([&] { return server.Requests() == 1; }, 20s)) << program.Output();
    if (c.answerAtOnce) std::this_thread::sleep_for(100ms);  // the check reads the answer
    program.Terminate();
    if (!c.stall && !c.answerAtOnce) {
      std::this_thread::sleep_for(c.after);
      server.Release();
    }
    EXPECT_EQ(program.WaitForEnd(20s), "exit 0") << program.Output();
    // The session's end still saved the user's settings.
    EXPECT_NE(program.Settings().find("\r\nCheckForUpdates=1\r\n"), std::string::npos) << program.Settings();
    EXPECT_NE(program.Settings().find("\r\nSSID=Mine\r\n"), std::string::npos) << program.Settings();
    EXPECT_EQ(server.Requests(), 1);
  }
}

#endif
