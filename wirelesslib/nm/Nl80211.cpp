/*
 * Talks to the kernel's nl80211 over generic netlink, and over rtnetlink for one hardware address
 * change. Most public calls build a fresh Nl80211, which is a socket plus the family id looked up
 * by name. They send a Request, assembled as bytes of nlmsghdr, genlmsghdr and attributes, and
 * read the answers with Converse, which passes each message's attribute block to a callback until
 * the kernel ends the exchange. ForEachAttr walks attributes, and the readers nest it to reach
 * bands, frequencies, interface combinations and station info. Radio queries first find the radio
 * behind a network interface, then dump only that radio; pure helpers choose channels, form
 * virtual access point names and convert hardware addresses.
 */
#include "wirelesslib/nm/Nl80211.h"

#include <linux/genetlink.h>
#include <linux/netlink.h>
#include <linux/nl80211.h>
#include <linux/rtnetlink.h>
#include <net/if.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>
#include <utility>

namespace kestrune::wireless {

namespace {

// Owns one bound netlink socket for the lifetime of the object; Ok is false when socket or bind
// failed.
class Socket {
 public:
  explicit Socket(int protocol = NETLINK_GENERIC) : fd_(::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, protocol)) {
    if (fd_ < 0) return;
    // The kernel answers at once; a silent one must not hold the caller.
    timeval tv{2, 0};
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    sockaddr_nl local{};
    local.nl_family = AF_NETLINK;
    // nl_pid is 0, so the kernel picks the socket's port id.
    if (::bind(fd_, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) {
      ::close(fd_);
      fd_ = -1;
    }
  }
  ~Socket() {
    if (fd_ >= 0) ::close(fd_);
  }
  Socket(const Socket&) = delete;
  Socket& operator=(const Socket&) = delete;
  bool Ok() const { return fd_ >= 0; }
  int Fd() const { return fd_; }

 private:
  int fd_;
};

// One generic netlink request under construction.
class Request {
 public:
  // Every request uses sequence 1; the replies are read in order right after each send rather than
  // matched by sequence.
  Request(std::uint16_t family, std::uint8_t command, std::uint16_t flags) {
    // resize zero-fills the headers, so nlmsg_pid and the reserved genl field are 0. nlmsg_len is
    // filled in by Send once all attributes have been added.
    buffer_.resize(NLMSG_HDRLEN + GENL_HDRLEN);
    auto* h = reinterpret_cast<nlmsghdr*>(buffer_.data());
    h->nlmsg_type = family;
    h->nlmsg_flags = static_cast<std::uint16_t>(NLM_F_REQUEST | flags);
    h->nlmsg_seq = 1;
    auto* g = reinterpret_cast<genlmsghdr*>(buffer_.data() + NLMSG_HDRLEN);
    g->cmd = command;
    g->version = 1;
  }
  // Each attribute takes its header plus its payload padded to 4 bytes, while nla_len keeps the
  // unpadded length. Example: the 8 bytes of "nl80211" with its NUL give nla_len 12 and take 12
  // bytes; a 6-byte MAC gives nla_len 10 and takes 12. A size of 0 adds a header-only flag
  // attribute.
  void Add(std::uint16_t type, const void* data, std::size_t size) {
    const std::size_t at = buffer_.size();
    buffer_.resize(at + NLA_ALIGN(NLA_HDRLEN + size));
    auto* a = reinterpret_cast<nlattr*>(buffer_.data() + at);
    a->nla_type = type;
    a->nla_len = static_cast<std::uint16_t>(NLA_HDRLEN + size);
    if (size != 0) std::memcpy(buffer_.data() + at + NLA_HDRLEN, data, size);
  }
  // Writes the final length into the header, then sends to the kernel at port 0; true only when
  // the whole buffer was sent.
  bool Send(const Socket& s) {
    reinterpret_cast<nlmsghdr*>(buffer_.data())->nlmsg_len = static_cast<std::uint32_t>(buffer_.size());
    sockaddr_nl kernel{};
    kernel.nl_family = AF_NETLINK;
    return ::sendto(s.Fd(), buffer_.data(), buffer_.size(), 0, reinterpret_cast<sockaddr*>(&kernel), sizeof kernel) ==
           static_cast<ssize_t>(buffer_.size());
  }

