#pragma once
// Who is on the networks this library hosts, told without polling: the
// kernel's station list and its station events (nl80211) say who joined and
// left, its neighbour table and events (rtnetlink) give their addresses, and
// the lease file of NetworkManager's DHCP server, where this process may read
// it, the host names they gave.
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace kestrune::wireless {

struct HostedStation {
  std::string iface;
  std::string mac;  // "aa:bb:cc:dd:ee:ff"
  std::string address;
  std::string hostName;
  std::int64_t connectedSince = 0;  // seconds since 1970
  bool operator==(const HostedStation&) const = default;
};

// One line of a dnsmasq lease file: "expiry mac address name client-id";
// a name of "*" is none. Lines that do not parse are left out.
struct Lease {
  std::string mac;
  std::string address;
  std::string hostName;
};
std::vector<Lease> ParseLeases(std::string_view text);
// Where NetworkManager's DHCP server keeps the leases of a shared interface;
// $KESTRUNE_NM_LEASE_DIR stands for the folder in tests.
std::string LeaseDirectory();
std::string LeaseFileOf(const std::string& iface);

struct Neighbour {
  std::string mac;
  std::string address;
};
// The IPv4 neighbours of an interface that are or were lately reachable.
std::vector<Neighbour> ReadNeighbours(const std::string& iface);

// The rows for the stations of one interface (macs in lower case, as the
// kernel's are read): each gets the address of its
// neighbour entry, else of its lease, else the one it had before; its host
// name from the lease.
std::vector<HostedStation> MergeStations(const std::string& iface, const std::vector<std::string>& macs,
                                         const std::vector<std::uint32_t>& connectedSeconds,
                                         const std::vector<Neighbour>& neighbours, const std::vector<Lease>& leases,
                                         const std::vector<HostedStation>& before, std::int64_t now);

// Watches the given interfaces on a thread of its own and calls changed there
// when their list of stations differs from the last one. No timer: the thread
// sleeps until the kernel or the lease file has something to say.
class StationWatch {
 public:
  explicit StationWatch(std::function<void()> changed);
  ~StationWatch();
  StationWatch(const StationWatch&) = delete;
  StationWatch& operator=(const StationWatch&) = delete;

  void SetInterfaces(std::vector<std::string> ifaces);
  std::vector<HostedStation> Stations() const;

 private:
  void Run();
  void Wake();
  bool Refresh();

  std::function<void()> changed_;
  mutable std::mutex mutex_;
  std::vector<std::string> ifaces_;
  std::vector<HostedStation> stations_;
  int wake_ = -1;
  bool stop_ = false;
  std::thread thread_;
};

}  // namespace kestrune::wireless
