// Blocking devices on a network we host: the lists the helper accepts, the nft
// text it applies, its refusals that leave the firewall as it was, and, in
// namespaces of the test's own, a blocked client cut off by its hardware
// address while another goes on.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "fixtures/OwnNetworkNamespace.h"
#include "src/aphelper/BlockRules.h"
#include "wirelesslib/nm/Nl80211.h"

using kestrune::aphelper::BlockRuleset;
using kestrune::aphelper::ListsTable;
using kestrune::aphelper::ParseMacList;

namespace {

// Tools at fixed paths; the tests that need them skip when they are not runnable.
const std::string kHelper = KESTRUNE_AP_HELPER_PATH;
const std::string kIp = "/usr/sbin/ip";
const std::string kNft = "/usr/sbin/nft";

using Macs = std::vector<std::string>;

// 64 different addresses, comma-separated, from 02:00:00:00:00:00 on.
std::string ManyMacs(int n) {
  // Builds n comma-separated addresses that differ in the last two octets, e.g. i = 300 gives
  // 02:00:00:00:01:2c. They stay distinct up to 65536, and no comma comes before the first.
  std::string out;
  for (int i = 0; i < n; ++i) {
    char mac[18];
    const auto octet = [](int v) { return static_cast<unsigned>(static_cast<unsigned char>(v)); };
    std::snprintf(mac, sizeof mac, "02:00:00:00:%02x:%02x", octet(i / 256), octet(i % 256));
    out += (i == 0 ? "" : ",") + std::string(mac);
  }
  return out;
}

// Result of Execute. A failed spawn leaves status -1 and out empty.
struct Ran {
  int status = -1;  // exit status; -1 when it did not run or was ended by a signal
  std::string out;  // stdout and stderr together
};

// Runs words[0] (an absolute path) with no shell, its output caught.
Ran Execute(const std::vector<std::string>& words) {
  // O_CLOEXEC keeps the read end out of the child. The dup2 copies onto descriptors 1 and 2 lose
  // that flag, so only they reach the program.
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return {};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // stdin is /dev/null, so any tool that reads input sees EOF at once instead of waiting on the
  // test's terminal.
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&actions, fds[1], STDERR_FILENO);
  std::vector<std::string> copy = words;
  std::vector<char*> argv;
  for (auto& w : copy) argv.push_back(w.data());
  argv.push_back(nullptr);
  pid_t pid = -1;
  const int spawned = ::posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(fds[1]);
  Ran ran;
  if (spawned != 0) {
    ::close(fds[0]);
    return ran;
  }
  char buf[4096];
  // Output is read to EOF before waitpid; waiting first could block forever once the child filled
  // the pipe.
  for (ssize_t n; (n = ::read(fds[0], buf, sizeof buf)) > 0;) ran.out.append(buf, static_cast<std::size_t>(n));
  ::close(fds[0]);
  int status = 0;
  // Retried on EINTR so that a signal doesn't leave the status unread.
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  ran.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return ran;
}

bool Executable(const std::string& path) { return ::access(path.c_str(), X_OK) == 0; }

}  // namespace

