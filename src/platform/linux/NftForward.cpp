/*
 * Decides, from the text nft prints for a ruleset, whether a new IPv4 connection arriving on one
 * interface and leaving on another gets through the forward hook, and obtains that text by running
 * nft. ForwardVerdictOf reads the listing line by line and tracks brace depth to tell table lines,
 * chain lines and chain contents apart. It collects each chain's hook, policy and tokenized rules
 * under the key "family table chain". Evaluator then runs every forward-hook chain of an ip or
 * inet table, following jumps and gotos. A certain drop in any of them wins; otherwise any rule it
 * cannot judge makes the result Unknown. ReadRuleset checks the capability, spawns nft with its
 * output on a pipe, and returns that output only after a clean exit within a deadline.
 */
#include "platform/linux/NftForward.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <vector>

// Passed to posix_spawn so nft runs with this process's environment.
extern char** environ;

namespace kestrune::platform::linuxnet {

namespace {

// A rule's words; a quoted name or a braced set is one word.
std::vector<std::string> Words(std::string_view line) {
  // Splits on spaces, tabs and semicolons. A word starting with a quote runs to the closing quote,
  // and one starting with a brace runs to the first closing brace, so `iifname { "a", "b" }` gives
  // two words. An unclosed quote or brace takes the rest of the line.
  std::vector<std::string> out;
  std::size_t i = 0;
  while (i < line.size()) {
    const char c = line[i];
    if (c == ' ' || c == '\t' || c == ';') {
      ++i;
      continue;
    }
    std::size_t end = i;
    if (c == '"') {
      // The search starts after the opening quote so that quote is not taken as its own close.
      end = line.find('"', i + 1);
      end = end == std::string_view::npos ? line.size() : end + 1;
    } else if (c == '{') {
      end = line.find('}', i);
      end = end == std::string_view::npos ? line.size() : end + 1;
    } else {
      while (end < line.size() && line[end] != ' ' && line[end] != '\t' && line[end] != ';') ++end;
    }
    out.emplace_back(line.substr(i, end - i));
    i = end;
  }
  return out;
}

// The names in a value: "dst", dst, { "a", "b" } or established,related.
std::vector<std::string> Values(const std::string& word) {
  // Drops braces, quotes and spaces and splits on commas, skipping empty items: `{ "eth*", "wg0"
  // }` gives eth* and wg0, and established,related gives two names.
  std::vector<std::string> out;
  std::string item;
  for (char c : word) {
    if (c == '{' || c == '}' || c == '"' || c == ' ') continue;
    if (c == ',') {
      if (!item.empty()) out.push_back(item);
      item.clear();
    } else {
      item += c;
    }
  }
  if (!item.empty()) out.push_back(item);
  return out;
}

bool NameMatches(const std::string& pattern, const std::string& name) {
  // A trailing * makes the rest a prefix, so "veth*" matches "veth12" because their first four
  // characters agree; a lone "*" matches any name.
  if (!pattern.empty() && pattern.back() == '*') return name.compare(0, pattern.size() - 1, pattern, 0, pattern.size() - 1) == 0;
  return pattern == name;
}

// Yes: the rule surely applies to the connection; No: it surely does not; Maybe: some part of it
// could not be judged.
enum class Match { Yes, No, Maybe };

// Opening minus closing braces outside double quotes, so a brace inside a quoted comment does not
// move the depth; "table inet filter {" gives +1.
int BraceDepthChange(std::string_view line) {
  int change = 0;
  bool quoted = false;
  for (char c : line) {
    if (c == '"') quoted = !quoted;
    if (quoted) continue;
    if (c == '{') ++change;
    if (c == '}') --change;
  }
  return change;
}

// forwardHook and dropPolicy come from the chain's type/policy line; rules holds each rule line's
// words in listing order.
struct Chain {
  bool forwardHook = false;
  bool dropPolicy = false;
  std::vector<std::vector<std::string>> rules;
};

// Return means the chain ended without a verdict, leaving the decision to the chain that jumped to
// it or to the base chain's policy.
enum class Outcome { Accept, Drop, Return, Unknown };

class Evaluator {
 public:
  Evaluator(std::map<std::string, Chain> chains, std::string in, std::string out)
      : chains_(std::move(chains)), in_(std::move(in)), out_(std::move(out)) {}

  // Base chains run in key order. A Drop ends the run at once, while Unknown is only remembered,
  // so a later chain's certain Drop still wins over it.
  ForwardVerdict Run() {
    bool unknown = false;
    for (const auto& [key, chain] : chains_) {
      if (!chain.forwardHook) continue;
      // A table of another family (ip6, bridge, arp, netdev) never sees the clients' IPv4.
      if (key.rfind("ip ", 0) != 0 && key.rfind("inet ", 0) != 0) continue;
      Outcome o = Eval(key, 0);
      // A base chain that falls through gets its policy: drop, or accept otherwise.
      if (o == Outcome::Return) o = chain.dropPolicy ? Outcome::Drop : Outcome::Accept;
      if (o == Outcome::Drop) return ForwardVerdict::Dropped;
      if (o == Outcome::Unknown) unknown = true;
    }
    return unknown ? ForwardVerdict::Unknown : ForwardVerdict::Passes;
  }

