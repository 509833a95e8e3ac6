// kestrune-ap-helper: the steps that need CAP_NET_ADMIN: makes or removes the
// virtual access point interface beside a radio's station, and keeps devices
// blocked on a network we host off the Internet and off us. It runs as root
// through pkexec, so it trusts nothing but its arguments, and only after
// checking them; a refusal changes nothing.
//
//   kestrune-ap-helper add STATION NAME
//   kestrune-ap-helper remove NAME
//   kestrune-ap-helper block IFACE [MAC,MAC,...]
//
// block replaces the whole list of blocked hardware addresses on IFACE (none or
// an empty list: unblock all) and sends those associated off the network.
//
// Exit 0 done, 2 refused (why on stderr), 1 the kernel or nft said no (its reason).
#include <fcntl.h>
#include <net/if.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "src/aphelper/BlockRules.h"
#include "wirelesslib/nm/Nl80211.h"

namespace {

using namespace kestrune::wireless;

constexpr int kDone = 0;
constexpr int kKernelError = 1;
constexpr int kRefused = 2;

int Refuse(const std::string& why) {
  std::fprintf(stderr, "kestrune-ap-helper: refused: %s\n", why.c_str());
  return kRefused;
}

int KernelResult(int rc) {
  if (rc == 0) return kDone;
  std::fprintf(stderr, "kestrune-ap-helper: %s\n", std::strerror(-rc));
  return kKernelError;
}

bool Exists(const std::string& name) { return ::if_nametoindex(name.c_str()) != 0; }

// Names are quoted as the printable text they are, so an odd one cannot forge a line.
std::string Quoted(const std::string& text) {
  std::string out = "\"";
  for (const char c : text) {
    if (c >= 0x20 && c < 0x7f && c != '"' && c != '\\') {
      out += c;
    } else {
      char hex[8];
      std::snprintf(hex, sizeof hex, "\\x%02x", static_cast<unsigned char>(c));
      out += hex;
    }
  }
  return out + "\"";
}

int Add(const std::string& station, const std::string& name) {
  if (station.empty() || station.size() >= IFNAMSIZ) return Refuse("no interface " + Quoted(station));
  const std::string expected = VirtualApName(station);
  if (name != expected || !IsVirtualApName(name))
    return Refuse(Quoted(name) + " is not the access point name for " + Quoted(station) +
                  (IsVirtualApName(expected) ? " (that is " + Quoted(expected) + ")" : ""));
  if (!Exists(station)) return Refuse("no interface " + Quoted(station));
  const auto modes = ReadRadioModes(station);
  if (!modes) return Refuse(Quoted(station) + " is not a wireless interface");
  if (!AllowsApBesideStation(*modes))
    return Refuse("the radio of " + Quoted(station) + " cannot run an access point beside its station");
  if (Exists(name)) return Refuse(Quoted(name) + " exists already");
  return KernelResult(AddVirtualAp(station, name));
}

int Remove(const std::string& name) {
  if (!IsVirtualApName(name)) return Refuse(Quoted(name) + " is not an access point interface of ours");
  if (!Exists(name)) return Refuse("no interface " + Quoted(name));
  if (!ReadRadioModes(name)) return Refuse(Quoted(name) + " is not a wireless interface");
  if (SiblingInterfaces(name).empty())
    return Refuse(Quoted(name) + " is the last interface of its radio");
  return KernelResult(RemoveVirtualAp(name));
}

// By its absolute path: the environment is no input, so no search path either.
constexpr char kNft[] = "/usr/sbin/nft";

struct NftRun {
  bool ran = false;  // ended by itself with status 0
  std::string out;
  std::string why;  // one line, when it did not
};

// Runs nft with args and input on its stdin, no shell between; bounded, as the
// caller waits for us.
NftRun Nft(const std::vector<std::string>& args, const std::string& input) {
  NftRun run;
  int in[2], out[2], err[2];
  if (::pipe2(in, O_CLOEXEC) != 0) return {false, "", std::strerror(errno)};
  if (::pipe2(out, O_CLOEXEC) != 0) {
    for (const int fd : in) ::close(fd);
    return {false, "", std::strerror(errno)};
  }
  if (::pipe2(err, O_CLOEXEC) != 0) {
    for (const int fd : {in[0], in[1], out[0], out[1]}) ::close(fd);
    return {false, "", std::strerror(errno)};
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
  posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&actions, err[1], STDERR_FILENO);
  std::vector<std::string> words{kNft};
  words.insert(words.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& w : words) argv.push_back(w.data());
  argv.push_back(nullptr);
  char* noEnvironment[] = {nullptr};
  pid_t pid = -1;
  const int spawned = ::posix_spawn(&pid, kNft, &actions, nullptr, argv.data(), noEnvironment);
  posix_spawn_file_actions_destroy(&actions);
  for (const int fd : {in[0], out[1], err[1]}) ::close(fd);
  if (spawned != 0) {
    for (const int fd : {in[1], out[0], err[0]}) ::close(fd);
    return {false, "", std::string(kNft) + ": " + std::strerror(spawned)};
  }
  // A reader that quit early must not end us.
  ::signal(SIGPIPE, SIG_IGN);
  std::string errText;
  std::size_t written = 0;
  pollfd fds[3] = {{in[1], POLLOUT, 0}, {out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
  if (input.empty()) {
    ::close(in[1]);
    fds[0].fd = -1;
  }
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  bool timedOut = false;
  while (fds[0].fd >= 0 || fds[1].fd >= 0 || fds[2].fd >= 0) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
    const int ready = left <= 0 ? 0 : ::poll(fds, 3, static_cast<int>(left));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) {
      timedOut = true;
      break;
    }
    if (fds[0].fd >= 0 && fds[0].revents != 0) {
      const ssize_t n = (fds[0].revents & POLLOUT) ? ::write(in[1], input.data() + written, input.size() - written) : -1;
      if (n > 0) written += static_cast<std::size_t>(n);
      if (n <= 0 || written == input.size()) {
        ::close(in[1]);
        fds[0].fd = -1;
      }
    }
    for (int i = 1; i < 3; ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      char buf[4096];
      const ssize_t n = ::read(fds[i].fd, buf, sizeof buf);
      if (n > 0) {
        (i == 1 ? run.out : errText).append(buf, static_cast<std::size_t>(n));
      } else {
        ::close(fds[i].fd);
        fds[i].fd = -1;
      }
    }
  }
  for (const auto& p : fds)
    if (p.fd >= 0) ::close(p.fd);
  if (timedOut) ::kill(pid, SIGKILL);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (!timedOut && WIFEXITED(status) && WEXITSTATUS(status) == 0) {
    run.ran = true;
    return run;
  }
  // nft's own report spans lines (the rule, then a marker under it): its error line says it.
  std::string line;
  for (std::size_t at = 0; at < errText.size();) {
    std::size_t end = errText.find('\n', at);
    if (end == std::string::npos) end = errText.size();
    const std::string l = errText.substr(at, end - at);
    if (line.empty() && !l.empty()) line = l;
    if (l.find("Error:") != std::string::npos) {
      line = l;
      break;
    }
    at = end + 1;
  }
  if (timedOut)
    run.why = "nft gave no answer";
  else if (!line.empty())
    run.why = "nft: " + line;
  else
    run.why = WIFEXITED(status) ? "nft ended with status " + std::to_string(WEXITSTATUS(status)) : "nft was ended by a signal";
  return run;
}

int Block(const std::string& iface, const std::string& list) {
  if (!IsInterfaceName(iface)) return Refuse(Quoted(iface) + " is no interface name");
  const auto macs = kestrune::aphelper::ParseMacList(list);
  if (!macs)
    return Refuse(Quoted(list) + " is no list of at most " + std::to_string(kestrune::aphelper::kMaxBlocked) +
                  " hardware addresses such as 02:1a:2b:3c:4d:5e,02:1a:2b:3c:4d:5f");
  // Unblocking everything removes only our own table: possible also once
  // NetworkManager stopped sharing, or the interface is gone, so that no
  // block is left behind for a later interface of the same name.
  if (!macs->empty()) {
    if (!Exists(iface)) return Refuse("no interface " + Quoted(iface));
    // Blocking belongs to a network we host; another interface's traffic is none of ours.
    const NftRun tables = Nft({"list", "tables", "ip"}, "");
    if (!tables.ran) {
      std::fprintf(stderr, "kestrune-ap-helper: %s\n", tables.why.c_str());
      return kKernelError;
    }
    if (!kestrune::aphelper::ListsTable(tables.out, "ip", "nm-shared-" + iface))
      return Refuse(Quoted(iface) + " is not shared by NetworkManager");
  }
  const NftRun applied = Nft({"-f", "-"}, kestrune::aphelper::BlockRuleset(iface, *macs));
  if (!applied.ran) {
    std::fprintf(stderr, "kestrune-ap-helper: %s\n", applied.why.c_str());
    return kKernelError;
  }
  // Blocked devices already on the network are sent off it; they come back to nothing.
  if (macs->empty() || !HostsAccessPoint(iface)) return kDone;
  int failed = 0;
  for (const auto& mac : *macs)
    if (const int rc = DisconnectStation(iface, mac); rc != 0 && failed == 0) failed = rc;
  if (failed == 0) return kDone;
  std::fprintf(stderr, "kestrune-ap-helper: blocked, but not every device could be sent off: %s\n",
               std::strerror(-failed));
  return kKernelError;
}

}  // namespace

int main(int argc, char** argv) {
  // Run by pkexec as root: what the caller's environment says is no input.
  ::clearenv();
  const std::string verb = argc > 1 ? argv[1] : "";
  if (verb == "add" && argc == 4) return Add(argv[2], argv[3]);
  if (verb == "remove" && argc == 3) return Remove(argv[2]);
  if (verb == "block" && (argc == 3 || argc == 4)) return Block(argv[2], argc == 4 ? argv[3] : "");
  std::fprintf(stderr,
               "usage: kestrune-ap-helper add STATION NAME | kestrune-ap-helper remove NAME | "
               "kestrune-ap-helper block IFACE [MAC,...]\n");
  return kRefused;
}
