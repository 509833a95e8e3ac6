/*
 * Simulates a wireless medium between processes through small text files in a per-user "air"
 * folder: hosts publish host-*.net files and stations publish sta-*.sta files, each holding
 * escaped name=value lines. Writers build the text and hand it to PublishFile, which renames a
 * temporary into place. Readers go through ReadSmallFile and ForEachField and then check every
 * field. Listing functions read the folder in sorted order and delete files whose owning process
 * is gone, detected by pid plus start time. LoadScenario separately reads the interfaces and
 * neighbours to simulate from a file named by an environment variable, or supplies one default of
 * each.
 */
#include "SimAir.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <sstream>

namespace simair {

namespace {

// Upper bound on an air file; ReadSmallFile refuses anything longer, so a corrupt or hostile file
// cannot make readers buffer without limit.
constexpr std::size_t kMaxAirFileBytes = 4096;

void Complain(const std::string& what) { std::fprintf(stderr, "simulated wireless: %s\n", what.c_str()); }

std::string ErrnoText() { return std::strerror(errno); }

// Turns control bytes, DEL and '%' itself into %XX with uppercase hex, so a value can never
// contain a newline and break the one-field-per-line format; for example "a\nb" becomes "a%0Ab"
// and "50%" becomes "50%25".
std::string Escape(const std::string& text) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : text) {
    if (c < 0x20 || c == '%' || c == 0x7F) {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 0xF];
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

// Accepts both letter cases, although Escape only produces uppercase.
int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// Inverse of Escape; returns false when a '%' is not followed by two hex digits, for example a
// trailing "%4".
bool Unescape(const std::string& text, std::string& out) {
  out.clear();
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') {
      out += text[i];
      continue;
    }
    // Needs positions i+1 and i+2 to exist: for "%41" i is 0 and the size is 3, so 2 < 3 passes.
    if (i + 2 >= text.size()) return false;
    const int hi = HexDigit(text[i + 1]);
    const int lo = HexDigit(text[i + 2]);
    if (hi < 0 || lo < 0) return false;
    out += static_cast<char>(hi * 16 + lo);
    i += 2;
  }
  return true;
}

// Decimal only, with no sign or blanks; the length cap of 20 digits covers the largest 64-bit
// value, and leading zeros are allowed.
bool ParseUnsigned(const std::string& text, unsigned long long max, unsigned long long& value) {
  if (text.empty() || text.size() > 20) return false;
  value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    const unsigned long long digit = static_cast<unsigned long long>(c - '0');
    // Rejects before multiplying so nothing can wrap: with max 255, "256" reaches value 25 and
    // digit 6, and 25 > (255-6)/10 = 24 fails, while "255" gives 25 > 25, which is false, and
    // passes.
    if (value > (max - digit) / 10) return false;
    value = value * 10 + digit;
  }
  return true;
}

// Creates every prefix that ends before a '/', then the whole path, each with mode 0700;
// directories that already exist are fine. Searching from pos+1 skips a leading '/', so "/a/b"
// tries "/a" and then "/a/b".
bool MakeDirs(const std::string& path) {
  std::string partial;
  std::size_t pos = 0;
  while (pos != std::string::npos) {
    pos = path.find('/', pos + 1);
    partial = path.substr(0, pos);
    if (partial.empty()) continue;
    if (mkdir(partial.c_str(), 0700) != 0 && errno != EEXIST) return false;
  }
  return true;
}

std::string Utf8Of(const std::u16string& text) {
  std::string out;
  Utf16ToUtf8(text, out);
  return out;
}

// An SSID must be non-empty, valid UTF-16, and at most kMaxSsidBytes once encoded as UTF-8; the
// limit is on bytes, not characters.
bool SsidFits(const std::u16string& ssid) {
  std::string bytes;
  return !ssid.empty() && Utf16ToUtf8(ssid, bytes) && bytes.size() <= kMaxSsidBytes;
}

}  // namespace