 private:
  // What a chain does with the connection; Return when it falls through.
  Outcome Eval(const std::string& key, int depth) {
    const auto it = chains_.find(key);
    // A missing target chain or a nesting deeper than 16 gives Unknown, which also ends chains
    // that jump into each other in a loop.
    if (it == chains_.end() || depth > 16) return Outcome::Unknown;
    // Keeps "family table " with its trailing space, so a jump target resolves in the same table:
    // "inet filter forward" jumping to docker looks up "inet filter docker".
    const std::string table = key.substr(0, key.rfind(' ') + 1);
    for (const auto& words : it->second.rules) {
      std::string verdict, target;
      const Match m = MatchOf(words, verdict, target);
      // A rule with no verdict (only a counter or log) or with continue does not decide, so the
      // next rule is read.
      if (m == Match::No || verdict.empty() || verdict == "continue") continue;
      const bool dropping = verdict == "drop" || verdict == "reject";
      // A drop that may not apply is passed over: only a certain drop counts.
      if (m == Match::Maybe) {
        if (dropping) continue;
        // An uncertain accept, return or jump decides whether later rules are reached at all, so
        // the chain's result cannot be known.
        return Outcome::Unknown;
      }
      if (verdict == "accept") return Outcome::Accept;
      if (dropping) return Outcome::Drop;
      if (verdict == "return") return Outcome::Return;
      if (verdict == "jump" || verdict == "goto") {
        const Outcome o = Eval(table + target, depth + 1);
        // jump resumes with the next rule when the target falls through; goto does not, so its
        // Return passes up to this chain's caller.
        if (o == Outcome::Return && verdict == "jump") continue;
        return o;
      }
      return Outcome::Unknown;  // queue and the like
    }
    // Every rule was passed over.
    return Outcome::Return;
  }

  // On entry i is at the keyword. An optional == or != and the value are consumed, leaving i on
  // the last word read so the caller's ++i moves past them. For "iifname != wg0" and name eth0:
  // negated, no value matches, false != true gives Yes.
  Match Interface(const std::vector<std::string>& w, std::size_t& i, const std::string& name) const {
    bool negated = false;
    if (i + 1 < w.size() && (w[i + 1] == "==" || w[i + 1] == "!=")) negated = w[++i] == "!=";
    if (i + 1 >= w.size() || w[i + 1][0] == '@') return Match::Maybe;  // a named set's content is not followed
    bool any = false;
    for (const auto& v : Values(w[++i])) any = any || NameMatches(v, name);
    return any != negated ? Match::Yes : Match::No;
  }

  // Folds all the rule's matches together: one No makes the rule No for good, otherwise any Maybe
  // makes it Maybe. The verdict word and jump target come back through the out-parameters and stay
  // empty when none is found.
  Match MatchOf(const std::vector<std::string>& w, std::string& verdict, std::string& target) const {
    Match m = Match::Yes;
    auto add = [&m](Match part) {
      if (part == Match::No || m == Match::No) m = Match::No;
      else if (part == Match::Maybe) m = Match::Maybe;
    };
    for (std::size_t i = 0; i < w.size(); ++i) {
      const std::string& word = w[i];
      // The keyword after "meta" is handled on the next pass as if written alone.
      if (word == "meta" && i + 1 < w.size() &&
          (w[i + 1] == "iifname" || w[i + 1] == "oifname" || w[i + 1] == "iif" || w[i + 1] == "oif"))
        continue;  // the same match with its keyword spelled out
      if (word == "iifname" || word == "iif") {
        add(Interface(w, i, in_));
      } else if (word == "oifname" || word == "oif") {
        add(Interface(w, i, out_));
      } else if (word == "ct" && i + 1 < w.size() && w[i + 1] == "state") {
        ++i;
        bool negated = false;
        if (i + 1 < w.size() && (w[i + 1] == "==" || w[i + 1] == "!=")) negated = w[++i] == "!=";
        // Returns before any verdict is read, so the rule has no verdict and Eval passes over it.
        if (i + 1 >= w.size()) return Match::Maybe;
        bool isNew = false;
        for (const auto& v : Values(w[++i])) isNew = isNew || v == "new";
        add(isNew != negated ? Match::Yes : Match::No);
      } else if (word == "counter") {
        // Skips "packets N bytes M" so the four words are not read as matches this reading does
        // not follow.
        if (i + 4 < w.size() && w[i + 1] == "packets") i += 4;
      } else if (word == "log" || word == "comment") {
        // Their options name no match: skip them up to the next word of a match or verdict.
        while (i + 1 < w.size() && (w[i + 1] == "prefix" || w[i + 1] == "level" || w[i + 1] == "group" ||
                                    w[i + 1] == "flags" || w[i + 1][0] == '"'))
          i += w[i + 1][0] == '"' ? 1 : 2;
      } else if (word == "accept" || word == "drop" || word == "return" || word == "continue" || word == "queue") {
        verdict = word;
      } else if (word == "reject") {
        verdict = word;
        break;  // "with icmp type ..." follows
      } else if ((word == "jump" || word == "goto") && i + 1 < w.size()) {
        verdict = word;
        target = w[++i];
      } else {
        // Each word of an unfollowed match lands here, e.g. ip, saddr and the address; one Maybe
        // is enough, and more do not change it.
        add(Match::Maybe);  // a match this reading does not follow
      }
    }
    return m;
  }