 private:
  std::vector<char> buffer_;
};

// Walks the attributes in [data, data + size).
template <typename F>
void ForEachAttr(const char* data, std::size_t size, F&& f) {
  // Calls f with each attribute's type (flag bits above NLA_TYPE_MASK removed), its payload and
  // the payload length. The walk stops at the first attribute whose length is below a header or
  // beyond what remains. The min allows a last attribute that has no padding.
  while (size >= NLA_HDRLEN) {
    const auto* a = reinterpret_cast<const nlattr*>(data);
    if (a->nla_len < NLA_HDRLEN || a->nla_len > size) return;
    f(static_cast<std::uint16_t>(a->nla_type & NLA_TYPE_MASK), data + NLA_HDRLEN, a->nla_len - NLA_HDRLEN);
    const std::size_t step = std::min<std::size_t>(NLA_ALIGN(a->nla_len), size);
    data += step;
    size -= step;
  }
}

// Reads a native-endian value from data that may be unaligned; a payload shorter than 4 bytes
// reads as 0.
std::uint32_t U32(const char* data, std::size_t size) {
  std::uint32_t v = 0;
  if (size >= sizeof v) std::memcpy(&v, data, sizeof v);
  return v;
}

// Reads replies until the kernel says done; f gets each message's attributes.
// Returns 0 or the kernel's negative errno.
template <typename F>
int Converse(const Socket& s, F&& f) {
  // A recv timeout, from the socket's 2-second SO_RCVTIMEO, becomes -ETIMEDOUT, and a zero-length
  // read becomes -EIO. An ack is an NLMSG_ERROR carrying 0, so an acknowledged request returns 0.
  // A reply without NLM_F_MULTI ends the exchange right after its callback, while a dump goes on
  // through further recv calls until NLMSG_DONE.
  std::vector<char> buffer(64 * 1024);
  for (;;) {
    const ssize_t n = ::recv(s.Fd(), buffer.data(), buffer.size(), 0);
    if (n < 0) return errno == EAGAIN || errno == EWOULDBLOCK ? -ETIMEDOUT : -errno;
    if (n == 0) return -EIO;
    std::size_t left = static_cast<std::size_t>(n);
    for (auto* h = reinterpret_cast<nlmsghdr*>(buffer.data()); NLMSG_OK(h, left); h = NLMSG_NEXT(h, left)) {
      if (h->nlmsg_type == NLMSG_DONE) return 0;
      if (h->nlmsg_type == NLMSG_ERROR) {
        if (h->nlmsg_len < NLMSG_LENGTH(sizeof(nlmsgerr))) return -EIO;
        const auto* e = static_cast<const nlmsgerr*>(NLMSG_DATA(h));
        // A positive error code is negated, so callers always see either 0 or a negative errno.
        return e->error > 0 ? -e->error : e->error;
      }
      // Messages too short for a genl header are skipped rather than treated as errors.
      if (h->nlmsg_len < NLMSG_HDRLEN + GENL_HDRLEN) continue;
      const char* attrs = static_cast<const char*>(NLMSG_DATA(h)) + GENL_HDRLEN;
      f(attrs, h->nlmsg_len - NLMSG_HDRLEN - GENL_HDRLEN);
      if ((h->nlmsg_flags & NLM_F_MULTI) == 0) return 0;
    }
  }
}

// Converse for callers that only need to know whether it succeeded.
template <typename F>
bool ReadReplies(const Socket& s, F&& f) {
  return Converse(s, std::forward<F>(f)) == 0;
}

// Asks the generic netlink controller for the family named "nl80211", sending the name with its
// NUL. Returns 0 when the send fails or no id comes back; callers across this file read 0 as "no
// nl80211".
std::uint16_t Nl80211Family(const Socket& s) {
  Request r(GENL_ID_CTRL, CTRL_CMD_GETFAMILY, 0);
  static const char kName[] = "nl80211";
  r.Add(CTRL_ATTR_FAMILY_NAME, kName, sizeof kName);
  if (!r.Send(s)) return 0;
  std::uint16_t id = 0;
  ReadReplies(s, [&](const char* data, std::size_t size) {
    ForEachAttr(data, size, [&](std::uint16_t type, const char* v, std::size_t n) {
      if (type == CTRL_ATTR_FAMILY_ID && n >= 2) std::memcpy(&id, v, 2);
    });
  });
  return id;
}

// Stops at the first NUL within size, or at size when there is none.
std::string Text(const char* data, std::size_t size) { return std::string(data, ::strnlen(data, size)); }

// The bits of a nested set of flags whose attribute types are interface types.
std::uint32_t TypeBits(const char* data, std::size_t size) {
  std::uint32_t bits = 0;
  ForEachAttr(data, size, [&](std::uint16_t type, const char*, std::size_t) {
    if (type < 32) bits |= 1u << type;
  });
  return bits;
}

// Each nested entry is one combination: its interface maximum, its channel count and its limits,
// where each limit is a maximum count over a set of interface types. An attribute that is missing
// leaves the matching field as default-constructed.
std::vector<IfaceCombination> Combinations(const char* data, std::size_t size) {
  std::vector<IfaceCombination> out;
  ForEachAttr(data, size, [&](std::uint16_t, const char* comb, std::size_t combSize) {
    IfaceCombination c;
    ForEachAttr(comb, combSize, [&](std::uint16_t type, const char* v, std::size_t n) {
      if (type == NL80211_IFACE_COMB_MAXNUM) c.maxInterfaces = U32(v, n);
      if (type == NL80211_IFACE_COMB_NUM_CHANNELS) c.channels = U32(v, n);
      if (type != NL80211_IFACE_COMB_LIMITS) return;
      ForEachAttr(v, n, [&](std::uint16_t, const char* limit, std::size_t limitSize) {
        IfaceLimit l;
        ForEachAttr(limit, limitSize, [&](std::uint16_t t, const char* lv, std::size_t ln) {
          if (t == NL80211_IFACE_LIMIT_MAX) l.max = U32(lv, ln);
          if (t == NL80211_IFACE_LIMIT_TYPES) l.types = TypeBits(lv, ln);
        });
        c.limits.push_back(l);
      });
    });
    out.push_back(std::move(c));
  });
  return out;
}

// One wireless interface as nl80211 sees it.
struct InterfaceInfo {
  std::uint32_t ifindex = 0;
  std::uint32_t wiphy = 0;
  // Kept apart from wiphy because radio index 0 is a real value.
  bool hasWiphy = false;
  std::uint32_t frequency = 0;
  std::optional<std::uint32_t> type;  // NL80211_IFTYPE_*
  std::string name;
  unsigned char mac[6] = {};
  // Set only when the MAC attribute held at least 6 bytes.
  bool hasMac = false;
};

// Later attributes of the same type overwrite earlier ones; a short payload for IFINDEX or
// WIPHY_FREQ reads as 0 through U32.
InterfaceInfo ParseInterface(const char* data, std::size_t size) {
  InterfaceInfo info;
  ForEachAttr(data, size, [&](std::uint16_t type, const char* v, std::size_t n) {
    if (type == NL80211_ATTR_IFINDEX) info.ifindex = U32(v, n);
    if (type == NL80211_ATTR_WIPHY && n >= 4) {
      info.wiphy = U32(v, n);
      info.hasWiphy = true;
    }
    if (type == NL80211_ATTR_WIPHY_FREQ) info.frequency = U32(v, n);
    if (type == NL80211_ATTR_IFTYPE && n >= 4) info.type = U32(v, n);
    if (type == NL80211_ATTR_IFNAME) info.name = Text(v, n);
    if (type == NL80211_ATTR_MAC && n >= 6) {
      std::memcpy(info.mac, v, 6);
      info.hasMac = true;
    }
  });
  return info;
}

// The interface with this index, or the kernel's negative errno.
int QueryInterface(const Socket& s, std::uint16_t family, std::uint32_t ifindex, InterfaceInfo* info) {
  // A single request without NLM_F_DUMP: Converse returns after the one reply. The result is
  // -ENODEV when no reply came or the reply named no radio.
  Request r(family, NL80211_CMD_GET_INTERFACE, 0);
  r.Add(NL80211_ATTR_IFINDEX, &ifindex, sizeof ifindex);
  if (!r.Send(s)) return -errno;
  bool seen = false;
  const int rc = Converse(s, [&](const char* data, std::size_t size) {
    *info = ParseInterface(data, size);
    seen = true;
  });
  if (rc != 0) return rc;
  return seen && info->hasWiphy ? 0 : -ENODEV;
}

// An nl80211 socket ready for requests; family 0 when the kernel has no nl80211.
struct Nl80211 {
  // Each Nl80211 opens its own socket and looks the family up again.
  Socket socket;
  std::uint16_t family = 0;
  Nl80211() {
    if (socket.Ok()) family = Nl80211Family(socket);
  }
};

// Sets a network interface's hardware address over rtnetlink; 0 or -errno.
int SetLinkAddress(std::uint32_t ifindex, const unsigned char* mac) {
  // Builds RTM_NEWLINK by hand with a single IFLA_ADDRESS attribute and asks for an ack, so
  // Converse returns 0 or the kernel's error.
  Socket s(NETLINK_ROUTE);
  if (!s.Ok()) return -EIO;
  // Sized for the header, one ifinfomsg and one 6-byte attribute; the zero fill leaves ifi_flags
  // and ifi_change at 0.
  std::vector<char> m(NLMSG_SPACE(sizeof(ifinfomsg)) + RTA_SPACE(6));
  auto* h = reinterpret_cast<nlmsghdr*>(m.data());
  h->nlmsg_len = static_cast<std::uint32_t>(m.size());
  h->nlmsg_type = RTM_NEWLINK;
  h->nlmsg_flags = NLM_F_REQUEST | NLM_F_ACK;
  h->nlmsg_seq = 1;
  auto* info = static_cast<ifinfomsg*>(NLMSG_DATA(h));
  info->ifi_family = AF_UNSPEC;
  info->ifi_index = static_cast<int>(ifindex);
  auto* a = reinterpret_cast<rtattr*>(m.data() + NLMSG_SPACE(sizeof(ifinfomsg)));
  a->rta_type = IFLA_ADDRESS;
  a->rta_len = RTA_LENGTH(6);
  std::memcpy(RTA_DATA(a), mac, 6);
  sockaddr_nl kernel{};
  kernel.nl_family = AF_NETLINK;
  if (::sendto(s.Fd(), m.data(), m.size(), 0, reinterpret_cast<sockaddr*>(&kernel), sizeof kernel) !=
      static_cast<ssize_t>(m.size()))
    return -errno;
  return Converse(s, [](const char*, std::size_t) {});
}

// The index of iface, once nl can speak of it; 0 or -errno.
int Reach(const Nl80211& nl, const std::string& iface, std::uint32_t* ifindex) {
  *ifindex = ::if_nametoindex(iface.c_str());
  // ifindex is written even when this fails. The checks run in order: the name is known, the
  // socket is open, the family was found.
  if (*ifindex == 0) return -ENODEV;
  if (!nl.socket.Ok()) return -EIO;
  return nl.family == 0 ? -EOPNOTSUPP : 0;
}

// NLM_F_ACK makes the kernel confirm success with an error message carrying 0, which Converse
// returns.
int DeleteInterface(Nl80211& nl, std::uint32_t ifindex) {
  Request r(nl.family, NL80211_CMD_DEL_INTERFACE, NLM_F_ACK);
  r.Add(NL80211_ATTR_IFINDEX, &ifindex, sizeof ifindex);
  if (!r.Send(nl.socket)) return -errno;
  return Converse(nl.socket, [](const char*, std::size_t) {});
}

// The radio behind a wireless interface; nullopt for any other interface.
std::optional<std::uint32_t> WiphyOf(Nl80211& nl, const std::string& iface) {
  // An unknown name, a missing family, a query error or a reply without a radio all give nullopt.
  const std::uint32_t ifindex = ::if_nametoindex(iface.c_str());
  if (ifindex == 0 || nl.family == 0) return std::nullopt;
  InterfaceInfo info;
  if (QueryInterface(nl.socket, nl.family, ifindex, &info) != 0) return std::nullopt;
  return info.wiphy;
}

// Dumps what the kernel tells of one radio, in its split form; f gets the
// attributes of each message about that radio. The kernel's own filter is
// asked for, but a message about another radio is never taken for ours.
template <typename F>
bool DumpWiphy(Nl80211& nl, std::uint32_t wiphy, F&& f) {
  // SPLIT_WIPHY_DUMP is a flag attribute without payload that lets one radio's description span
  // many messages. Returns false on a failed send, a kernel error, or when no message was about
  // this radio.
  Request r(nl.family, NL80211_CMD_GET_WIPHY, NLM_F_DUMP);
  r.Add(NL80211_ATTR_WIPHY, &wiphy, sizeof wiphy);
  r.Add(NL80211_ATTR_SPLIT_WIPHY_DUMP, nullptr, 0);
  if (!r.Send(nl.socket)) return false;
  bool seen = false;
  const int rc = Converse(nl.socket, [&](const char* data, std::size_t size) {
    std::optional<std::uint32_t> about;
    ForEachAttr(data, size, [&](std::uint16_t type, const char* v, std::size_t n) {
      if (type == NL80211_ATTR_WIPHY && n >= 4) about = U32(v, n);
    });
    if (about != wiphy) return;
    seen = true;
    f(data, size);
  });
  return rc == 0 && seen;
}

}  // namespace

std::optional<std::vector<RadioChannel>> ReadRadioChannels(const std::string& iface) {
  // Filtered by a network interface that is no radio's, the kernel's dump
  // would answer for every radio there is: the radio is pinned first.
  Nl80211 nl;
  // Walks bands, then frequencies, then each frequency's attributes. A channel is kept only with a
  // nonzero frequency, and its flags are set only when their attributes are present. The map puts
  // the output in ascending frequency order. The result is nullopt when there is no radio, the
  // dump fails or no channel was found.
  const auto wiphy = WiphyOf(nl, iface);
  if (!wiphy) return std::nullopt;
  // A split dump may name a frequency in more than one message: the last word counts.
  std::map<std::uint32_t, RadioChannel> byFrequency;
  const bool done = DumpWiphy(nl, *wiphy, [&](const char* data, std::size_t size) {
    ForEachAttr(data, size, [&](std::uint16_t type, const char* bands, std::size_t bandsSize) {
      if (type != NL80211_ATTR_WIPHY_BANDS) return;
      ForEachAttr(bands, bandsSize, [&](std::uint16_t, const char* band, std::size_t bandSize) {
        ForEachAttr(band, bandSize, [&](std::uint16_t bandAttr, const char* freqs, std::size_t freqsSize) {
          if (bandAttr != NL80211_BAND_ATTR_FREQS) return;
          ForEachAttr(freqs, freqsSize, [&](std::uint16_t, const char* freq, std::size_t freqSize) {
            RadioChannel c;
            ForEachAttr(freq, freqSize, [&](std::uint16_t f, const char* v, std::size_t n) {
              if (f == NL80211_FREQUENCY_ATTR_FREQ) c.frequency = U32(v, n);
              if (f == NL80211_FREQUENCY_ATTR_DISABLED) c.disabled = true;
              if (f == NL80211_FREQUENCY_ATTR_NO_IR) c.noInitiate = true;
            });
            // A frequency seen again replaces the earlier entry.
            if (c.frequency != 0) byFrequency[c.frequency] = c;
          });
        });
      });
    });
  });
  if (!done || byFrequency.empty()) return std::nullopt;
  std::vector<RadioChannel> out;
  for (const auto& [frequency, channel] : byFrequency) out.push_back(channel);
  return out;
}

// Examples: 2412 gives 1, 2437 gives 6, 2472 gives 13, 2484 gives 14, 5180 gives 36 and 5825 gives
// 165. Anything outside these ranges, including every frequency above 5885, gives 0, which
// ChooseStartChannel treats as not allowed.
std::uint32_t ChannelOf(std::uint32_t frequency) {
  if (frequency == 2484) return 14;
  if (frequency >= 2412 && frequency <= 2472) return (frequency - 2407) / 5;
  if (frequency >= 5160 && frequency <= 5885) return (frequency - 5000) / 5;
  return 0;
}

// Prefers 2412, 2437 and 2462 in that order, which are channels 1, 6 and 11. Next comes the first
// allowed 2.4 GHz channel below 2484 in list order, and after that the first allowed channel above
// 5000 MHz, with band "a". Example: with 2412 disabled and 2437 allowed, the result is {"bg", 6}.
// nullopt when nothing is allowed.
std::optional<StartChannel> ChooseStartChannel(const std::vector<RadioChannel>& channels) {
  auto allowed = [](const RadioChannel& c) { return !c.disabled && !c.noInitiate && ChannelOf(c.frequency) != 0; };
  auto find = [&](std::uint32_t frequency) {
    return std::find_if(channels.begin(), channels.end(),
                        [&](const RadioChannel& c) { return c.frequency == frequency && allowed(c); });
  };
  for (const std::uint32_t f : {2412u, 2437u, 2462u})
    if (find(f) != channels.end()) return StartChannel{"bg", ChannelOf(f)};
  const RadioChannel* five = nullptr;
  for (const auto& c : channels) {
    if (!allowed(c)) continue;
    // Channel 14 is for 802.11b only, where it is allowed at all.
    if (c.frequency < 2484) return StartChannel{"bg", ChannelOf(c.frequency)};
    // Keeps only the first 5 GHz candidate; it is used only if no allowed channel below 2484
    // appears anywhere in the list.
    if (c.frequency > 5000 && five == nullptr) five = &c;
  }
  if (five != nullptr) return StartChannel{"a", ChannelOf(five->frequency)};
  return std::nullopt;
}

// SUPPORTED_IFTYPES and INTERFACE_COMBINATIONS may come in different messages, and each is taken
// when its message arrives. nullopt when the radio is unknown or the dump fails; attributes that
// never come leave the fields of RadioModes as default-constructed.
std::optional<RadioModes> ReadRadioModes(const std::string& iface) {
  Nl80211 nl;
  const auto wiphy = WiphyOf(nl, iface);
  if (!wiphy) return std::nullopt;
  RadioModes modes;
  modes.wiphy = *wiphy;
  // The parts of a split dump come in messages of their own.
  const bool done = DumpWiphy(nl, *wiphy, [&](const char* data, std::size_t size) {
    ForEachAttr(data, size, [&](std::uint16_t type, const char* v, std::size_t n) {
      if (type == NL80211_ATTR_SUPPORTED_IFTYPES) modes.supportedTypes = TypeBits(v, n);
      if (type == NL80211_ATTR_INTERFACE_COMBINATIONS) modes.combinations = Combinations(v, n);
    });
  });
  if (!done) return std::nullopt;
  return modes;
}

// True when the radio supports AP and some combination allows at least two interfaces on at least
// one channel, names both station and AP in its limits, and has no limit that one station plus one
// AP would exceed. Example: the limits {max 1, station} and {max 1, AP} fit. A single {max 1,
// station|AP} needs 2 and fails, while {max 2, station|AP} fits.
bool AllowsApBesideStation(const RadioModes& modes) {
  constexpr std::uint32_t kStation = 1u << NL80211_IFTYPE_STATION;
  constexpr std::uint32_t kAp = 1u << NL80211_IFTYPE_AP;
  if ((modes.supportedTypes & kAp) == 0) return false;
  for (const auto& c : modes.combinations) {
    if (c.maxInterfaces < 2 || c.channels < 1) continue;
    // The kernel counts an interface against every limit naming its type.
    bool fits = true;
    bool stationNamed = false;
    bool apNamed = false;
    for (const auto& l : c.limits) {
      std::uint32_t need = 0;
      if (l.types & kStation) {
        ++need;
        stationNamed = true;
      }
      if (l.types & kAp) {
        ++need;
        apNamed = true;
      }
      if (need > l.max) fits = false;
    }
    if (fits && stationNamed && apNamed) return true;
  }
  return false;
}

// IFNAMSIZ leaves 15 characters. Example: "wlan0" gives "wlan0-ap". A 14-character name is cut to
// 12 characters before "-ap" is added, so two long names that share their first 12 characters give
// the same result.
std::string VirtualApName(const std::string& station) {
  constexpr std::size_t kMaxName = IFNAMSIZ - 1;
  static const std::string kSuffix = "-ap";
  if (station.size() + kSuffix.size() <= kMaxName) return station + kSuffix;
  return station.substr(0, kMaxName - kSuffix.size()) + kSuffix;
}

// Accepts 1 to 15 characters drawn from letters, digits, '_', '.' and '-', so '/', ':' and
// whitespace are all refused.
bool IsInterfaceName(std::string_view name) {
  if (name.empty() || name.size() > IFNAMSIZ - 1) return false;
  return std::all_of(name.begin(), name.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '.' ||
           c == '-';
  });
}

