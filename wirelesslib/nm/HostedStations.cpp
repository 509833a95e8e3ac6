/*
 * Gathers the stations of the hosted interfaces and keeps that list current on a thread of its
 * own. For each interface, MergeStations joins three sources: the kernel's station dump from
 * ReadStations, the IPv4 neighbour dump from ReadNeighbours, and the dnsmasq lease file read
 * through ParseLeases. StationWatch owns an eventfd and a worker thread. Run opens the station,
 * neighbour and inotify descriptors, calls Refresh, then sleeps in poll until a relevant event
 * arrives or Wake writes the eventfd, and then does it all again. ifaces_, stations_ and stop_ are
 * shared between the caller's thread and the worker under mutex_, and changed_ runs on the worker
 * whenever Refresh finds a different list.
 */
#include "wirelesslib/nm/HostedStations.h"

#include <arpa/inet.h>
#include <linux/genetlink.h>
#include <linux/neighbour.h>
#include <linux/nl80211.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <net/if.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <sstream>
#include <utility>

#include "wirelesslib/nm/Nl80211.h"

namespace kestrune::wireless {

namespace {

// The canonical lower-case text of an address; empty for any other text.
std::string CanonicalMac(std::string_view text) {
  // Parsing the text and printing it again turns any accepted casing into the lower-case form that
  // HardwareAddressText prints, so a lease's "AA:BB:..." matches the kernel's "aa:bb:...". Text
  // that ParseHardwareAddress rejects gives an empty string.
  const auto mac = ParseHardwareAddress(text);
  return mac ? HardwareAddressText(mac->data()) : std::string();
}

std::vector<Lease> ReadLeases(const std::string& iface) {
  // A missing or unreadable lease file gives no leases; the stations then get no host names, and
  // their addresses come only from neighbours or earlier rows.
  std::ifstream in(LeaseFileOf(iface));
  if (!in) return {};
  std::ostringstream text;
  text << in.rdbuf();
  return ParseLeases(text.str());
}

// A netlink route socket, nonblocking, on the neighbour events.
int OpenNeighbourEvents() {
  // Returns the descriptor, or -errno when it cannot be made. Run passes a negative result to poll
  // as it is, and poll ignores negative descriptors, so this source then simply never fires.
  const int fd = ::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC | SOCK_NONBLOCK, NETLINK_ROUTE);
  if (fd < 0) return -errno;
  sockaddr_nl local{};
  local.nl_family = AF_NETLINK;
  // RTMGRP_NEIGH delivers neighbour changes for every interface; DrainNeighbourEvents keeps only
  // those on the watched indexes.
  local.nl_groups = RTMGRP_NEIGH;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) {
    // errno is saved before close, which could overwrite it.
    const int e = errno;
    ::close(fd);
    return -e;
  }
  return fd;
}

// Reads what waits on a nonblocking netlink socket: whether any message was
// one that ours says matters. Dropped messages may have been any.
template <typename F>
bool DrainNetlink(int fd, F&& ours) {
  // Keeps calling recv until it fails, so a single wake from poll empties the socket; returns
  // whether anything relevant or possibly relevant was seen.
  bool any = false;
  std::vector<char> buffer(16 * 1024);
  for (;;) {
    const ssize_t n = ::recv(fd, buffer.data(), buffer.size(), MSG_DONTWAIT);
    if (n < 0) {
      // ENOBUFS means the kernel dropped messages for this socket. Any of them might have
      // mattered, so this counts as a change and reading goes on.
      if (errno == ENOBUFS) {
        any = true;
        continue;
      }
      // EAGAIN, meaning the socket is empty, or any other error ends the drain with the result
      // gathered so far.
      return any;
    }
    std::size_t left = static_cast<std::size_t>(n);
    // NLMSG_OK and NLMSG_NEXT walk the messages in the datagram while left still holds a whole
    // header, so a truncated tail is skipped.
    for (auto* h = reinterpret_cast<nlmsghdr*>(buffer.data()); NLMSG_OK(h, left); h = NLMSG_NEXT(h, left))
      if (ours(h)) any = true;
  }
}