TEST(BlockRules, MacListsAreReadStrictly) {
  struct Case {
    const char* what;
    std::string text;
    std::optional<Macs> macs;  // nullopt: refused
  };
  // Duplicates, compared without regard to case, are dropped before the count of 64. So 64 plus a
  // repeat passes while 65 distinct fail, and the 10000-repeat list is refused even though it
  // would shrink to one.
  const std::vector<Case> cases = {
      {"one", "02:1a:2b:3c:4d:5e", Macs{"02:1a:2b:3c:4d:5e"}},
      {"two, in the order given", "02:1a:2b:3c:4d:5f,02:1a:2b:3c:4d:5e", Macs{"02:1a:2b:3c:4d:5f", "02:1a:2b:3c:4d:5e"}},
      {"upper case comes out lower", "02:1A:2B:3C:4D:5E,AA:BB:CC:DD:EE:FF", Macs{"02:1a:2b:3c:4d:5e", "aa:bb:cc:dd:ee:ff"}},
      {"the same address twice, in two cases, once", "02:1a:2b:3c:4d:5e,02:1A:2B:3C:4D:5E", Macs{"02:1a:2b:3c:4d:5e"}},
      {"empty: none", "", Macs{}},
      {"64 different", ManyMacs(64), ParseMacList(ManyMacs(64)).value_or(Macs{"not read"})},
      {"64 different and one repeated", ManyMacs(64) + ",02:00:00:00:00:00", ParseMacList(ManyMacs(64)).value_or(Macs{})},
      {"65 different", ManyMacs(65), std::nullopt},
      {"a lone comma", ",", std::nullopt},
      {"a trailing comma", "02:1a:2b:3c:4d:5e,", std::nullopt},
      {"a leading comma", ",02:1a:2b:3c:4d:5e", std::nullopt},
      {"two commas in a row", "02:1a:2b:3c:4d:5e,,02:1a:2b:3c:4d:5f", std::nullopt},
      {"a space after the comma", "02:1a:2b:3c:4d:5e, 02:1a:2b:3c:4d:5f", std::nullopt},
      {"a semicolon between", "02:1a:2b:3c:4d:5e;02:1a:2b:3c:4d:5f", std::nullopt},
      {"dashes for colons", "02-1a-2b-3c-4d-5e", std::nullopt},
      {"dots in groups of four", "021a.2b3c.4d5e", std::nullopt},
      {"no separators", "021a2b3c4d5e", std::nullopt},
      {"five pairs", "02:1a:2b:3c:4d", std::nullopt},
      {"seven pairs", "02:1a:2b:3c:4d:5e:6f", std::nullopt},
      {"a single digit in a pair", "2:1a:2b:3c:4d:5e:", std::nullopt},
      {"three digits in a pair", "002:1a:2b:3c:4d:5", std::nullopt},
      {"a letter past f", "02:1a:2b:3c:4d:5g", std::nullopt},
      {"a sign where a digit goes", "+2:1a:2b:3c:4d:5e", std::nullopt},
      {"a newline after", "02:1a:2b:3c:4d:5e\n", std::nullopt},
      {"a quote", "02:1a:2b:3c:4d:5e\"", std::nullopt},
      {"nft syntax smuggled in", "02:1a:2b:3c:4d:5e } } table ip x {", std::nullopt},
      {"a NUL inside", std::string("02:1a:2b:3c:4d:5e") + '\0' + ",02:1a:2b:3c:4d:5f", std::nullopt},
      {"a list of 10000 repeats is far past any list", [] {
         std::string s = "02:1a:2b:3c:4d:5e";
         for (int i = 0; i < 10000; ++i) s += ",02:1a:2b:3c:4d:5e";
         return s;
       }(), std::nullopt},
  };
  // The "64 different" case compares against ParseMacList itself, so the size check after the loop
  // keeps it from passing on a refusal.
  for (const auto& c : cases) EXPECT_EQ(ParseMacList(c.text), c.macs) << c.what;
  EXPECT_EQ(ParseMacList(ManyMacs(64))->size(), 64u);
}

TEST(BlockRules, InterfaceNamesAreOnlyWhatTheKernelGives) {
  struct Case {
    std::string name;
    bool ok;
  };
  // 15 characters is the longest accepted name and 16 is refused. Quotes, newlines, slashes,
  // spaces, wildcards, ';', '}' and an embedded NUL are all refused.
  const std::vector<Case> cases = {
      {"wlan0-ap", true}, {"wlp2s0", true}, {"a", true}, {"br_0.10", true}, {"wlx00c0ca123456", true},  // 15
      {"", false}, {"wlx00c0ca1234567", false},  // 16
      {"wl\"an", false}, {"wl\nan", false}, {"../wlan0", false}, {"wl/an", false}, {"wl an", false},
      {"wl*", false}, {"wl;an", false}, {"wl}an", false}, {std::string("wl\0an", 5), false},
  };
  for (const auto& c : cases) EXPECT_EQ(kestrune::wireless::IsInterfaceName(c.name), c.ok) << c.name;
}