// Returns false on any unpaired surrogate. A valid pair is combined first: D83D DE00 gives 0x10000
// + (0x3D << 10) + 0x200 = 0x1F600, written as four bytes.
bool Utf16ToUtf8(const std::u16string& in, std::string& out) {
  out.clear();
  for (std::size_t i = 0; i < in.size(); ++i) {
    std::uint32_t cp = in[i];
    if (cp >= 0xD800 && cp <= 0xDBFF) {
      if (i + 1 >= in.size() || in[i + 1] < 0xDC00 || in[i + 1] > 0xDFFF) return false;
      cp = 0x10000 + ((cp - 0xD800) << 10) + (in[i + 1] - 0xDC00);
      ++i;
    } else if (cp >= 0xDC00 && cp <= 0xDFFF) {
      return false;
    }
    if (cp < 0x80) {
      out += static_cast<char>(cp);
    } else if (cp < 0x800) {
      out += static_cast<char>(0xC0 | (cp >> 6));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
      out += static_cast<char>(0xE0 | (cp >> 12));
      out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | (cp >> 18));
      out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
      out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    }
  }
  return true;
}

// Rejects stray continuation bytes, truncated sequences, overlong forms, surrogate code points and
// values above 0x10FFFF. Code points above 0xFFFF are split back into a surrogate pair.
bool Utf8ToUtf16(const std::string& in, std::u16string& out) {
  out.clear();
  std::size_t i = 0;
  while (i < in.size()) {
    const unsigned char c = static_cast<unsigned char>(in[i]);
    std::uint32_t cp;
    std::size_t extra;
    if (c < 0x80) {
      cp = c;
      extra = 0;
    } else if ((c & 0xE0) == 0xC0) {
      cp = c & 0x1F;
      extra = 1;
    } else if ((c & 0xF0) == 0xE0) {
      cp = c & 0x0F;
      extra = 2;
    } else if ((c & 0xF8) == 0xF0) {
      cp = c & 0x07;
      extra = 3;
    } else {
      return false;
    }
    // The last continuation byte sits at i+extra, so it must be inside the string.
    if (i + extra >= in.size()) return false;
    for (std::size_t k = 1; k <= extra; ++k) {
      const unsigned char cc = static_cast<unsigned char>(in[i + k]);
      if ((cc & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (cc & 0x3F);
    }
    // Smallest code point allowed for each sequence length; for example C0 80 decodes to 0 with
    // one extra byte and is refused as overlong.
    static const std::uint32_t kMinimum[] = {0, 0x80, 0x800, 0x10000};
    if (cp < kMinimum[extra] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
    if (cp >= 0x10000) {
      cp -= 0x10000;
      out += static_cast<char16_t>(0xD800 + (cp >> 10));
      out += static_cast<char16_t>(0xDC00 + (cp & 0x3FF));
    } else {
      out += static_cast<char16_t>(cp);
    }
    i += extra + 1;
  }
  return true;
}

bool Scenario::HasInterface(const std::u16string& id) const {
  return std::find(interfaces.begin(), interfaces.end(), id) != interfaces.end();
}

// Any rejected line resets the scenario to empty and returns kErrInvalidData, so callers never see
// half a file.
std::uint32_t LoadScenario(Scenario& scenario) {
  scenario = Scenario{};
  const char* path = std::getenv("KESTRUNE_SIM_WIFI");
  // With no variable set, the scenario holds exactly one default interface and one default
  // neighbour.
  if (path == nullptr || *path == '\0') {
    scenario.interfaces.emplace_back(kDefaultInterface);
    scenario.neighbours.push_back({kDefaultNeighbour, kDefaultNeighbourSecurity, kDefaultNeighbourKey});
    return kOk;
  }
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    Complain(std::string("cannot read the scenario file ") + path + ": " + ErrnoText());
    return kErrFileNotFound;
  }
  std::string line;
  int number = 0;
  auto bad = [&](const std::string& why) {
    Complain(std::string("scenario file ") + path + " line " + std::to_string(number) + ": " + why);
    scenario = Scenario{};
    return kErrInvalidData;
  };
  while (std::getline(in, line)) {
    ++number;
    // Tolerates CRLF files; blank lines and lines starting with '#' are ignored.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty() || line[0] == '#') continue;
    const auto eq = line.find('=');
    if (eq == std::string::npos) return bad("expected name=value");
    // Only the first '=' splits, so a value may itself contain '='.
    const std::string name = line.substr(0, eq);
    const std::string value = line.substr(eq + 1);
    if (name == "interface") {
      std::u16string id;
      if (value.empty() || !Utf8ToUtf16(value, id)) return bad("the interface needs a UTF-8 identity");
      // Interfaces must be unique, while duplicate neighbours are accepted.
      if (scenario.HasInterface(id)) return bad("interface listed twice");
      scenario.interfaces.push_back(id);
    } else if (name == "neighbour") {
      // Splits on the first two ';' only, so the key (the third part) may contain ';', and an
      // empty key is allowed.
      const auto s1 = value.find(';');
      const auto s2 = s1 == std::string::npos ? s1 : value.find(';', s1 + 1);
      if (s2 == std::string::npos) return bad("expected neighbour=<ssid>;<security>;<key>");
      Neighbour n;
      unsigned long long security = 0;
      if (!Utf8ToUtf16(value.substr(0, s1), n.ssid) || !SsidFits(n.ssid))
        return bad("the SSID must be 1 to 32 bytes of UTF-8");
      if (!ParseUnsigned(value.substr(s1 + 1, s2 - s1 - 1), 255, security))
        return bad("the security kind must be 0 to 255");
      n.security = static_cast<std::uint8_t>(security);
      // The key limit is counted in UTF-16 units, not bytes.
      if (!Utf8ToUtf16(value.substr(s2 + 1), n.key) || n.key.size() > kMaxKeyUnits)
        return bad("the key must be UTF-8 of at most 64 characters");
      scenario.neighbours.push_back(n);
    } else {
      return bad("unknown setting '" + name + "'");
    }
  }
  // A read error, as opposed to reaching the end of the file, is reported as file-not-found and
  // also clears the scenario.
  if (in.bad()) {
    Complain(std::string("cannot read the scenario file ") + path);
    scenario = Scenario{};
    return kErrFileNotFound;
  }
  return kOk;
}

// Returns an empty string on any failure, so callers must treat "" as having no air folder.
std::string AirDir() {
  const char* env = std::getenv("KESTRUNE_SIM_AIR");
  std::string dir;
  const bool fromEnv = env != nullptr && *env != '\0';
  if (fromEnv) {
    dir = env;
    while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
    if (!MakeDirs(dir)) {
      Complain("cannot create the air folder " + dir + ": " + ErrnoText());
      return {};
    }
  } else {
    dir = "/tmp/kestrune-air-" + std::to_string(getuid());
    if (mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) {
      Complain("cannot create the air folder " + dir + ": " + ErrnoText());
      return {};
    }
  }
  // In a shared /tmp someone else could have put a link or their own folder there.
  struct stat st {};
  // A folder chosen by the user may be reached through a link, so stat follows it; the default
  // /tmp name uses lstat, so a link there fails the S_ISDIR test.
  const int rc = fromEnv ? stat(dir.c_str(), &st) : lstat(dir.c_str(), &st);
  if (rc != 0 || !S_ISDIR(st.st_mode) || st.st_uid != getuid()) {
    Complain("the air folder " + dir + " is not a folder of this user");
    return {};
  }
  return dir;
}

// A 32-bit FNV-1a hash that mixes in each UTF-16 unit low byte first, then high byte; the same
// identity always gives the same tag, and an empty identity gives the starting value.
std::uint32_t InterfaceTag(const std::u16string& interfaceId) {
  std::uint32_t h = 2166136261u;
  for (char16_t u : interfaceId) {
    h = (h ^ (u & 0xFF)) * 16777619u;
    h = (h ^ (u >> 8)) * 16777619u;
  }
  return h;
}

// The pid and the interface tag make the name unique per process and interface, and
// ListHostedNetworks relies on the "host-" prefix and the ".net" suffix.
std::string HostFilePath(const std::string& airDir, pid_t pid, const std::u16string& interfaceId) {
  char tag[16];
  std::snprintf(tag, sizeof tag, "%08x", InterfaceTag(interfaceId));
  return airDir + "/host-" + std::to_string(pid) + "-" + tag + ".net";
}

// Returns 0 whenever the start time cannot be read; ProcessAlive treats 0 as unknown.
unsigned long long ProcessStartTime(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string text;
  if (!in || !std::getline(in, text)) return 0;
  // The command name may hold blanks and parentheses: fields start after the last ')'.
  const auto close = text.rfind(')');
  if (close == std::string::npos) return 0;
  std::istringstream fields(text.substr(close + 1));
  std::string field;
  // Field 3 is the state; the start time is field 22.
  for (int index = 3; index <= 22; ++index) {
    if (!(fields >> field)) return 0;
  }
  unsigned long long value = 0;
  return ParseUnsigned(field, ~0ull, value) ? value : 0;
}

// A pid alone can be reused, so when a start time was recorded it must match the current one. kill
// failing with anything other than ESRCH, such as EPERM, still counts as alive, and an unreadable
// current start time is also taken as alive.
bool ProcessAlive(pid_t pid, unsigned long long started) {
  if (pid <= 0) return false;
  if (kill(pid, 0) != 0 && errno == ESRCH) return false;
  if (started == 0) return true;
  const unsigned long long now = ProcessStartTime(pid);
  return now == 0 || now == started;
}

namespace {

// Written under a temporary name and renamed into place: a reader sees the
// whole file or none.
bool PublishFile(const std::string& path, const std::string& text) {
  // The pid and a per-process counter keep temporary names from colliding between threads and
  // processes, and O_EXCL makes open fail rather than reuse an existing file.
  static std::atomic<unsigned> sequence{0};
  const auto slash = path.rfind('/');
  // The temporary sits in the same folder as the target so that rename stays within one
  // filesystem.
  const std::string dir = path.substr(0, slash);
  const std::string temp =
      dir + "/.tmp-" + std::to_string(getpid()) + "-" + std::to_string(sequence.fetch_add(1));
  const int fd = open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) {
    Complain("cannot write " + temp + ": " + ErrnoText());
    return false;
  }
  std::size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      Complain("cannot write " + temp + ": " + ErrnoText());
      close(fd);
      unlink(temp.c_str());
      return false;
    }
    done += static_cast<std::size_t>(n);
  }
  // On any failure the temporary is removed and the previous published file, if any, stays as it
  // was.
  if (close(fd) != 0 || rename(temp.c_str(), path.c_str()) != 0) {
    Complain("cannot publish " + path + ": " + ErrnoText());
    unlink(temp.c_str());
    return false;
  }
  return true;
}