// Requires at least one character before "-ap", so "-ap" on its own is refused.
bool IsVirtualApName(const std::string& name) {
  if (name.size() < 4 || !IsInterfaceName(name)) return false;
  return name.compare(name.size() - 3, 3, "-ap") == 0;
}

// 0 for an unknown interface, a missing nl80211, a failed query, or a reply without WIPHY_FREQ.
std::uint32_t InterfaceFrequency(const std::string& iface) {
  const std::uint32_t ifindex = ::if_nametoindex(iface.c_str());
  if (ifindex == 0) return 0;
  Nl80211 nl;
  if (nl.family == 0) return 0;
  InterfaceInfo info;
  if (QueryInterface(nl.socket, nl.family, ifindex, &info) != 0) return 0;
  return info.frequency;
}

// Finds this interface's radio, then dumps all interfaces and keeps the other named ones on that
// radio, each name once. Any failure, including a dump error after partial results, gives an empty
// list.
std::vector<std::string> SiblingInterfaces(const std::string& iface) {
  const std::uint32_t ifindex = ::if_nametoindex(iface.c_str());
  if (ifindex == 0) return {};
  Nl80211 nl;
  if (nl.family == 0) return {};
  InterfaceInfo self;
  if (QueryInterface(nl.socket, nl.family, ifindex, &self) != 0) return {};
  Request r(nl.family, NL80211_CMD_GET_INTERFACE, NLM_F_DUMP);
  if (!r.Send(nl.socket)) return {};
  std::vector<std::string> out;
  const int rc = Converse(nl.socket, [&](const char* data, std::size_t size) {
    const InterfaceInfo other = ParseInterface(data, size);
    // A radio's P2P device has no network interface: nothing a name can stand for.
    if (!other.hasWiphy || other.wiphy != self.wiphy || other.ifindex == 0 || other.ifindex == ifindex ||
        other.name.empty())
      return;
    if (std::find(out.begin(), out.end(), other.name) == out.end()) out.push_back(other.name);
  });
  if (rc != 0) return {};
  return out;
}