TEST(BlockRules, TheRulesetReplacesOurTableAtOnce) {
  // "add table" doesn't fail on an existing table, so the following "delete" always succeeds. As
  // one nft input, this replaces the old set with the new one at once. Priority -10 puts the drop
  // ahead of chains at the usual filter priority 0.
  EXPECT_EQ(BlockRuleset("wlan0-ap", {"02:1a:2b:3c:4d:5e", "aa:bb:cc:dd:ee:ff"}),
            "add table inet kestrune-block-wlan0-ap\n"
            "delete table inet kestrune-block-wlan0-ap\n"
            "table inet kestrune-block-wlan0-ap {\n"
            "  set blocked { type ether_addr; elements = { 02:1a:2b:3c:4d:5e, aa:bb:cc:dd:ee:ff } }\n"
            "  chain input { type filter hook input priority -10; policy accept; "
            "iifname \"wlan0-ap\" ether saddr @blocked drop; }\n"
            "  chain forward { type filter hook forward priority -10; policy accept; "
            "iifname \"wlan0-ap\" ether saddr @blocked drop; }\n"
            "}\n");
  // None blocked: the table goes, whether it was there or not.
  EXPECT_EQ(BlockRuleset("wlan0-ap", {}),
            "add table inet kestrune-block-wlan0-ap\n"
            "delete table inet kestrune-block-wlan0-ap\n");
}

TEST(BlockRules, ATableIsListedOnlyByItsWholeLine) {
  // A name matches only as a whole line of the listing, for the given family.
  const std::string listing = "table ip nm-shared-wlan0-ap\ntable inet kestrune-block-wlan0-ap\ntable ip filter\n";
  EXPECT_TRUE(ListsTable(listing, "ip", "nm-shared-wlan0-ap"));
  EXPECT_TRUE(ListsTable(listing, "ip", "filter"));
  EXPECT_FALSE(ListsTable(listing, "ip", "nm-shared-wlan0"));  // a prefix of another's
  EXPECT_FALSE(ListsTable(listing, "ip", "nm-shared-wlan0-a"));
  EXPECT_FALSE(ListsTable(listing, "inet", "nm-shared-wlan0-ap"));  // another family
  EXPECT_FALSE(ListsTable("table ip nm-shared-wlan0-ap-x\n", "ip", "nm-shared-wlan0-ap"));
  EXPECT_FALSE(ListsTable("", "ip", "nm-shared-wlan0-ap"));
  EXPECT_TRUE(ListsTable("table ip nm-shared-x", "ip", "nm-shared-x"));  // no final newline
}

TEST(BlockRules, ADeviceIsSentOffOnlyWhereAStationCanBe) {
  using kestrune::wireless::DisconnectStation;
  // A malformed address gives -EINVAL, and an unknown interface gives -ENODEV.
  EXPECT_EQ(DisconnectStation("lo", "02:1a:2b:3c:4d:5"), -EINVAL);
  EXPECT_EQ(DisconnectStation("lo", "02-1a-2b-3c-4d-5e"), -EINVAL);
  EXPECT_EQ(DisconnectStation("kestrune-none0", "02:1a:2b:3c:4d:5e"), -ENODEV);
  // The loopback is no radio: the kernel (or the lack of nl80211) says no, never "done".
  EXPECT_LT(DisconnectStation("lo", "02:1a:2b:3c:4d:5e"), 0);
  EXPECT_FALSE(kestrune::wireless::HostsAccessPoint("lo"));
  EXPECT_FALSE(kestrune::wireless::HostsAccessPoint("kestrune-none0"));
  // Mixed case is accepted and parsed to raw octets.
  const auto mac = kestrune::wireless::ParseHardwareAddress("02:1A:2b:3c:4d:FF");
  ASSERT_TRUE(mac.has_value());
  EXPECT_EQ(*mac, (std::array<unsigned char, 6>{0x02, 0x1a, 0x2b, 0x3c, 0x4d, 0xff}));
}