std::optional<std::string> ReadSmallFile(const std::string& path) {
  // O_NOFOLLOW makes open fail if the final name is a symbolic link.
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return std::nullopt;
  std::string text;
  char buffer[1024];
  for (;;) {
    const ssize_t n = read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    // A read error ends the loop like end of file, keeping the bytes read so far.
    if (n <= 0) break;
    text.append(buffer, static_cast<std::size_t>(n));
    if (text.size() > kMaxAirFileBytes) break;
  }
  close(fd);
  // Reading stops once the buffer exceeds the limit, so an oversized file yields nothing rather
  // than a truncated prefix.
  if (text.size() > kMaxAirFileBytes) return std::nullopt;
  return text;
}

// Calls take(name, value) for every "name=value" line, the value unescaped;
// false as soon as a value is badly escaped or take refuses one.
bool ForEachField(const std::string& text, const std::function<bool(const std::string&, const std::string&)>& take) {
  std::istringstream lines(text);
  std::string line;
  while (std::getline(lines, line)) {
    const auto eq = line.find('=');
    // Lines without '=' are skipped, and the name part is used as it stands without unescaping.
    if (eq == std::string::npos) continue;
    std::string value;
    if (!Unescape(line.substr(eq + 1), value) || !take(line.substr(0, eq), value)) return false;
  }
  return true;
}

}  // namespace

