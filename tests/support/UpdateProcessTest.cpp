// The real program (its test build, whose update check asks a server of the
// test's own) on the simulated machine: the check runs once the Internet is
// reported, and the end of the session neither waits for the network nor
// falls over a check that is still fetching or handing its result over.
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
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
  // program: the test build by default; extraEnv comes on top of the test's own.
  explicit Program(const std::string& updateUrl, const fs::path& program = KESTRUNE_UPDATE_TESTBUILD,
                   const std::vector<std::string>& extraEnv = {}) {
    const fs::path bin(KESTRUNE_BIN_DIR);
    fs::copy_file(program, Exe());
    fs::copy_file(bin / "libwireless.so", dir_.Path() / "libwireless.so");
    fs::copy_file(fs::path(KESTRUNE_SOURCE_DIR) / "data" / "update.dll", dir_.Path() / "update.dll");
    std::ofstream(dir_.Path() / "setup.ini", std::ios::binary) << "[System]\r\nCheckForUpdates=1\r\nSSID=Mine\r\n";
    env_ = {"QT_QPA_PLATFORM=offscreen", "KESTRUNE_PLATFORM=sim", "KESTRUNE_SIM_AIR=" + (dir_.Path() / "air").string(),
            "KESTRUNE_TEST_UPDATE_URL=" + updateUrl};
    env_.insert(env_.end(), extraEnv.begin(), extraEnv.end());
    for (char** e = environ; *e != nullptr; ++e) {
      const std::string entry = *e;
      std::string name = entry.substr(0, entry.find('='));
      for (char& ch : name) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
      // Whoever runs the tests may have a proxy of their own; the tests choose.
      if (name == "qt_qpa_platform" || name.rfind("kestrune_", 0) == 0 || name.find("proxy") != std::string::npos)
        continue;
      env_.push_back(entry);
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
    std::atomic<bool> answerRead{false};
    RawHttpServer server([&](RawHttpServer& self, int fd, const std::string&) {
      if (!c.answerAtOnce) self.WaitForRelease();
      if (c.stall) return;
      const std::string& body = c.document;
      RawHttpServer::Send(fd, "HTTP/1.0 200 OK\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body);
      // The check has read the whole answer once it closes its end.
      char buf[256];
      for (pollfd p{fd, POLLIN, 0}; poll(&p, 1, 20000) > 0;)
        if (recv(fd, buf, sizeof buf, 0) <= 0) {
          answerRead = true;
          break;
        }
    });
    Program program(server.Url("/update/update.xml"));
    ASSERT_TRUE(program.Start());
    ASSERT_TRUE(PollUntil([&] { return server.Requests() == 1; }, 20s)) << program.Output();
    if (c.answerAtOnce) {
      ASSERT_TRUE(PollUntil([&] { return answerRead.load(); }, 20s)) << program.Output();
    }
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

// The address the user's own build asks, as a proxy on the loopback sees the
// request: the server the build was made for, and the document's path there.
TEST(UpdateCheckProcess, TheUsersBuildAsksItsServerForTheDocument) {
  LoopbackHttp proxy;
  proxy.Start();
  Program program("", fs::path(KESTRUNE_BIN_DIR) / "kestrune", {"http_proxy=" + proxy.Url(""), "no_proxy="});
  ASSERT_TRUE(program.Start());
  ASSERT_TRUE(PollUntil([&] { return !proxy.Requests().empty(); }, 20s)) << program.Output();
  program.Terminate();
  EXPECT_EQ(program.WaitForEnd(20s), "exit 0") << program.Output();
  const auto seen = proxy.Requests();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].target, "http://" KESTRUNE_UPDATE_HOST "/update/update.xml");
}

#else

TEST(UpdateCheckProcess, SessionEndNeverWaitsForTheCheckNorFallsOverIt) {
  GTEST_SKIP() << "this build has no test build of the program (it needs the GUI, KESTRUNE_BUILD_GUI)";
}

#endif