namespace {

// In a network namespace of the test's own with a veth pair "kb0"/"kb1", maybe
// shared the way NetworkManager marks it: runs the helper's block with args and
// tells "<exit status>|<its output>|<the ruleset after, or "unchanged">".
std::string BlockInOwnNamespace(const std::vector<std::string>& args, bool shared) {
  // Each call builds the veth pair "kb0"/"kb1" and marks kb0 with an nm-shared-kb0 table when
  // shared is set, the way NetworkManager marks a shared interface.
  return RunInOwnNetworkNamespace([&] {
    if (Execute({kIp, "link", "add", "kb0", "type", "veth", "peer", "name", "kb1"}).status != 0) return std::string("setup failed");
    if (shared && Execute({kNft, "add", "table", "ip", "nm-shared-kb0"}).status != 0) return std::string("setup failed");
    // The ruleset is listed before and after, so any change the helper makes shows in the last
    // field.
    const Ran before = Execute({kNft, "list", "ruleset"});
    std::vector<std::string> words{kHelper, "block"};
    words.insert(words.end(), args.begin(), args.end());
    const Ran helper = Execute(words);
    const Ran after = Execute({kNft, "list", "ruleset"});
    // A failed listing counts as a setup failure, not as a helper result.
    if (before.status != 0 || after.status != 0) return std::string("setup failed");
    // e.g. "2|kestrune-ap-helper: refused: ...\n|unchanged".
    return std::to_string(helper.status) + "|" + helper.out + "|" + (after.out == before.out ? "unchanged" : after.out);
  });
}

}  // namespace

TEST(BlockHelper, RefusesWhatIsNotAListForASharedInterfaceAndChangesNothing) {
  if (!Executable(kIp) || !Executable(kNft)) GTEST_SKIP() << "needs " << kIp << " and " << kNft;
  struct Case {
    const char* what;
    std::vector<std::string> args;
    const char* why;
  };
  const std::string refused = "kestrune-ap-helper: refused: ";
  // kb0 is marked shared in every case, so each refusal comes from the argument checks; only "lo"
  // reaches the shared check.
  const std::vector<Case> cases = {
      {"no interface", {}, "usage:"},
      {"one argument too many", {"kb0", "02:1a:2b:3c:4d:5e", "x"}, "usage:"},
      {"an interface that does not exist", {"kesnone0", "02:1a:2b:3c:4d:5e"}, "no interface \"kesnone0\""},
      {"a name with a quote", {"kb0\"", "02:1a:2b:3c:4d:5e"}, "\"kb0\\x22\" is no interface name"},
      {"a name with a newline", {"kb\n0", "02:1a:2b:3c:4d:5e"}, "\"kb\\x0a0\" is no interface name"},
      {"a name with a slash", {"../kb0", "02:1a:2b:3c:4d:5e"}, "\"../kb0\" is no interface name"},
      {"a name past the kernel's length", {"kb0456789012345x", "02:1a:2b:3c:4d:5e"}, "is no interface name"},
      {"an empty name", {"", ""}, "\"\" is no interface name"},
      {"a malformed pair", {"kb0", "02:1a:2b:3c:4d:5"}, "\"02:1a:2b:3c:4d:5\" is no list of at most 64"},
      {"a wrong separator", {"kb0", "02-1a-2b-3c-4d-5e"}, "is no list of at most 64"},
      {"a trailing comma", {"kb0", "02:1a:2b:3c:4d:5e,"}, "is no list of at most 64"},
      {"too many", {"kb0", ManyMacs(65)}, "is no list of at most 64"},
      {"nft text for a list", {"kb0", "02:1a:2b:3c:4d:5e } } table ip x {"}, "is no list of at most 64"},
      {"the unshared loopback", {"lo", "02:1a:2b:3c:4d:5e"}, "\"lo\" is not shared by NetworkManager"},
  };
  for (const auto& c : cases) {
    std::string out;
    try {
      out = BlockInOwnNamespace(c.args, true);
    } catch (const std::runtime_error& e) {
      GTEST_SKIP() << e.what();
    }
    if (out == "setup failed") GTEST_SKIP() << "no veth pair or nft table can be made here";
    // Exit status 2 is a refusal.
    EXPECT_EQ(out.substr(0, 2), "2|") << c.what << ": " << out;
    EXPECT_NE(out.find(c.why), std::string::npos) << c.what << ": " << out;
    // The last field, after the final '|', must be "unchanged": no refusal touches the firewall.
    EXPECT_EQ(out.substr(out.rfind('|')), "|unchanged") << c.what << ": " << out;
  }
  // Not shared by NetworkManager: a block belongs to a network we host.
  const std::string unshared = BlockInOwnNamespace({"kb0", "02:1a:2b:3c:4d:5e"}, false);
  EXPECT_EQ(unshared, "2|" + refused + "\"kb0\" is not shared by NetworkManager\n|unchanged");
}