// Field order does not matter to ReadHostFile; blocked is left out when empty, which reads back as
// empty.
bool WriteHostFile(const HostedNetwork& network) {
  std::string text;
  text += "ssid=" + Escape(Utf8Of(network.ssid)) + "\n";
  text += "key=" + Escape(Utf8Of(network.key)) + "\n";
  text += "security=" + std::to_string(network.security) + "\n";
  text += "pid=" + std::to_string(network.pid) + "\n";
  text += "started=" + std::to_string(network.started) + "\n";
  text += "interface=" + Escape(Utf8Of(network.interfaceId)) + "\n";
  if (!network.blocked.empty()) text += "blocked=" + Escape(network.blocked) + "\n";
  return PublishFile(network.path, text);
}

// ssid, key, security, pid and interface are required. started and blocked are optional, unknown
// names are ignored, and a repeated name overwrites the earlier value.
std::optional<HostedNetwork> ReadHostFile(const std::string& path) {
  const auto contents = ReadSmallFile(path);
  if (!contents) return std::nullopt;
  const std::string& text = *contents;

  HostedNetwork network;
  network.path = path;
  bool haveSsid = false, haveKey = false, haveSecurity = false, havePid = false, haveInterface = false;
  const bool valid = ForEachField(text, [&](const std::string& name, const std::string& value) {
    unsigned long long number = 0;
    if (name == "ssid") {
      if (!Utf8ToUtf16(value, network.ssid) || !SsidFits(network.ssid)) return false;
      haveSsid = true;
    } else if (name == "key") {
      if (!Utf8ToUtf16(value, network.key) || network.key.size() > kMaxKeyUnits) return false;
      haveKey = true;
    } else if (name == "security") {
      if (!ParseUnsigned(value, 255, number)) return false;
      network.security = static_cast<std::uint8_t>(number);
      haveSecurity = true;
    } else if (name == "pid") {
      // Pid 0 is refused because kill(0, 0) would address the whole process group.
      if (!ParseUnsigned(value, 0x7FFFFFFF, number) || number == 0) return false;
      network.pid = static_cast<pid_t>(number);
      havePid = true;
    } else if (name == "started") {
      if (!ParseUnsigned(value, ~0ull, number)) return false;
      network.started = number;
    } else if (name == "interface") {
      if (!Utf8ToUtf16(value, network.interfaceId)) return false;
      haveInterface = true;
    } else if (name == "blocked") {
      network.blocked = value;
    }
    return true;
  });
  if (!valid) return std::nullopt;
  if (!(haveSsid && haveKey && haveSecurity && havePid && haveInterface)) return std::nullopt;
  return network;
}