// A station joined or left some interface.
bool DrainStationEvents(int fd) {
  // Only NEW_STATION and DEL_STATION count, and other events on the group are ignored. The length
  // check keeps the read of genlmsghdr inside the message.
  return DrainNetlink(fd, [](const nlmsghdr* h) {
    if (h->nlmsg_len < NLMSG_HDRLEN + GENL_HDRLEN) return false;
    const auto* g = static_cast<const genlmsghdr*>(NLMSG_DATA(h));
    return g->cmd == NL80211_CMD_NEW_STATION || g->cmd == NL80211_CMD_DEL_STATION;
  });
}

// A neighbour of one of ifindexes came, changed or went.
bool DrainNeighbourEvents(int fd, const std::vector<unsigned>& ifindexes) {
  // ifindexes is the snapshot that Run took before its last Refresh. Events on an interface added
  // after that are not matched, but SetInterfaces also wakes the loop, which takes a new snapshot.
  return DrainNetlink(fd, [&](const nlmsghdr* h) {
    if ((h->nlmsg_type != RTM_NEWNEIGH && h->nlmsg_type != RTM_DELNEIGH) || h->nlmsg_len < NLMSG_LENGTH(sizeof(ndmsg)))
      return false;
    const auto* m = static_cast<const ndmsg*>(NLMSG_DATA(h));
    return std::find(ifindexes.begin(), ifindexes.end(), static_cast<unsigned>(m->ndm_ifindex)) != ifindexes.end();
  });
}

// Matches names such as "dnsmasq-wlan0-ap.leases": the prefix "dnsmasq-" and the suffix ".leases".
// The size test keeps compare from starting before the beginning of the string.
bool IsLeaseFile(const char* name) {
  const std::string n = name;
  return n.rfind("dnsmasq-", 0) == 0 && n.size() > 7 && n.compare(n.size() - 7, 7, ".leases") == 0;
}

// Reads the nonblocking descriptor until read returns nothing more. Returns true if any event
// named a lease file, or if the queue overflowed, since events may then have been lost.
bool DrainInotify(int fd) {
  bool ours = false;
  alignas(inotify_event) char buffer[4096];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n <= 0) return ours;
    for (ssize_t at = 0; at < n;) {
      const auto* e = reinterpret_cast<const inotify_event*>(buffer + at);
      if ((e->mask & IN_Q_OVERFLOW) != 0 || (e->len > 0 && IsLeaseFile(e->name))) ours = true;
      // Each record is the fixed header followed by e->len bytes of padded name; this steps to the
      // next record in the buffer.
      at += static_cast<ssize_t>(sizeof(inotify_event) + e->len);
    }
  }
}

}  // namespace

// Splits the text on '\n' and reads the first four whitespace-separated fields of each line; the
// client id and anything after it are ignored. A line is dropped if it has fewer than four fields,
// a non-numeric expiry, a malformed MAC, or an address that inet_pton does not accept as IPv4. A
// last line with no trailing newline is still read.
std::vector<Lease> ParseLeases(std::string_view text) {
  std::vector<Lease> out;
  std::size_t at = 0;
  while (at < text.size()) {
    std::size_t end = text.find('\n', at);
    if (end == std::string_view::npos) end = text.size();
    std::istringstream line{std::string(text.substr(at, end - at))};
    // On the last line, at becomes size + 1, which ends the loop.
    at = end + 1;
    std::string expiry, mac, address, name;
    if (!(line >> expiry >> mac >> address >> name)) continue;
    // The expiry must be all digits, but its value is not used.
    if (expiry.find_first_not_of("0123456789") != std::string::npos) continue;
    mac = CanonicalMac(mac);
    in_addr parsed{};
    if (mac.empty() || ::inet_pton(AF_INET, address.c_str(), &parsed) != 1) continue;
    // The name "*" means no name and is stored as empty.
    out.push_back({mac, address, name == "*" ? std::string() : name});
  }
  return out;
}

