#include "wirelesslib/nm/Nl80211.h"

#include <linux/genetlink.h>
#include <linux/netlink.h>
#include <linux/nl80211.h>
#include <net/if.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <map>

namespace kestrune::wireless {

namespace {

class Socket {
 public:
  Socket() : fd_(::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_GENERIC)) {
    if (fd_ < 0) return;
    // The kernel answers at once; a silent one must not hold the caller.
    timeval tv{2, 0};
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    sockaddr_nl local{};
    local.nl_family = AF_NETLINK;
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
  Request(std::uint16_t family, std::uint8_t command, std::uint16_t flags) {
    buffer_.resize(NLMSG_HDRLEN + GENL_HDRLEN);
    auto* h = reinterpret_cast<nlmsghdr*>(buffer_.data());
    h->nlmsg_type = family;
    h->nlmsg_flags = static_cast<std::uint16_t>(NLM_F_REQUEST | flags);
    h->nlmsg_seq = 1;
    auto* g = reinterpret_cast<genlmsghdr*>(buffer_.data() + NLMSG_HDRLEN);
    g->cmd = command;
    g->version = 1;
  }
  void Add(std::uint16_t type, const void* data, std::size_t size) {
    const std::size_t at = buffer_.size();
    buffer_.resize(at + NLA_ALIGN(NLA_HDRLEN + size));
    auto* a = reinterpret_cast<nlattr*>(buffer_.data() + at);
    a->nla_type = type;
    a->nla_len = static_cast<std::uint16_t>(NLA_HDRLEN + size);
    if (size != 0) std::memcpy(buffer_.data() + at + NLA_HDRLEN, data, size);
  }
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
  while (size >= NLA_HDRLEN) {
    const auto* a = reinterpret_cast<const nlattr*>(data);
    if (a->nla_len < NLA_HDRLEN || a->nla_len > size) return;
    f(static_cast<std::uint16_t>(a->nla_type & NLA_TYPE_MASK), data + NLA_HDRLEN, a->nla_len - NLA_HDRLEN);
    const std::size_t step = std::min<std::size_t>(NLA_ALIGN(a->nla_len), size);
    data += step;
    size -= step;
  }
}

std::uint32_t U32(const char* data, std::size_t size) {
  std::uint32_t v = 0;
  if (size >= sizeof v) std::memcpy(&v, data, sizeof v);
  return v;
}

// Reads replies until the kernel says done; f gets each message's attributes.
template <typename F>
bool ReadReplies(const Socket& s, F&& f) {
  std::vector<char> buffer(64 * 1024);
  for (;;) {
    const ssize_t n = ::recv(s.Fd(), buffer.data(), buffer.size(), 0);
    if (n <= 0) return false;
    std::size_t left = static_cast<std::size_t>(n);
    for (auto* h = reinterpret_cast<nlmsghdr*>(buffer.data()); NLMSG_OK(h, left); h = NLMSG_NEXT(h, left)) {
      if (h->nlmsg_type == NLMSG_DONE) return true;
      if (h->nlmsg_type == NLMSG_ERROR) {
        const auto* e = static_cast<const nlmsgerr*>(NLMSG_DATA(h));
        return e->error == 0;
      }
      if (h->nlmsg_len < NLMSG_HDRLEN + GENL_HDRLEN) continue;
      const char* attrs = static_cast<const char*>(NLMSG_DATA(h)) + GENL_HDRLEN;
      f(attrs, h->nlmsg_len - NLMSG_HDRLEN - GENL_HDRLEN);
      if ((h->nlmsg_flags & NLM_F_MULTI) == 0) return true;
    }
  }
}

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

}  // namespace

std::optional<std::vector<RadioChannel>> ReadRadioChannels(const std::string& iface) {
  const unsigned index = ::if_nametoindex(iface.c_str());
  if (index == 0) return std::nullopt;
  Socket s;
  if (!s.Ok()) return std::nullopt;
  const std::uint16_t family = Nl80211Family(s);
  if (family == 0) return std::nullopt;
  Request r(family, NL80211_CMD_GET_WIPHY, NLM_F_DUMP);
  const std::uint32_t ifindex = index;
  r.Add(NL80211_ATTR_IFINDEX, &ifindex, sizeof ifindex);
  r.Add(NL80211_ATTR_SPLIT_WIPHY_DUMP, nullptr, 0);
  if (!r.Send(s)) return std::nullopt;
  // A split dump may name a frequency in more than one message: the last word counts.
  std::map<std::uint32_t, RadioChannel> byFrequency;
  const bool done = ReadReplies(s, [&](const char* data, std::size_t size) {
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

std::uint32_t ChannelOf(std::uint32_t frequency) {
  if (frequency == 2484) return 14;
  if (frequency >= 2412 && frequency <= 2472) return (frequency - 2407) / 5;
  if (frequency >= 5160 && frequency <= 5885) return (frequency - 5000) / 5;
  return 0;
}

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
    if (c.frequency > 5000 && five == nullptr) five = &c;
  }
  if (five != nullptr) return StartChannel{"a", ChannelOf(five->frequency)};
  return std::nullopt;
}

}  // namespace kestrune::wireless