TEST(BlockHelper, AppliesTheListAndUnblocksAllEvenWhereNothingIsSharedAnyMore) {
  if (!Executable(kIp) || !Executable(kNft)) GTEST_SKIP() << "needs " << kIp << " and " << kNft;
  std::string blocked, again, unshared, gone;
  try {
    // The three entries hold one address twice in different case, so two remain.
    blocked = BlockInOwnNamespace({"kb0", "02:1A:2B:3C:4D:5E,02:1a:2b:3c:4d:5f,02:1a:2b:3c:4d:5e"}, true);
    // The veth pair is no radio: nobody is sent off, and that is no failure.
    again = BlockInOwnNamespace({"kb0", ""}, true);
    // No list at all is read as unblocking all. An interface that doesn't exist is accepted too
    // when nothing is to be blocked.
    unshared = BlockInOwnNamespace({"kb0"}, false);
    gone = BlockInOwnNamespace({"kesnone0", ""}, false);
  } catch (const std::runtime_error& e) {
    GTEST_SKIP() << e.what();
  }
  if (blocked == "setup failed") GTEST_SKIP() << "no veth pair or nft table can be made here";
  // Exit 0 with no output at all.
  EXPECT_EQ(blocked.substr(0, 3), "0||") << blocked;
  EXPECT_NE(blocked.find("table inet kestrune-block-kb0 {"), std::string::npos) << blocked;
  // The upper-case first entry comes out lower-cased and first, and its later duplicate is gone.
  EXPECT_NE(blocked.find("elements = { 02:1a:2b:3c:4d:5e,"), std::string::npos) << blocked;
  EXPECT_NE(blocked.find("02:1a:2b:3c:4d:5f"), std::string::npos) << blocked;
  EXPECT_NE(blocked.find("iifname \"kb0\" ether saddr @blocked drop"), std::string::npos) << blocked;
  // Unblocking what was never blocked changes nothing, and says done.
  EXPECT_EQ(again, "0||unchanged");
  EXPECT_EQ(unshared, "0||unchanged");
  EXPECT_EQ(gone, "0||unchanged");
}