// Dumps the stations of one interface and keeps a message only when its IFINDEX matches and it
// carries a MAC. connectedSeconds keeps its default when CONNECTED_TIME is missing. nullopt means
// the read failed, while an empty list means no stations are connected.
std::optional<std::vector<StationInfo>> ReadStations(const std::string& iface) {
  Nl80211 nl;
  std::uint32_t ifindex = 0;
  if (Reach(nl, iface, &ifindex) != 0) return std::nullopt;
  Request r(nl.family, NL80211_CMD_GET_STATION, NLM_F_DUMP);
  r.Add(NL80211_ATTR_IFINDEX, &ifindex, sizeof ifindex);
  if (!r.Send(nl.socket)) return std::nullopt;
  std::vector<StationInfo> out;
  const int rc = Converse(nl.socket, [&](const char* data, std::size_t size) {
    StationInfo station;
    std::uint32_t about = 0;
    ForEachAttr(data, size, [&](std::uint16_t type, const char* v, std::size_t n) {
      if (type == NL80211_ATTR_IFINDEX) about = U32(v, n);
      if (type == NL80211_ATTR_MAC && n >= 6) station.mac = HardwareAddressText(reinterpret_cast<const unsigned char*>(v));
      if (type == NL80211_ATTR_STA_INFO)
        ForEachAttr(v, n, [&](std::uint16_t t, const char* iv, std::size_t in) {
          if (t == NL80211_STA_INFO_CONNECTED_TIME) station.connectedSeconds = U32(iv, in);
        });
    });
    if (about == ifindex && !station.mac.empty()) out.push_back(std::move(station));
  });
  if (rc != 0) return std::nullopt;
  return out;
}