std::vector<HostedNetwork> ListHostedNetworks(const std::string& airDir) {
  std::vector<std::string> names;
  // If the folder cannot be opened, the result is simply empty.
  if (DIR* dir = opendir(airDir.c_str())) {
    while (const dirent* entry = readdir(dir)) names.emplace_back(entry->d_name);
    closedir(dir);
  }
  // Sorting gives every caller the same order, independent of the directory's internal order.
  std::sort(names.begin(), names.end());
  std::vector<HostedNetwork> live;
  for (const auto& name : names) {
    const std::string path = airDir + "/" + name;
    if (name.rfind(".tmp-", 0) == 0) {
      // A writer that died between create and rename leaves its temporary behind.
      unsigned long long pid = 0;
      // The pid sits between ".tmp-" and the next '-'; no start time is stored, so only kill
      // decides whether the writer is gone.
      const auto dash = name.find('-', 5);
      if (dash != std::string::npos && ParseUnsigned(name.substr(5, dash - 5), 0x7FFFFFFF, pid) &&
          !ProcessAlive(static_cast<pid_t>(pid), 0))
        unlink(path.c_str());
      continue;
    }
    if (name.rfind("host-", 0) != 0 || name.size() < 4 || name.compare(name.size() - 4, 4, ".net") != 0) continue;
    auto network = ReadHostFile(path);
    // Unparseable host files are skipped but left in place, while files of dead hosts are deleted.
    if (!network) continue;
    if (!ProcessAlive(network->pid, network->started)) {
      unlink(path.c_str());
      continue;
    }
    live.push_back(std::move(*network));
  }
  return live;
}

// Re-reads the file so a station can tell whether its host has gone, restarted, or changed its
// SSID or key.
bool HostStillOffers(const std::string& path, const std::u16string& ssid, const std::u16string& key) {
  const auto network = ReadHostFile(path);
  return network && network->ssid == ssid && network->key == key &&
         ProcessAlive(network->pid, network->started);
}

// blocked is a comma-separated list compared by exact match; an empty address never matches, and
// neither does an empty blocked list.
bool HostedNetwork::Blocks(const std::string& hardwareAddress) const {
  std::size_t start = 0;
  while (start <= blocked.size()) {
    // The last entry has no comma after it, so the end of the string stands in; the loop runs once
    // more after a trailing comma and compares an empty entry.
    const std::size_t comma = std::min(blocked.find(',', start), blocked.size());
    if (blocked.compare(start, comma - start, hardwareAddress) == 0 && !hardwareAddress.empty()) return true;
    start = comma + 1;
  }
  return false;
}