  std::map<std::string, Chain> chains_;
  std::string in_, out_;
};

}  // namespace

// Depth 0 "table inet filter {" sets "inet filter "; depth 1 "chain forward {" sets "inet filter
// forward"; depth 2 lines belong to that chain. Depth is updated after a line is read, so a line's
// own opening brace counts only for the lines after it.
ForwardVerdict ForwardVerdictOf(std::string_view ruleset, const std::string& in, const std::string& out) {
  std::map<std::string, Chain> chains;
  std::istringstream lines{std::string(ruleset)};
  std::string line, table, chain;
  int depth = 0;
  while (std::getline(lines, line)) {
    const auto first = line.find_first_not_of(" \t");
    const std::string text = first == std::string::npos ? std::string() : line.substr(first);
    const auto words = Words(text);
    if (depth == 0 && words.size() >= 3 && words[0] == "table") {
      table = words[1] + " " + words[2] + " ";
    } else if (depth == 1 && words.size() >= 2 && words[0] == "chain") {
      chain = table + words[1];
      // Creates the entry even for a chain without rules, so a jump to it finds the chain and
      // falls through instead of giving Unknown.
      chains[chain];
    } else if (depth == 2 && !chain.empty() && !words.empty() && words[0] != "}") {
      Chain& c = chains[chain];
      // Scans word pairs, so "type filter hook forward priority filter; policy drop;" sets both
      // flags from one line.
      if (words[0] == "type" || words[0] == "policy") {
        for (std::size_t i = 0; i + 1 < words.size(); ++i) {
          if (words[i] == "hook") c.forwardHook = words[i + 1] == "forward";
          if (words[i] == "policy") c.dropPolicy = words[i + 1] == "drop";
        }
      } else if (words[0] != "comment") {
        c.rules.push_back(words);
      }
    }
    depth += BraceDepthChange(text);
    // Leaving a chain or a table clears its name so later lines at that depth are not filed under
    // it.
    if (depth < 2) chain.clear();
    if (depth < 1) table.clear();
  }
  return Evaluator(std::move(chains), in, out).Run();
}

std::optional<std::string> ReadRuleset() {
  // Without the right to administer the network nft can only fail: spare the process.
  std::ifstream status("/proc/self/status");
  bool allowed = false;
  for (std::string l; std::getline(status, l);)
    if (l.rfind("CapEff:", 0) == 0)
      allowed = (std::strtoull(l.c_str() + 7, nullptr, 16) >> 12 & 1) != 0;  // CAP_NET_ADMIN
  // Lacking the capability, or lacking a status file to show it, gives nullopt.
  if (!allowed) return std::nullopt;
  std::string nft;
  // The first executable nft in these folders in this order is used.
  for (const char* dir : {"/usr/sbin/", "/sbin/", "/usr/bin/"})
    if (::access((std::string(dir) + "nft").c_str(), X_OK) == 0) {
      nft = std::string(dir) + "nft";
      break;
    }
  if (nft.empty()) return std::nullopt;

  int fds[2];
  // O_CLOEXEC keeps both ends from leaking into nft, which gets only its own stdout copy from the
  // dup2 action.
  if (::pipe2(fds, O_CLOEXEC) != 0) return std::nullopt;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  std::string a0 = nft, a1 = "-s", a2 = "list", a3 = "ruleset";
  char* argv[] = {a0.data(), a1.data(), a2.data(), a3.data(), nullptr};
  pid_t pid = -1;
  const int spawned = posix_spawn(&pid, nft.c_str(), &actions, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(fds[1]);
  if (spawned != 0) {
    ::close(fds[0]);
    return std::nullopt;
  }
  // Bounded: a listing takes milliseconds, and switching sharing on must not hang on it.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(3);
  std::string text;
  bool complete = false;
  for (;;) {
    // Recomputed on each round so the whole wait stays within the three seconds.
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    pollfd p{fds[0], POLLIN, 0};
    // A timeout or a poll error leaves complete false.
    if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) break;
    char buf[4096];
    const ssize_t n = ::read(fds[0], buf, sizeof buf);
    if (n <= 0) {
      // Zero means nft closed its output; a negative value is a read error.
      complete = n == 0;
      break;
    }
    text.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fds[0]);
  // A child still running after a timeout is killed so waitpid below cannot block.
  if (!complete) ::kill(pid, SIGKILL);
  int st = 0;
  // Reaps the child, retrying when a signal interrupts the wait.
  while (::waitpid(pid, &st, 0) < 0 && errno == EINTR) {
  }
  // Only the full output of an nft that exited with status 0 is returned.
  if (!complete || !WIFEXITED(st) || WEXITSTATUS(st) != 0) return std::nullopt;
  return text;
}

}  // namespace kestrune::platform::linuxnet