namespace {

// A bed of network namespaces of the test's own, named "kbl<pid>-<part>":
// every process it starts and every namespace it makes are gone with it.
class NamespaceBed {
 public:
  // The pid in the prefix lets Sweep tell whose namespaces these are, and whether their owner has
  // gone.
  NamespaceBed() : prefix_("kbl" + std::to_string(::getpid()) + "-") { Sweep(); }
  // Servers are killed and reaped before the namespaces are deleted, since a process still inside
  // would keep its namespace alive.
  ~NamespaceBed() {
    for (const pid_t pid : pids_) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, nullptr, 0);
    }
    for (const auto& ns : namespaces_) Execute({kIp, "netns", "del", ns});
  }
  NamespaceBed(const NamespaceBed&) = delete;
  NamespaceBed& operator=(const NamespaceBed&) = delete;

  std::string Name(const std::string& part) const { return prefix_ + part; }

  // Makes the namespace; false when it cannot, or it turned out to be the machine's own.
  bool Add(const std::string& part) {
    const std::string ns = Name(part);
    if (Execute({kIp, "netns", "add", ns}).status != 0) return false;
    namespaces_.push_back(ns);
    struct stat made {}, own {};
    // /run/netns/<name> is a bind mount of the namespace. If its inode and device equal those of
    // this process's own namespace, nothing new was made.
    if (::stat(("/run/netns/" + ns).c_str(), &made) != 0 || ::stat("/proc/self/ns/net", &own) != 0) return false;
    return made.st_ino != own.st_ino || made.st_dev != own.st_dev;
  }

  // Runs words in one of our namespaces, never elsewhere.
  Ran In(const std::string& part, const std::vector<std::string>& words) const {
    // ip netns exec confines the command to that namespace.
    std::vector<std::string> all{kIp, "netns", "exec", Name(part)};
    all.insert(all.end(), words.begin(), words.end());
    return Execute(all);
  }

  // A TCP server answering "ok" on port 8080 of every address in the namespace.
  bool Serve(const std::string& part) {
    const std::string path = "/run/netns/" + Name(part);
    int ready[2];
    // The ready pipe makes Serve return only after listen succeeded. If the child exits early, its
    // write end closes and the parent's read returns 0, so Serve returns false.
    if (::pipe2(ready, O_CLOEXEC) != 0) return false;
    const pid_t pid = ::fork();
    if (pid < 0) return false;
    if (pid == 0) {
      ::close(ready[0]);
      const int ns = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
      if (ns < 0 || ::setns(ns, CLONE_NEWNET) != 0) ::_exit(1);
      const int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
      const int one = 1;
      ::setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
      sockaddr_in any{};
      any.sin_family = AF_INET;
      any.sin_port = htons(8080);
      if (::bind(s, reinterpret_cast<sockaddr*>(&any), sizeof any) != 0 || ::listen(s, 16) != 0) ::_exit(1);
      if (::write(ready[1], "r", 1) != 1) ::_exit(1);
      // HTTP/1.0 answer with Content-Length 3 for "ok\n"; the trailing NUL of the array is not
      // sent.
      static const char kAnswer[] = "HTTP/1.0 200 OK\r\nContent-Length: 3\r\nConnection: close\r\n\r\nok\n";
      for (;;) {
        const int c = ::accept(s, nullptr, nullptr);
        if (c < 0) continue;
        char request[1024];
        // The request is read once and ignored; every connection gets the same answer.
        [[maybe_unused]] const ssize_t n = ::read(c, request, sizeof request);
        [[maybe_unused]] const ssize_t w = ::write(c, kAnswer, sizeof kAnswer - 1);
        ::close(c);
      }
    }
    // Recorded so the destructor kills the server even if the ready byte never comes.
    pids_.push_back(pid);
    ::close(ready[1]);
    char r = 0;
    const bool up = ::read(ready[0], &r, 1) == 1;
    ::close(ready[0]);
    return up;
  }

 private:
  // Beds of runs killed before their end: their namespaces go.
  static void Sweep() {
    const Ran list = Execute({kIp, "netns", "list"});
    for (std::size_t at = 0; at < list.out.size();) {
      std::size_t end = list.out.find('\n', at);
      if (end == std::string::npos) end = list.out.size();
      const std::string line = list.out.substr(at, end - at);
      at = end + 1;
      if (line.rfind("kbl", 0) != 0) continue;
      const std::string name = line.substr(0, line.find(' '));
      const pid_t owner = static_cast<pid_t>(std::atoi(name.c_str() + 3));
      if (owner <= 0 || owner == ::getpid() || ::kill(owner, 0) == 0 || name.find('-') == std::string::npos) continue;
      const Ran pids = Execute({kIp, "netns", "pids", name});
      for (std::size_t p = 0; p < pids.out.size();) {
        std::size_t e = pids.out.find('\n', p);
        if (e == std::string::npos) e = pids.out.size();
        if (const int pid = std::atoi(pids.out.substr(p, e - p).c_str()); pid > 0) ::kill(pid, SIGKILL);
        p = e + 1;
      }
      Execute({kIp, "netns", "del", name});
    }
  }

  std::string prefix_;
  std::vector<std::string> namespaces_;
  std::vector<pid_t> pids_;
};

}  // namespace

