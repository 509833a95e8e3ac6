// kestrune-ap-helper as the real executable, refusing whatever is not a radio
// and a name of ours, and the caller that runs it: exit statuses, its last
// words, what it gets from us and how long it may take.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "fixtures/FileText.h"
#include "fixtures/OwnNetworkNamespace.h"
#include "fixtures/ScopedEnv.h"
#include "fixtures/TempDir.h"
#include "wirelesslib/nm/ApHelperCall.h"

namespace fs = std::filesystem;
using kestrune::wireless::HelperResult;
using kestrune::wireless::detail::RunApHelper;

namespace {

// Path of the helper executable built alongside the tests, fixed at compile time, so the first two
// tests run the real program rather than a script.
const std::string kHelper = KESTRUNE_AP_HELPER_PATH;
// A generous limit, so that no real run ends on the timeout; only the hang test passes its own 300
// ms.
constexpr auto kLimit = std::chrono::seconds(30);

// Turns a result into its name so that a failed EXPECT_EQ prints a readable word; any value
// outside the five cases comes out as "?".
std::string Name(HelperResult r) {
  switch (r) {
    case HelperResult::Ok: return "Ok";
    case HelperResult::Refused: return "Refused";
    case HelperResult::Failed: return "Failed";
    case HelperResult::NotAuthorized: return "NotAuthorized";
    case HelperResult::Missing: return "Missing";
  }
  return "?";
}

// Writes a /bin/sh script with the given body and mode and returns its path. The default 0755
// makes it runnable, and 0644 gives a file that may not run. The temporary ofstream is flushed and
// closed at the end of its statement, before chmod.
std::string Script(const TempDir& dir, const std::string& name, const std::string& body, mode_t mode = 0755) {
  const fs::path p = dir.Path() / name;
  std::ofstream(p) << "#!/bin/sh\n" << body << "\n";
  ::chmod(p.c_str(), mode);
  return p.string();
}

// Runs words[0] with the caller's environment and returns its exit status, or -1 when it could not
// start or was ended by a signal. The strings are copied because argv needs non-const char
// pointers.
int Spawn(const std::vector<std::string>& words) {
  std::vector<char*> argv;
  std::vector<std::string> copy = words;
  for (auto& w : copy) argv.push_back(w.data());
  argv.push_back(nullptr);
  pid_t pid = -1;
  // posix_spawn does no PATH search, so words[0] must be a path to the program.
  if (::posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return -1;
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Returns the first runnable ip among the usual places, or an empty string, which the caller turns
// into a skip.
std::string IpCommand() {
  for (const char* p : {"/usr/sbin/ip", "/sbin/ip", "/usr/bin/ip", "/bin/ip"})
    if (::access(p, X_OK) == 0) return p;
  return {};
}

// Runs the helper with args in a network namespace of the test's own, after
// setup there; "<result>|<last line>", or "setup failed".
std::string InOwnNamespace(const std::vector<std::string>& args, const std::vector<std::vector<std::string>>& setup = {}) {
  // A std::runtime_error thrown from here is caught by the tests and turned into a skip of the
  // whole test.
  return RunInOwnNetworkNamespace([&] {
    // The setup commands run in order and stop at the first non-zero status. "setup failed" holds
    // no '|', so it can't be mistaken for a "<result>|<detail>" answer.
    for (const auto& command : setup)
      if (Spawn(command) != 0) return std::string("setup failed");
    std::string detail;
    // An empty pkexec runs the helper directly. detail receives the helper's last line, e.g.
    // "Refused|kestrune-ap-helper: refused: ...".
    const HelperResult r = RunApHelper(kHelper, "", args, kLimit, &detail);
    return Name(r) + "|" + detail;
  });
}

// Running, not merely a zombie that nobody has reaped yet.
bool Alive(pid_t pid) {
  // Signal 0 only asks whether the pid exists, and a zombie still passes, hence the look at its
  // state below.
  if (pid <= 0 || ::kill(pid, 0) != 0) return false;
  // /proc/<pid>/stat reads "pid (comm) state ...". The command name may itself hold ')', so the
  // last ')' is used, and the state letter is two characters past it: Z for a zombie and X for
  // dead both count as not running.
  const std::string stat = FileText("/proc/" + std::to_string(pid) + "/stat");
  const auto close = stat.rfind(')');
  return close != std::string::npos && close + 2 < stat.size() && stat[close + 2] != 'Z' && stat[close + 2] != 'X';
}

// Returns the pid the script wrote, or -1 when the file is empty, absent or not a number;
// std::stoi throws on each of these.
pid_t PidIn(const fs::path& file) {
  try {
    return static_cast<pid_t>(std::stoi(FileText(file)));
  } catch (const std::exception&) {
    return -1;
  }
}

}  // namespace

TEST(ApHelper, RefusesAnythingButARadioAndANameOfOurs) {
  struct Case {
    const char* what;
    std::vector<std::string> args;
    const char* why;  // in the one line it leaves
  };
  // Every case must be refused before anything is touched. "wlx00c0ca123456" is already 15
  // characters, so "-ap" takes the name past the kernel's limit. The last case expects a newline
  // to be printed as \x0a.
  const std::vector<Case> cases = {
      {"no verb", {}, "usage:"},
      {"a verb it does not know", {"create", "wlan0", "wlan0-ap"}, "usage:"},
      {"add without a name", {"add", "wlan0"}, "usage:"},
      {"add with one argument too many", {"add", "wlan0", "wlan0-ap", "x"}, "usage:"},
      {"remove with two names", {"remove", "wlan0-ap", "wlan1-ap"}, "usage:"},
      {"the wrong name for the station", {"add", "wlan0", "wlan1-ap"}, "\"wlan1-ap\" is not the access point name for \"wlan0\" (that is \"wlan0-ap\")"},
      {"a name of another kind for the station", {"add", "wlan0", "eth0"}, "is not the access point name"},
      {"a name past the kernel's length", {"add", "wlx00c0ca123456", "wlx00c0ca123456-ap"}, "is not the access point name"},
      {"a path for a name", {"add", "x", "../x-ap"}, "is not the access point name"},
      {"a station with a character no name of ours has", {"add", "w@n", "w@n-ap"}, "is not the access point name"},
      {"a station that does not exist", {"add", "kesnone0", "kesnone0-ap"}, "no interface \"kesnone0\""},
      {"a station that is no radio", {"add", "lo", "lo-ap"}, "\"lo\" is not a wireless interface"},
      {"an empty station", {"add", "", "-ap"}, "no interface \"\""},
      {"remove of the loopback", {"remove", "lo"}, "\"lo\" is not an access point interface of ours"},
      {"remove of a name not ours", {"remove", "eth0"}, "is not an access point interface of ours"},
      {"remove of a path", {"remove", "../x-ap"}, "is not an access point interface of ours"},
      {"remove of what does not exist", {"remove", "kesnone0-ap"}, "no interface \"kesnone0-ap\""},
      {"a control character is shown, not written", {"remove", "a\nb-ap"}, "\"a\\x0ab-ap\" is not"},
  };
  for (const auto& c : cases) {
    std::string out;
    try {
      out = InOwnNamespace(c.args);
    } catch (const std::runtime_error& e) {
      // GTEST_SKIP returns from the test body, so one namespace failure skips every remaining
      // case.
      GTEST_SKIP() << e.what();
    }
    // When the output holds no '|', find gives npos and substr keeps the whole string, which then
    // fails the comparison with "Refused".
    EXPECT_EQ(out.substr(0, out.find('|')), "Refused") << c.what << ": " << out;
    EXPECT_NE(out.find(c.why), std::string::npos) << c.what << ": " << out;
  }
}

TEST(ApHelper, AnInterfaceOfOurNameThatIsNoRadioIsNeitherRemovedNorAStation) {
  const std::string ip = IpCommand();
  if (ip.empty()) GTEST_SKIP() << "no ip command";
  // A veth pair in the test's own namespace: names of our form, but no radio.
  const std::vector<std::vector<std::string>> pair = {{ip, "link", "add", "t-ap", "type", "veth", "peer", "name", "t"}};
  struct Case {
    std::vector<std::string> args;
    const char* why;
  };
  const std::vector<Case> cases = {
      {{"remove", "t-ap"}, "\"t-ap\" is not a wireless interface"},
      {{"add", "t", "t-ap"}, "\"t\" is not a wireless interface"},
  };
  for (const auto& c : cases) {
    std::string out;
    try {
      out = InOwnNamespace(c.args, pair);
    } catch (const std::runtime_error& e) {
      GTEST_SKIP() << e.what();
    }
    if (out == "setup failed") GTEST_SKIP() << "no veth pair can be made here";
    // Unlike the first test, the whole output is compared: result, prefix and reason.
    EXPECT_EQ(out, std::string("Refused|kestrune-ap-helper: refused: ") + c.why);
  }
}

TEST(ApHelper, TheCallerTellsEachEndingApart) {
  TempDir dir("kestrune-aphelper");
  struct Case {
    const char* what;
    std::string body;
    std::string pkexec;  // empty: run directly
    HelperResult result;
    const char* detail;
  };
  // exec replaces the fake pkexec with the helper, so the helper's status and stderr reach the
  // caller unchanged.
  const std::string pass = Script(dir, "pkexec-pass", "exec \"$@\"");
  // These fakes exit 126 and 127 with a pkexec-style message. The cases show that these statuses
  // mean NotAuthorized only when pkexec was used, while a bare 126 from the helper is Failed.
  const std::string dismissed = Script(dir, "pkexec-dismissed", "echo 'Error executing command as another user: Request dismissed' >&2; exit 126");
  const std::string denied = Script(dir, "pkexec-denied", "echo 'Error executing command as another user: Not authorized' >&2; exit 127");
  const std::vector<Case> cases = {
      {"done", "exit 0", "", HelperResult::Ok, ""},
      {"refused, its last line kept", "echo first >&2; echo 'refused: not ours' >&2; exit 2", "", HelperResult::Refused,
       "refused: not ours"},
      {"the kernel said no", "echo 'Operation not permitted' >&2; exit 1", "", HelperResult::Failed,
       "Operation not permitted"},
      {"crashed", "kill -SEGV $$", "", HelperResult::Failed, "ended by signal Segmentation fault"},
      {"an odd status, silently", "exit 5", "", HelperResult::Failed, "ended with status 5"},
      {"126 from the helper itself is no authorization's", "exit 126", "", HelperResult::Failed, "ended with status 126"},
      {"through pkexec, done", "exit 0", pass, HelperResult::Ok, ""},
      {"through pkexec, refused", "echo 'refused: no' >&2; exit 2", pass, HelperResult::Refused, "refused: no"},
      {"through pkexec, failed", "echo 'No such device' >&2; exit 1", pass, HelperResult::Failed, "No such device"},
      {"the prompt dismissed", "exit 0", dismissed, HelperResult::NotAuthorized,
       "Error executing command as another user: Request dismissed"},
      {"not authorized", "exit 0", denied, HelperResult::NotAuthorized,
       "Error executing command as another user: Not authorized"},
  };
  // Each case gets a script of its own name, so no case reuses another's body.
  int n = 0;
  for (const auto& c : cases) {
    const std::string helper = Script(dir, "helper" + std::to_string(n++), c.body);
    // detail starts non-empty, so the "" expectations also prove that the caller overwrites it,
    // clearing it for a silent Ok.
    std::string detail = "left over";
    EXPECT_EQ(Name(RunApHelper(helper, c.pkexec, {"add", "wlan0", "wlan0-ap"}, kLimit, &detail)), Name(c.result))
        << c.what;
    EXPECT_EQ(detail, c.detail) << c.what;
  }
}

TEST(ApHelper, TheHelperGetsItsArgumentsAndNothingElseOfOurs) {
  TempDir dir("kestrune-aphelper");
  const fs::path seen = dir.Path() / "seen";
  const fs::path report = dir.Path() / "report";
  // An open descriptor this process did not mark close-on-exec.
  const int leaky = ::open("/dev/null", O_RDONLY);
  ASSERT_GE(leaky, 3);
  ScopedEnv secret("KESTRUNE_TEST_SECRET", "from the caller");
  // The script writes its arguments one per line in brackets to seen. It writes one report line
  // for each leak it finds: the environment variable, the descriptor or data on stdin. The stdout
  // line must not turn up in detail.
  const std::string helper = Script(dir, "helper",
                                    "for a in \"$@\"; do printf '[%s]\\n' \"$a\"; done > '" + seen.string() + "'\n"
                                    "{ [ -z \"$KESTRUNE_TEST_SECRET\" ] || echo 'environment leaked'\n"
                                    "  [ ! -e /proc/$$/fd/" + std::to_string(leaky) + " ] || echo 'descriptor leaked'\n"
                                    "  if read line; then echo 'stdin is not empty'; fi; } > '" + report.string() + "'\n"
                                    "echo 'to stdout'\n"
                                    "exit 0");
  std::string detail;
  // An argument with a space, a $(...) substitution and an empty string must each arrive as one
  // unexpanded word; "[]" in seen is the empty one.
  const auto result = RunApHelper(helper, "", {"add", "two words", "$(touch '" + (dir.Path() / "ran").string() + "')", ""},
                                  kLimit, &detail);
  ::close(leaky);
  EXPECT_EQ(Name(result), "Ok");
  EXPECT_EQ(detail, "");
  EXPECT_TRUE(fs::exists(report));
  EXPECT_EQ(FileText(report), "");
  EXPECT_EQ(FileText(seen), "[add]\n[two words]\n[$(touch '" + (dir.Path() / "ran").string() + "')]\n[]\n");
  EXPECT_FALSE(fs::exists(dir.Path() / "ran")) << "an argument went through a shell";

  // Through pkexec, the helper's absolute path comes first.
  const fs::path pkexecSeen = dir.Path() / "pkexec-seen";
  // This pkexec only records its arguments and exits 0, without running the helper.
  const std::string pkexec = Script(dir, "pkexec", "printf '%s\\n' \"$@\" > '" + pkexecSeen.string() + "'");
  EXPECT_EQ(Name(RunApHelper(helper, pkexec, {"remove", "wlan0-ap"}, kLimit, &detail)), "Ok");
  EXPECT_EQ(FileText(pkexecSeen), helper + "\nremove\nwlan0-ap\n");
}

// Each case must give Missing with a non-empty detail; a relative path and a folder count as no
// helper at all.
TEST(ApHelper, NoHelperOrNoPkexecIsMissing) {
  TempDir dir("kestrune-aphelper");
  const std::string helper = Script(dir, "helper", "exit 0");
  const std::string notExecutable = Script(dir, "plain", "exit 0", 0644);
  struct Case {
    const char* what;
    std::string helper;
    std::string pkexec;
  };
  const std::vector<Case> cases = {
      {"no path", "", ""},
      {"nothing there", (dir.Path() / "none").string(), ""},
      {"a relative path", "helper", ""},
      {"a file that may not run", notExecutable, ""},
      {"a folder", dir.Path().string(), ""},
      {"no pkexec", helper, (dir.Path() / "no-pkexec").string()},
  };
  for (const auto& c : cases) {
    std::string detail;
    EXPECT_EQ(Name(RunApHelper(c.helper, c.pkexec, {"remove", "wlan0-ap"}, kLimit, &detail)), "Missing")
        << c.what;
    EXPECT_FALSE(detail.empty()) << c.what;
  }
}

TEST(ApHelper, AHelperThatDoesNotEndIsEndedByItsPid) {
  TempDir dir("kestrune-aphelper");
  struct Case {
    const char* what;
    std::string body;
    bool throughPkexec;
    HelperResult result;
  };
  const std::string pass = Script(dir, "pkexec", "exec \"$@\"");
  // The second case ignores SIGTERM, so the caller has to go further than asking. The third times
  // out behind pkexec, as an unanswered prompt would, and is reported as NotAuthorized.
  const std::vector<Case> cases = {
      {"hangs", "exec sleep 60", false, HelperResult::Failed},
      {"ignores the polite request", "trap '' TERM; exec sleep 60", false, HelperResult::Failed},
      {"a prompt nobody answers", "exec sleep 60", true, HelperResult::NotAuthorized},
  };
  int n = 0;
  for (const auto& c : cases) {
    const fs::path pidFile = dir.Path() / ("pid" + std::to_string(n));
    // The script writes $$ first. exec keeps that pid for sleep, and so does the pass-through
    // pkexec, so the file names the process that must end.
    const std::string helper = Script(dir, "helper" + std::to_string(n++), "echo $$ > '" + pidFile.string() + "'\n" + c.body);
    std::string detail;
    const auto result =
        RunApHelper(helper, c.throughPkexec ? pass : "", {"add", "wlan0", "wlan0-ap"}, std::chrono::milliseconds(300), &detail);
    EXPECT_EQ(Name(result), Name(c.result)) << c.what;
    // The limit is reported in whole seconds, so 300 ms comes out as 0 s.
    EXPECT_EQ(detail, "no answer within 0 s") << c.what;
    const pid_t pid = PidIn(pidFile);
    EXPECT_GT(pid, 0) << c.what;
    EXPECT_FALSE(Alive(pid)) << c.what;
    // Kills a survivor so that a failed case leaves no sleep behind.
    if (Alive(pid)) ::kill(pid, SIGKILL);
  }
}

TEST(ApHelper, WhatTheHelperLeavesRunningDoesNotHoldTheCaller) {
  TempDir dir("kestrune-aphelper");
  const fs::path pidFile = dir.Path() / "pid";
  // The left-over child keeps the helper's stderr open.
  const std::string helper =
      Script(dir, "helper", "sleep 60 & echo $! > '" + pidFile.string() + "'\necho 'done, with a child' >&2\nexit 0");
  std::string detail;
  EXPECT_EQ(Name(RunApHelper(helper, "", {"remove", "wlan0-ap"}, kLimit, &detail)), "Ok");
  EXPECT_EQ(detail, "done, with a child");
  const pid_t child = PidIn(pidFile);
  ASSERT_GT(child, 0);
  // Had the caller waited for the pipe to close, the child would be gone by now.
  EXPECT_TRUE(Alive(child));
  ::kill(child, SIGKILL);
}

TEST(ApHelper, FoundBesideTheLibraryOrWhereTheEnvironmentSays) {
  {
    // ScopedEnv with nullptr unsets the variable for this block only; ApHelperPath then falls back
    // to looking beside the library.
    ScopedEnv unset("KESTRUNE_AP_HELPER", nullptr);
    // This test executable stands where the library's code is: beside the helper in the build's bin.
    EXPECT_EQ(kestrune::wireless::ApHelperPath(), fs::canonical(kHelper).string());
  }
  TempDir dir("kestrune-aphelper");
  const std::string fake = Script(dir, "fake-helper", "exit 0");
  ScopedEnv set("KESTRUNE_AP_HELPER", fake);
  EXPECT_EQ(kestrune::wireless::ApHelperPath(), fs::canonical(fake).string());
}

TEST(ApHelper, LookedForBesideTheLibraryThenOneFolderUp) {
  TempDir dir("kestrune-aphelper");
  const fs::path top = dir.Path() / "bin";
  const fs::path nm = top / "nm";
  fs::create_directories(nm);
  // An empty file is enough, since only the library's location is used.
  std::ofstream(nm / "libwireless.so") << "";
  const std::string library = (nm / "libwireless.so").string();
  // Writes a shebang-only file with the given mode: 0755 runs, 0644 does not.
  auto place = [&](const fs::path& at, mode_t mode) {
    std::ofstream(at) << "#!/bin/sh\n";
    ::chmod(at.c_str(), mode);
  };
  EXPECT_EQ(kestrune::wireless::detail::ApHelperNear(library), "") << "nowhere";
  // A folder of that name is no helper.
  fs::create_directory(nm / "kestrune-ap-helper");
  EXPECT_EQ(kestrune::wireless::detail::ApHelperNear(library), "") << "a folder beside";
  fs::remove(nm / "kestrune-ap-helper");
  // With nothing beside the library, the helper in the parent folder is taken.
  place(top / "kestrune-ap-helper", 0755);
  const std::string up = fs::canonical(top / "kestrune-ap-helper").string();
  EXPECT_EQ(kestrune::wireless::detail::ApHelperNear(library), up) << "the build tree: one folder up";
  // A helper beside the library that may not run is passed over in favour of the one in the parent
  // folder.
  place(nm / "kestrune-ap-helper", 0644);
  EXPECT_EQ(kestrune::wireless::detail::ApHelperNear(library), up) << "beside, but it may not run";
  ::chmod((nm / "kestrune-ap-helper").c_str(), 0755);
  EXPECT_EQ(kestrune::wireless::detail::ApHelperNear(library), fs::canonical(nm / "kestrune-ap-helper").string())
      << "installed: beside comes first";
  // A link to the library is followed to where the library is.
  fs::create_symlink(library, dir.Path() / "link.so");
  EXPECT_EQ(kestrune::wireless::detail::ApHelperNear((dir.Path() / "link.so").string()),
            fs::canonical(nm / "kestrune-ap-helper").string());
  // A library path that doesn't exist gives an empty answer.
  EXPECT_EQ(kestrune::wireless::detail::ApHelperNear((dir.Path() / "none.so").string()), "");
}

// Run for real: as root it runs the helper directly, which refuses the loopback.
// Anyone else would be asked for a password, which no test may do.
TEST(ApHelper, CallApHelperRunsTheRealHelperWhenRoot) {
  // As root the helper runs directly; otherwise the call would go through pkexec.
  if (::geteuid() != 0) GTEST_SKIP() << "not root: the call would go through pkexec and ask for a password";
  ScopedEnv set("KESTRUNE_AP_HELPER", kHelper);
  std::string detail;
  EXPECT_EQ(Name(kestrune::wireless::CallApHelper({"remove", "lo"}, &detail)), "Refused");
  EXPECT_EQ(detail, "kestrune-ap-helper: refused: \"lo\" is not an access point interface of ours");
}