std::string LeaseDirectory() {
  // An empty variable counts as unset.
  if (const char* dir = std::getenv("KESTRUNE_NM_LEASE_DIR"); dir != nullptr && *dir != '\0') return dir;
  return "/var/lib/NetworkManager";
}

std::string LeaseFileOf(const std::string& iface) { return LeaseDirectory() + "/dnsmasq-" + iface + ".leases"; }

// Sends one RTM_GETNEIGH dump request for IPv4 on a fresh socket and collects entries until
// NLMSG_DONE or NLMSG_ERROR. An unknown interface, a socket failure or a failed send gives an
// empty list.
std::vector<Neighbour> ReadNeighbours(const std::string& iface) {
  const unsigned ifindex = ::if_nametoindex(iface.c_str());
  if (ifindex == 0) return {};
  const int fd = ::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_ROUTE);
  if (fd < 0) return {};
  // Two-second receive timeout: if the kernel stays silent, recv fails and the loop ends with what
  // was already collected.
  timeval tv{2, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  struct {
    nlmsghdr h;
    ndmsg m;
  } request{};
  request.h.nlmsg_len = sizeof request;
  request.h.nlmsg_type = RTM_GETNEIGH;
  request.h.nlmsg_flags = NLM_F_REQUEST | NLM_F_DUMP;
  request.h.nlmsg_seq = 1;
  request.m.ndm_family = AF_INET;
  request.m.ndm_ifindex = static_cast<int>(ifindex);
  sockaddr_nl kernel{};
  kernel.nl_family = AF_NETLINK;
  std::vector<Neighbour> out;
  if (::sendto(fd, &request, sizeof request, 0, reinterpret_cast<sockaddr*>(&kernel), sizeof kernel) < 0) {
    ::close(fd);
    return {};
  }
  std::vector<char> buffer(32 * 1024);
  for (bool done = false; !done;) {
    const ssize_t n = ::recv(fd, buffer.data(), buffer.size(), 0);
    // A timeout, error or end of data ends the read but keeps the entries gathered so far.
    if (n <= 0) break;
    std::size_t left = static_cast<std::size_t>(n);
    for (auto* h = reinterpret_cast<nlmsghdr*>(buffer.data()); NLMSG_OK(h, left); h = NLMSG_NEXT(h, left)) {
      if (h->nlmsg_type == NLMSG_DONE || h->nlmsg_type == NLMSG_ERROR) {
        done = true;
        break;
      }
      if (h->nlmsg_type != RTM_NEWNEIGH || h->nlmsg_len < NLMSG_LENGTH(sizeof(ndmsg))) continue;
      const auto* m = static_cast<const ndmsg*>(NLMSG_DATA(h));
      // Entries in other states, such as incomplete or failed ones, are skipped.
      constexpr unsigned kUsable = NUD_REACHABLE | NUD_STALE | NUD_DELAY | NUD_PROBE | NUD_PERMANENT;
      // The family and index are checked on every reply as well, instead of relying on the request
      // to filter them.
      if (m->ndm_family != AF_INET || static_cast<unsigned>(m->ndm_ifindex) != ifindex || (m->ndm_state & kUsable) == 0)
        continue;
      Neighbour entry;
      // attrLen is what remains of the message after the aligned ndmsg; RTA_OK stops once it can
      // no longer hold a whole attribute.
      int attrLen = static_cast<int>(h->nlmsg_len - NLMSG_LENGTH(sizeof(ndmsg)));
      for (auto* a = reinterpret_cast<rtattr*>(reinterpret_cast<char*>(NLMSG_DATA(h)) + NLMSG_ALIGN(sizeof(ndmsg)));
           RTA_OK(a, attrLen); a = RTA_NEXT(a, attrLen)) {
        // A 4-byte payload is an IPv4 destination and a 6-byte one an Ethernet-style address;
        // other sizes are ignored.
        if (a->rta_type == NDA_DST && RTA_PAYLOAD(a) == 4) {
          char text[INET_ADDRSTRLEN];
          if (::inet_ntop(AF_INET, RTA_DATA(a), text, sizeof text) != nullptr) entry.address = text;
        }
        if (a->rta_type == NDA_LLADDR && RTA_PAYLOAD(a) == 6)
          entry.mac = HardwareAddressText(static_cast<const unsigned char*>(RTA_DATA(a)));
      }
      // An entry needs both a MAC and an address, because MergeStations matches by MAC and takes
      // the address.
      if (!entry.mac.empty() && !entry.address.empty()) out.push_back(std::move(entry));
    }
  }
  ::close(fd);
  return out;
}

