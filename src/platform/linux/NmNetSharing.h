#pragma once
// Connection sharing through NetworkManager. The sharing manager's connections
// are NetworkManager's devices (loopback left out), named by the GUID the
// adapter inventory derives for the same interface.
//
// Private sharing sets ipv4.method "shared" on the device's active connection
// profile, so that NetworkManager serves addresses and masquerades behind it.
// Public sharing gives the source's profile a routing table of ours with its
// default route, and the destination's profile rules that send the clients'
// traffic there, so it leaves through the source and not through whatever
// holds the default route. Each changed profile carries in its user data what
// it had and which process changed it, so that switching sharing off, or the
// first start after that process died, restores it. A device without an
// active profile (a Wi-Fi adapter before its own network is up) is only
// noted, and so is one whose profile is a Wi-Fi client's (another's network):
// the network the wireless library hosts there is shared by itself, and the
// note tells the library where to host and which table to route through.
//
// Devices NetworkManager only watches (bridges, veths and tunnels of
// container and VM managers, interfaces it does not manage) are left out
// unless they carry a default route.
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/NetSharing.h"

namespace kestrune::platform {

class NmNetSharing : public INetSharingProvider {
 public:
  // sysfsRoot: where the interface GUIDs come from, procRoot: the routing
  // table and addresses ("/sys", "/proc"; fake trees in tests).
  explicit NmNetSharing(std::filesystem::path sysfsRoot = "/sys", std::filesystem::path procRoot = "/proc");
  ~NmNetSharing() override;

  // Restores what runs that no longer run changed. Done once, before the
  // first manager object is handed out, also when this is not called.
  void RepairLeftovers();

  // Opens a connection to the system bus per manager object; the class is not
  // registered while NetworkManager does not answer there.
  HRESULT CoCreateInstance(const GUID& clsid, std::shared_ptr<IUnknown>& object) override;

  // How long switching sharing on waits for the destination to come up, and
  // then for forwarding and the clients' DHCP server (shorter in tests).
  void SetWaits(std::chrono::milliseconds activation, std::chrono::milliseconds sharing);

  // Where the firewall's rules are read from (nft by default; tests give their own).
  void SetRulesetReader(std::function<std::optional<std::string>()> reader);

  // How the connection with this GUID shares now, as far as this provider
  // switched it; nullopt when it does not.
  std::optional<SHARINGCONNECTIONTYPE> SharingConnectionType(const std::string& guid) const;

  struct State;

 private:
  std::shared_ptr<State> state_;
};

// The Linux bundle's sharing provider: NetworkManager's where this build has
// it, otherwise one whose class is never registered.
std::unique_ptr<INetSharingProvider> CreateLinuxNetSharing(const std::filesystem::path& sysfsRoot = "/sys",
                                                           const std::filesystem::path& procRoot = "/proc");

}  // namespace kestrune::platform