// Runs as the CTest test nm.block.real-network (labelled real-network): it
// needs root to make namespaces and a bridge of its own.
TEST(BlockRealNetwork, ABlockedClientIsCutOffByItsHardwareAddressUntilUnblocked) {
  // Off by default; only a run with KESTRUNE_REAL_NETWORK=1 goes on.
  if (const char* real = std::getenv("KESTRUNE_REAL_NETWORK"); real == nullptr || std::string(real) != "1")
    GTEST_SKIP() << "runs as nm.block.real-network (label real-network), with KESTRUNE_REAL_NETWORK=1";
  if (::geteuid() != 0) GTEST_SKIP() << "needs root (network namespaces)";
  for (const std::string& tool : {kIp, kNft, std::string("/usr/bin/curl")})
    if (!Executable(tool)) GTEST_SKIP() << tool << " is not installed";
  if (Execute({kIp, "netns", "list"}).status != 0) GTEST_SKIP() << "ip netns does not work here";

  //   c1 (02:00:00:00:b0:01) --\                                         (our table
  //                             br0 in "air" -- hs0 | "hot" | up0 -- srv0 "inet"   is in "hot")
  //   c2 (02:00:00:00:b0:02) --/      10.42.0.1/24 on hs0, 10.77.0.1/24 on up0, server 10.77.0.80
  NamespaceBed bed;
  for (const char* part : {"inet", "hot", "air", "c1", "c2"})
    if (!bed.Add(part)) GTEST_SKIP() << "cannot make a network namespace of our own";
  const std::string ip = kIp;
  const std::vector<std::vector<std::string>> setup = {
      {ip, "-n", bed.Name("hot"), "link", "add", "hs0", "type", "veth", "peer", "name", "air0", "netns", bed.Name("air")},
      {ip, "-n", bed.Name("hot"), "link", "add", "up0", "type", "veth", "peer", "name", "srv0", "netns", bed.Name("inet")},
      {ip, "-n", bed.Name("c1"), "link", "add", "c1", "address", "02:00:00:00:b0:01", "type", "veth", "peer", "name", "a1",
       "netns", bed.Name("air")},
      {ip, "-n", bed.Name("c2"), "link", "add", "c2", "address", "02:00:00:00:b0:02", "type", "veth", "peer", "name", "a2",
       "netns", bed.Name("air")},
      {ip, "-n", bed.Name("air"), "link", "add", "br0", "type", "bridge"},
      {ip, "-n", bed.Name("air"), "link", "set", "air0", "master", "br0", "up"},
      {ip, "-n", bed.Name("air"), "link", "set", "a1", "master", "br0", "up"},
      {ip, "-n", bed.Name("air"), "link", "set", "a2", "master", "br0", "up"},
      {ip, "-n", bed.Name("air"), "link", "set", "br0", "up"},
      {ip, "-n", bed.Name("hot"), "addr", "add", "10.42.0.1/24", "dev", "hs0"},
      {ip, "-n", bed.Name("hot"), "addr", "add", "10.77.0.1/24", "dev", "up0"},
      {ip, "-n", bed.Name("hot"), "link", "set", "hs0", "up"},
      {ip, "-n", bed.Name("hot"), "link", "set", "up0", "up"},
      {ip, "-n", bed.Name("inet"), "addr", "add", "10.77.0.80/24", "dev", "srv0"},
      {ip, "-n", bed.Name("inet"), "link", "set", "srv0", "up"},
      {ip, "-n", bed.Name("inet"), "route", "add", "10.42.0.0/24", "via", "10.77.0.1"},
      {ip, "-n", bed.Name("c1"), "addr", "add", "10.42.0.11/24", "dev", "c1"},
      {ip, "-n", bed.Name("c1"), "link", "set", "c1", "up"},
      {ip, "-n", bed.Name("c1"), "route", "add", "default", "via", "10.42.0.1"},
      {ip, "-n", bed.Name("c2"), "addr", "add", "10.42.0.12/24", "dev", "c2"},
      {ip, "-n", bed.Name("c2"), "link", "set", "c2", "up"},
      {ip, "-n", bed.Name("c2"), "route", "add", "default", "via", "10.42.0.1"},
  };
  for (const auto& command : setup) {
    const Ran r = Execute(command);
    // Words 3 to 5 name the failing step, e.g. "link add hs0".
    ASSERT_EQ(r.status, 0) << command[3] << " " << command[4] << " " << command[5] << ": " << r.out;
  }
  // Loopback up wherever a server or curl runs; "air" only bridges.
  for (const char* part : {"inet", "hot", "c1", "c2"}) ASSERT_EQ(bed.In(part, {ip, "link", "set", "lo", "up"}).status, 0);
  // Without forwarding, the clients could reach hot but not the server in inet.
  ASSERT_EQ(bed.In("hot", {"/usr/sbin/sysctl", "-qw", "net.ipv4.ip_forward=1"}).status, 0);
  ASSERT_TRUE(bed.Serve("inet"));
  ASSERT_TRUE(bed.Serve("hot"));

  // Through us to the server, and to us (where addresses and names come from).
  auto reaches = [&](const std::string& client, const std::string& address) {
    const Ran r = bed.In(client, {"/usr/bin/curl", "-s", "--connect-timeout", "2", "--max-time", "4",
                                  "http://" + address + ":8080/"});
    return r.status == 0 && r.out == "ok\n";
  };
  auto block = [&](const std::vector<std::string>& args) {
    std::vector<std::string> words{kHelper, "block"};
    words.insert(words.end(), args.begin(), args.end());
    return bed.In("hot", words);
  };
  auto tables = [&] { return bed.In("hot", {kNft, "list", "tables"}).out; };
  const std::string server = "10.77.0.80", us = "10.42.0.1";

  ASSERT_TRUE(reaches("c1", server) && reaches("c2", server) && reaches("c1", us) && reaches("c2", us))
      << "the bed does not route";

  // Not shared (yet): refused, and nothing changed.
  Ran r = block({"hs0", "02:00:00:00:B0:01"});
  EXPECT_EQ(r.status, 2) << r.out;
  EXPECT_EQ(r.out, "kestrune-ap-helper: refused: \"hs0\" is not shared by NetworkManager\n");
  EXPECT_EQ(tables().find("kestrune-block-"), std::string::npos) << tables();
  EXPECT_TRUE(reaches("c1", server));

  // Shared the way NetworkManager marks it.
  ASSERT_EQ(bed.In("hot", {kNft, "add", "table", "ip", "nm-shared-hs0"}).status, 0);
  r = block({"hs0", "02:00:00:00:B0:01"});
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(r.out, "");
  EXPECT_NE(tables().find("table inet kestrune-block-hs0"), std::string::npos) << tables();
  // The forward chain stops traffic through hot and the input chain stops traffic to hot itself,
  // while c2 is untouched.
  EXPECT_FALSE(reaches("c1", server)) << "blocked, yet through us";
  EXPECT_FALSE(reaches("c1", us)) << "blocked, yet answered by us";
  EXPECT_TRUE(reaches("c2", server));
  EXPECT_TRUE(reaches("c2", us));

  // A new address does not get the device back on, nor does blocking it again.
  ASSERT_EQ(Execute({ip, "-n", bed.Name("c1"), "addr", "flush", "dev", "c1"}).status, 0);
  ASSERT_EQ(Execute({ip, "-n", bed.Name("c1"), "addr", "add", "10.42.0.21/24", "dev", "c1"}).status, 0);
  ASSERT_EQ(Execute({ip, "-n", bed.Name("c1"), "route", "replace", "default", "via", "10.42.0.1"}).status, 0);
  EXPECT_FALSE(reaches("c1", server)) << "a new address got through";
  // The same address again, in lower case, keeps the block.
  r = block({"hs0", "02:00:00:00:b0:01"});
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_FALSE(reaches("c1", server)) << "a new address got through after blocking again";
  EXPECT_FALSE(reaches("c1", us));
  EXPECT_TRUE(reaches("c2", server));

  // The list replaces the one before: the other device blocked instead.
  r = block({"hs0", "02:00:00:00:b0:02"});
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_TRUE(reaches("c1", server));
  EXPECT_FALSE(reaches("c2", server));

  // NetworkManager stopped sharing: unblocking all is still possible, and leaves nothing of ours.
  ASSERT_EQ(bed.In("hot", {kNft, "delete", "table", "ip", "nm-shared-hs0"}).status, 0);
  // With the shared mark gone, an empty list is still accepted and removes our table.
  r = block({"hs0", ""});
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(tables().find("kestrune-block-"), std::string::npos) << tables();
  EXPECT_TRUE(reaches("c1", server));
  EXPECT_TRUE(reaches("c2", server));
  EXPECT_TRUE(reaches("c2", us));
  // No list argument at all behaves like the empty list.
  r = block({"hs0"});
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(tables().find("kestrune-block-"), std::string::npos) << tables();
}