// For each kernel station, in the kernel's order, looks up its earlier row by iface and mac and
// its lease and neighbour by mac. Example: with now = 1000 and connectedSeconds[i] = 30, a new
// station gets connectedSince 970, and later refreshes keep that 970. A station with no entry in
// connectedSeconds counts as having just joined.
std::vector<HostedStation> MergeStations(const std::string& iface, const std::vector<std::string>& macs,
                                         const std::vector<std::uint32_t>& connectedSeconds,
                                         const std::vector<Neighbour>& neighbours, const std::vector<Lease>& leases,
                                         const std::vector<HostedStation>& before, std::int64_t now) {
  std::vector<HostedStation> out;
  for (std::size_t i = 0; i < macs.size(); ++i) {
    HostedStation row;
    row.iface = iface;
    row.mac = macs[i];
    const auto old = std::find_if(before.begin(), before.end(),
                                  [&](const HostedStation& b) { return b.iface == iface && b.mac == row.mac; });
    // Kept from the first sighting: the kernel's seconds would move it by one now and then.
    row.connectedSince = old != before.end() ? old->connectedSince
                                             : now - static_cast<std::int64_t>(i < connectedSeconds.size() ? connectedSeconds[i] : 0);
    const auto lease = std::find_if(leases.begin(), leases.end(), [&](const Lease& l) { return l.mac == row.mac; });
    const auto neighbour =
        std::find_if(neighbours.begin(), neighbours.end(), [&](const Neighbour& n) { return n.mac == row.mac; });
    // The address comes from the live neighbour entry first, then the lease, then the previous
    // refresh. A device whose neighbour entry has aged out therefore keeps showing an address.
    if (neighbour != neighbours.end())
      row.address = neighbour->address;
    else if (lease != leases.end())
      row.address = lease->address;
    else if (old != before.end())
      row.address = old->address;
    // Host names come only from leases. A lease whose name was "*" gives an empty name and
    // replaces an older one.
    if (lease != leases.end())
      row.hostName = lease->hostName;
    else if (old != before.end())
      row.hostName = old->hostName;
    out.push_back(std::move(row));
  }
  return out;
}

// wake_ is set before the thread starts, because Run polls it from its first pass.
StationWatch::StationWatch(std::function<void()> changed) : changed_(std::move(changed)) {
  wake_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  thread_ = std::thread([this] { Run(); });
}

// stop_ is set under the mutex and then the eventfd is written, so Run leaves poll, sees stop_ at
// the top of its loop and returns. The join comes before wake_ is closed because the thread still
// polls it.
StationWatch::~StationWatch() {
  {
    std::lock_guard lock(mutex_);
    stop_ = true;
  }
  Wake();
  if (thread_.joinable()) thread_.join();
  if (wake_ >= 0) ::close(wake_);
}

// An identical list changes nothing and wakes nobody. A different one wakes Run, which takes the
// new indexes and refreshes.
void StationWatch::SetInterfaces(std::vector<std::string> ifaces) {
  {
    std::lock_guard lock(mutex_);
    if (ifaces == ifaces_) return;
    ifaces_ = std::move(ifaces);
  }
  Wake();
}

// Returns a copy taken under the lock, so the caller can use it while the worker replaces
// stations_.
std::vector<HostedStation> StationWatch::Stations() const {
  std::lock_guard lock(mutex_);
  return stations_;
}

// Adds 1 to the eventfd counter, which makes it readable for Run's poll; the result of the write
// is not checked.
void StationWatch::Wake() {
  if (wake_ < 0) return;
  const std::uint64_t one = 1;
  [[maybe_unused]] const ssize_t n = ::write(wake_, &one, sizeof one);
}