// Asks the controller about nl80211 once more, this time reading its multicast groups, and
// subscribes a new nonblocking socket to the MLME group, whose station events DrainStationEvents
// picks out. The socket used for the lookup closes on return, and the caller owns the descriptor
// returned. -EOPNOTSUPP when no group of that name is listed.
int OpenStationEvents() {
  Nl80211 nl;
  if (!nl.socket.Ok()) return -EIO;
  if (nl.family == 0) return -EOPNOTSUPP;
  Request r(GENL_ID_CTRL, CTRL_CMD_GETFAMILY, 0);
  static const char kName[] = "nl80211";
  r.Add(CTRL_ATTR_FAMILY_NAME, kName, sizeof kName);
  if (!r.Send(nl.socket)) return -errno;
  std::uint32_t group = 0;
  ReadReplies(nl.socket, [&](const char* data, std::size_t size) {
    ForEachAttr(data, size, [&](std::uint16_t type, const char* v, std::size_t n) {
      if (type != CTRL_ATTR_MCAST_GROUPS) return;
      ForEachAttr(v, n, [&](std::uint16_t, const char* g, std::size_t gn) {
        std::string name;
        std::uint32_t id = 0;
        ForEachAttr(g, gn, [&](std::uint16_t t, const char* gv, std::size_t gvn) {
          if (t == CTRL_ATTR_MCAST_GRP_NAME) name = Text(gv, gvn);
          if (t == CTRL_ATTR_MCAST_GRP_ID) id = U32(gv, gvn);
        });
        if (name == NL80211_MULTICAST_GROUP_MLME) group = id;
      });
    });
  });
  if (group == 0) return -EOPNOTSUPP;
  const int fd = ::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC | SOCK_NONBLOCK, NETLINK_GENERIC);
  if (fd < 0) return -errno;
  sockaddr_nl local{};
  local.nl_family = AF_NETLINK;
  // The socket is bound first, and the membership is then added to it; if either step fails, the
  // saved errno is returned.
  if (::bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0 ||
      ::setsockopt(fd, SOL_NETLINK, NETLINK_ADD_MEMBERSHIP, &group, sizeof group) != 0) {
    const int e = errno;
    ::close(fd);
    return -e;
  }
  return fd;
}