std::string StationFilePath(const std::string& airDir, pid_t pid, const std::u16string& interfaceId) {
  char tag[16];
  std::snprintf(tag, sizeof tag, "%08x", InterfaceTag(interfaceId));
  return airDir + "/sta-" + std::to_string(pid) + "-" + tag + ".sta";
}

// host names the host file the station joined, which ListStations matches against.
bool WriteStationFile(const Station& station) {
  std::string text;
  text += "host=" + Escape(station.host) + "\n";
  text += "mac=" + Escape(station.hardwareAddress) + "\n";
  text += "address=" + Escape(station.address) + "\n";
  text += "name=" + Escape(station.hostName) + "\n";
  text += "since=" + std::to_string(station.since) + "\n";
  text += "pid=" + std::to_string(station.pid) + "\n";
  text += "started=" + std::to_string(station.started) + "\n";
  return PublishFile(station.path, text);
}

std::optional<Station> ReadStationFile(const std::string& path) {
  const auto text = ReadSmallFile(path);
  if (!text) return std::nullopt;
  Station station;
  station.path = path;
  // host and mac must be present and non-empty and pid must be present; address, name, since and
  // started are optional.
  bool haveHost = false, haveMac = false, havePid = false;
  const bool valid = ForEachField(*text, [&](const std::string& name, const std::string& value) {
    unsigned long long number = 0;
    if (name == "host") {
      station.host = value;
      haveHost = !value.empty();
    } else if (name == "mac") {
      station.hardwareAddress = value;
      haveMac = !value.empty();
    } else if (name == "address") {
      station.address = value;
    } else if (name == "name") {
      station.hostName = value;
    } else if (name == "since") {
      // since is capped at the largest signed 64-bit value so the cast to long long stays
      // non-negative.
      if (!ParseUnsigned(value, 0x7FFFFFFFFFFFFFFFull, number)) return false;
      station.since = static_cast<long long>(number);
    } else if (name == "pid") {
      if (!ParseUnsigned(value, 0x7FFFFFFF, number) || number == 0) return false;
      station.pid = static_cast<pid_t>(number);
      havePid = true;
    } else if (name == "started") {
      if (!ParseUnsigned(value, ~0ull, number)) return false;
      station.started = number;
    }
    return true;
  });
  if (!valid) return std::nullopt;
  if (!(haveHost && haveMac && havePid)) return std::nullopt;
  return station;
}

std::vector<Station> ListStations(const std::string& airDir, const std::string& hostFileName) {
  std::vector<std::string> names;
  if (DIR* dir = opendir(airDir.c_str())) {
    while (const dirent* entry = readdir(dir)) names.emplace_back(entry->d_name);
    closedir(dir);
  }
  std::sort(names.begin(), names.end());
  std::vector<Station> live;
  for (const auto& name : names) {
    if (name.rfind("sta-", 0) != 0 || name.size() < 4 || name.compare(name.size() - 4, 4, ".sta") != 0) continue;
    const std::string path = airDir + "/" + name;
    auto station = ReadStationFile(path);
    if (!station) continue;
    // Dead stations are deleted whatever host they belong to, so any listing tidies the whole
    // folder.
    if (!ProcessAlive(station->pid, station->started)) {
      unlink(path.c_str());
      continue;
    }
    if (station->host == hostFileName) live.push_back(std::move(*station));
  }
  return live;
}

// Deterministic: the same interface and pid always give the same address string, which begins with
// the fixed octets 02 and 4b followed by the four bytes of the mixed hash.
std::string StationHardwareAddress(const std::u16string& interfaceId, pid_t pid) {
  std::uint32_t h = InterfaceTag(interfaceId);
  h = (h ^ static_cast<std::uint32_t>(pid)) * 16777619u;
  h ^= h >> 15;
  char text[kMaxSsidBytes];
  std::snprintf(text, sizeof text, "02:%02x:%02x:%02x:%02x:%02x", 0x4b, (h >> 24) & 0xFF, (h >> 16) & 0xFF,
                (h >> 8) & 0xFF, h & 0xFF);
  return text;
}

}  // namespace simair