// Copies the interfaces and the previous rows under the lock, does all netlink and file reading
// without holding it, then stores the new list under the lock. Returns true only when the list
// differs, and that is what makes Run call changed_. An interface whose read fails or that has no
// stations contributes no rows.
bool StationWatch::Refresh() {
  std::vector<std::string> ifaces;
  std::vector<HostedStation> before;
  {
    std::lock_guard lock(mutex_);
    ifaces = ifaces_;
    before = stations_;
  }
  std::vector<HostedStation> now;
  const auto seconds = static_cast<std::int64_t>(std::time(nullptr));
  for (const auto& iface : ifaces) {
    const auto stations = ReadStations(iface);
    if (!stations || stations->empty()) continue;
    std::vector<std::string> macs;
    std::vector<std::uint32_t> connected;
    for (const auto& s : *stations) {
      macs.push_back(s.mac);
      connected.push_back(s.connectedSeconds);
    }
    auto rows = MergeStations(iface, macs, connected, ReadNeighbours(iface), ReadLeases(iface), before, seconds);
    // In the order they joined, so a new device comes last.
    std::stable_sort(rows.begin(), rows.end(),
                     [](const HostedStation& a, const HostedStation& b) { return a.connectedSince < b.connectedSince; });
    now.insert(now.end(), rows.begin(), rows.end());
  }
  std::lock_guard lock(mutex_);
  // The comparison covers every field, so a new address or host name alone also counts as a
  // change.
  if (now == stations_) return false;
  stations_ = std::move(now);
  return true;
}

void StationWatch::Run() {
  // Any of these three descriptors may be negative when opening failed; poll skips those, so the
  // watch keeps working with whatever sources it has.
  const int stations = OpenStationEvents();
  const int neighbours = OpenNeighbourEvents();
  const int leases = ::inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
  // Readable only with the right to administer the network: else no names.
  if (leases >= 0)
    ::inotify_add_watch(leases, LeaseDirectory().c_str(), IN_MODIFY | IN_CLOSE_WRITE | IN_MOVED_TO | IN_CREATE | IN_DELETE);
  for (bool failed = false; !failed;) {
    std::vector<unsigned> ifindexes;
    {
      std::lock_guard lock(mutex_);
      if (stop_) break;
      for (const auto& iface : ifaces_) ifindexes.push_back(::if_nametoindex(iface.c_str()));
    }
    // changed_ runs on this thread without the mutex held, so it may call Stations().
    if (Refresh() && changed_) changed_();
    bool again = false;
    while (!again && !failed) {
      // fds is rebuilt on every pass, which clears the previous revents.
      pollfd fds[4] = {{wake_, POLLIN, 0}, {stations, POLLIN, 0}, {neighbours, POLLIN, 0}, {leases, POLLIN, 0}};
      // With a timeout of -1, poll sleeps until one of the descriptors is readable.
      if (::poll(fds, 4, -1) < 0) {
        if (errno == EINTR) continue;
        failed = true;  // not expected; ends the watch rather than spin
        break;
      }
      // Reading the eventfd resets its counter, so several Wake calls collapse into a single
      // refresh.
      if ((fds[0].revents & POLLIN) != 0) {
        std::uint64_t count = 0;
        [[maybe_unused]] const ssize_t n = ::read(wake_, &count, sizeof count);
        again = true;
      }
      // Each readable source is drained in full even when nothing in it matters, so a readable
      // socket does not keep poll returning at once.
      if ((fds[1].revents & POLLIN) != 0 && DrainStationEvents(stations)) again = true;
      if ((fds[2].revents & POLLIN) != 0 && DrainNeighbourEvents(neighbours, ifindexes)) again = true;
      if ((fds[3].revents & POLLIN) != 0 && DrainInotify(leases)) again = true;
    }
  }
  // Reached on stop or after an unexpected poll error; the descriptors that were opened are closed
  // here.
  for (const int fd : {stations, neighbours, leases})
    if (fd >= 0) ::close(fd);
}

}  // namespace kestrune::wireless