// Creates an AP-type interface called name on the station's radio, with a MAC derived from the
// station's. Returns 0 or a negative errno, and -EADDRNOTAVAIL when the station's MAC is unknown.
int AddVirtualAp(const std::string& station, const std::string& name) {
  // Only names of our own form, so that nothing else is ever made under them.
  if (!IsVirtualApName(name)) return -EINVAL;
  Nl80211 nl;
  std::uint32_t ifindex = 0;
  if (const int rc = Reach(nl, station, &ifindex); rc != 0) return rc;
  InterfaceInfo info;
  if (const int rc = QueryInterface(nl.socket, nl.family, ifindex, &info); rc != 0) return rc;
  if (!info.hasMac) return -EADDRNOTAVAIL;
  // Locally administered, and apart from the station's even where that one is too.
  unsigned char mac[6];
  std::memcpy(mac, info.mac, sizeof mac);
  // Sets the locally administered bit and clears the multicast bit of the first byte, then flips
  // the lowest bit of the last byte. Example: 00:11:22:33:44:55 becomes 02:11:22:33:44:54.
  mac[0] = static_cast<unsigned char>((mac[0] | 0x02) & ~0x01);
  mac[5] ^= 0x01;
  Request r(nl.family, NL80211_CMD_NEW_INTERFACE, NLM_F_ACK);
  r.Add(NL80211_ATTR_WIPHY, &info.wiphy, sizeof info.wiphy);
  // The name is sent with its NUL terminator.
  r.Add(NL80211_ATTR_IFNAME, name.c_str(), name.size() + 1);
  const std::uint32_t type = NL80211_IFTYPE_AP;
  r.Add(NL80211_ATTR_IFTYPE, &type, sizeof type);
  r.Add(NL80211_ATTR_MAC, mac, sizeof mac);
  if (!r.Send(nl.socket)) return -errno;
  InterfaceInfo made;
  // made receives the kernel's description of the new interface; an error returns before any
  // address check.
  if (const int rc = Converse(nl.socket, [&](const char* data, std::size_t size) { made = ParseInterface(data, size); });
      rc != 0)
    return rc;
  // Only drivers that let the kernel choose addresses take the one asked for;
  // the interface is still down, so it may be given it now.
  if (made.ifindex != 0 && made.hasMac && std::memcmp(made.mac, mac, sizeof mac) != 0) {
    // If setting the address fails, the interface is deleted only when it ended up with the
    // station's exact address. Any other address the driver chose is kept, and 0 is returned.
    const int rc = SetLinkAddress(made.ifindex, mac);
    // The station's own address twice on one radio is no interface to keep.
    if (rc != 0 && std::memcmp(made.mac, info.mac, sizeof mac) == 0) {
      DeleteInterface(nl, made.ifindex);
      return rc;
    }
  }
  return 0;
}

int RemoveVirtualAp(const std::string& name) {
  // Only names ending in "-ap" are accepted, so this removes nothing named in any other form.
  if (!IsVirtualApName(name)) return -EINVAL;
  Nl80211 nl;
  std::uint32_t ifindex = 0;
  if (const int rc = Reach(nl, name, &ifindex); rc != 0) return rc;
  return DeleteInterface(nl, ifindex);
}

// Lower case and colon-separated; v must point at 6 bytes. The 17 characters plus NUL fill text
// exactly.
std::string HardwareAddressText(const unsigned char* v) {
  char text[18];
  std::snprintf(text, sizeof text, "%02x:%02x:%02x:%02x:%02x:%02x", v[0], v[1], v[2], v[3], v[4], v[5]);
  return text;
}

// Accepts exactly the form xx:xx:xx:xx:xx:xx with hex digits in either case. Positions 2, 5, 8, 11
// and 14 must hold ':', and the two digits before each build one byte, for example "0A" gives 10.
std::optional<std::array<unsigned char, 6>> ParseHardwareAddress(std::string_view text) {
  if (text.size() != 17) return std::nullopt;
  std::array<unsigned char, 6> mac{};
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (i % 3 == 2) {
      if (c != ':') return std::nullopt;
      continue;
    }
    const int digit = c >= '0' && c <= '9'   ? c - '0'
                      : c >= 'a' && c <= 'f' ? c - 'a' + 10
                      : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                             : -1;
    if (digit < 0) return std::nullopt;
    mac[i / 3] = static_cast<unsigned char>(mac[i / 3] * 16 + digit);
  }
  return mac;
}

// True for the AP and P2P group owner types; false when any lookup fails or the type is missing.
bool HostsAccessPoint(const std::string& iface) {
  const std::uint32_t ifindex = ::if_nametoindex(iface.c_str());
  if (ifindex == 0) return false;
  Nl80211 nl;
  if (nl.family == 0) return false;
  InterfaceInfo info;
  if (QueryInterface(nl.socket, nl.family, ifindex, &info) != 0) return false;
  return info.type == NL80211_IFTYPE_AP || info.type == NL80211_IFTYPE_P2P_GO;
}

// First checks with GET_STATION that the station is associated, then sends a deauthentication
// frame through a separate socket, then asks the kernel to delete the station. The frame's result
// is ignored. A station that is absent before or after counts as success and gives 0.
int DisconnectStation(const std::string& iface, const std::string& mac) {
  const auto address = ParseHardwareAddress(mac);
  if (!address) return -EINVAL;
  Nl80211 nl;
  std::uint32_t ifindex = 0;
  if (const int rc = Reach(nl, iface, &ifindex); rc != 0) return rc;
  InterfaceInfo ap;
  if (const int rc = QueryInterface(nl.socket, nl.family, ifindex, &ap); rc != 0) return rc;
  {
    Request r(nl.family, NL80211_CMD_GET_STATION, 0);
    r.Add(NL80211_ATTR_IFINDEX, &ifindex, sizeof ifindex);
    r.Add(NL80211_ATTR_MAC, address->data(), address->size());
    if (!r.Send(nl.socket)) return -errno;
    const int rc = Converse(nl.socket, [](const char*, std::size_t) {});
    // Not associated: nothing to send away.
    if (rc == -ENOENT) return 0;
    if (rc != 0) return rc;
  }
  // The same reason value goes into both the frame and the DEL_STATION request.
  const std::uint16_t noLongerValid = 2;
  // Drivers whose access point runs in the kernel's own stack remove a station
  // silently: the device would go on sending into nothing, and still after an
  // unblock. So it is told first, while its keys can still protect the frame;
  // drivers that take no such frame tell it themselves on the removal below.
  if (ap.hasMac) {
    unsigned char frame[26] = {0xc0, 0x00};  // management, deauthentication; no duration
    std::memcpy(frame + 4, address->data(), 6);  // to the station
    std::memcpy(frame + 10, ap.mac, 6);          // from us
    std::memcpy(frame + 16, ap.mac, 6);          // in our network
    // The reason is written low byte first in the frame body.
    frame[24] = static_cast<unsigned char>(noLongerValid & 0xff);
    frame[25] = static_cast<unsigned char>(noLongerValid >> 8);
    // A socket of its own: the transmission's report must not be read as the removal's answer.
    Nl80211 tx;
    // The request is built even when tx has no family; the send is then skipped.
    Request r(tx.family, NL80211_CMD_FRAME, 0);
    r.Add(NL80211_ATTR_IFINDEX, &ifindex, sizeof ifindex);
    r.Add(NL80211_ATTR_FRAME, frame, sizeof frame);
    if (tx.family != 0 && r.Send(tx.socket)) Converse(tx.socket, [](const char*, std::size_t) {});
  }
  Request r(nl.family, NL80211_CMD_DEL_STATION, NLM_F_ACK);
  r.Add(NL80211_ATTR_IFINDEX, &ifindex, sizeof ifindex);
  r.Add(NL80211_ATTR_MAC, address->data(), address->size());
  // The subtype and reason go in as attributes whose payload sizes come from their types: one byte
  // and two bytes.
  const std::uint8_t deauthentication = 12;
  r.Add(NL80211_ATTR_MGMT_SUBTYPE, &deauthentication, sizeof deauthentication);
  r.Add(NL80211_ATTR_REASON_CODE, &noLongerValid, sizeof noLongerValid);
  if (!r.Send(nl.socket)) return -errno;
  const int rc = Converse(nl.socket, [](const char*, std::size_t) {});
  // Gone meanwhile: as good as sent away.
  return rc == -ENOENT ? 0 : rc;
}

}  // namespace kestrune::wireless
