#include "platform/linux/NmNetSharing.h"

#include <NetworkManager.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <mutex>
#include <vector>

#include <chrono>
#include <thread>

#include "core/Strings.h"
#include "platform/FailureCodes.h"
#include "platform/linux/LinuxIpHelper.h"
#include "platform/linux/LinuxNetSysfs.h"
#include "platform/linux/NftForward.h"
#include "platform/linux/NmDbus.h"
#include "platform/linux/NmMarks.h"
#include "platform/linux/ProcRoutes.h"

namespace kestrune::platform {

namespace {

// Setting and key names as libnm spells them.
constexpr const char* kIpv4 = NM_SETTING_IP4_CONFIG_SETTING_NAME;
constexpr const char* kMethod = NM_SETTING_IP_CONFIG_METHOD;
constexpr const char* kShared = NM_SETTING_IP4_CONFIG_METHOD_SHARED;

HRESULT FromError(const nm::NmError& e) {
  const std::string& name = e.DbusName();
  if (name.find("PermissionDenied") != std::string::npos || name.find("AccessDenied") != std::string::npos)
    return E_ACCESSDENIED;
  return E_FAIL;
}

NETCON_STATUS StatusOf(std::uint32_t state) {
  switch (state) {
    case NM_DEVICE_STATE_UNKNOWN: return NCS_DISCONNECTED;
    case NM_DEVICE_STATE_UNMANAGED: return NCS_HARDWARE_DISABLED;
    case NM_DEVICE_STATE_UNAVAILABLE:
    case NM_DEVICE_STATE_DISCONNECTED:
    case NM_DEVICE_STATE_FAILED: return NCS_MEDIA_DISCONNECTED;
    case NM_DEVICE_STATE_NEED_AUTH: return NCS_CREDENTIALS_REQUIRED;
    case NM_DEVICE_STATE_ACTIVATED: return NCS_CONNECTED;
    case NM_DEVICE_STATE_DEACTIVATING: return NCS_DISCONNECTING;
    default: return NCS_CONNECTING;  // prepare, config, ip-config, ip-check, secondaries
  }
}

NETCON_MEDIATYPE MediaTypeOf(std::uint32_t type) {
  switch (type) {
    case NM_DEVICE_TYPE_ETHERNET:
    case NM_DEVICE_TYPE_WIFI:
    case NM_DEVICE_TYPE_INFINIBAND:
    case NM_DEVICE_TYPE_BOND:
    case NM_DEVICE_TYPE_VLAN:
    case NM_DEVICE_TYPE_TEAM:
    case NM_DEVICE_TYPE_MACVLAN:
    case NM_DEVICE_TYPE_VETH: return NCM_LAN;
    case NM_DEVICE_TYPE_BRIDGE: return NCM_BRIDGE;
    case NM_DEVICE_TYPE_MODEM:
    case NM_DEVICE_TYPE_ADSL:
    case NM_DEVICE_TYPE_BT:
    case NM_DEVICE_TYPE_PPP: return NCM_PHONE;
    case NM_DEVICE_TYPE_TUN:
    case NM_DEVICE_TYPE_IP_TUNNEL:
    case NM_DEVICE_TYPE_VXLAN:
    case NM_DEVICE_TYPE_WIREGUARD: return NCM_TUNNEL;
    default: return NCM_NONE;
  }
}

// The hardware address NetworkManager reports for a device, either interface.
std::string DeviceAddress(nm::Bus& bus, const std::string& path, const char* property) {
  for (const char* iface : {nm::kDeviceIface, NM_DBUS_INTERFACE_DEVICE_WIRED, nm::kWirelessIface}) {
    try {
      const std::string text = nm::AsString(bus.Get(path, iface, property));
      if (!text.empty()) return text;
    } catch (const nm::NmError&) {
    }
  }
  return {};
}

using nm::SetUserData;
using nm::UserData;

// A reapplied device shares within tens of milliseconds; one that activates anew takes seconds.
constexpr auto kFirstPolls = std::chrono::milliseconds(500);
constexpr auto kQuickPoll = std::chrono::milliseconds(5);
constexpr auto kSlowPoll = std::chrono::milliseconds(50);
constexpr std::uint16_t kDhcpServerPort = 67;
#ifndef NM_ACTIVATION_STATE_FLAG_EXTERNAL
constexpr std::uint32_t NM_ACTIVATION_STATE_FLAG_EXTERNAL = 0x80;
#endif

// NetworkManager serves the clients' addresses through dnsmasq.
bool DhcpServerInstalled() {
  for (const char* dir : {"/usr/sbin", "/usr/bin", "/sbin", "/bin", "/usr/local/sbin"})
    if (::access((std::string(dir) + "/dnsmasq").c_str(), X_OK) == 0) return true;
  return false;
}

std::string FirstLine(const std::filesystem::path& path) {
  std::ifstream in(path);
  std::string line;
  std::getline(in, line);
  return line;
}

// "10.0.0.7" and "255.255.255.0" → "10.0.0.0/24"; empty for anything else.
std::string Subnet(const std::string& address, const std::string& mask) {
  in_addr a{}, m{};
  if (::inet_pton(AF_INET, address.c_str(), &a) != 1 || ::inet_pton(AF_INET, mask.c_str(), &m) != 1) return {};
  const std::uint32_t bits = ntohl(m.s_addr);
  int prefix = 0;
  while (prefix < 32 && (bits & (0x80000000u >> prefix)) != 0) ++prefix;
  in_addr net{};
  net.s_addr = a.s_addr & m.s_addr;
  char buf[INET_ADDRSTRLEN] = {};
  ::inet_ntop(AF_INET, &net, buf, sizeof buf);
  return std::string(buf) + "/" + std::to_string(prefix);
}

}  // namespace

struct NmNetSharing::State {
  std::filesystem::path sysfsRoot;
  std::filesystem::path procRoot;
  mutable std::mutex mutex;
  std::map<std::string, SHARINGCONNECTIONTYPE> roles;  // by GUID text
  // The public side as last switched on: its interface, and the table that
  // carries the clients' traffic out through it (0: the default route does).
  std::string sourceIface;
  std::uint32_t sourceTable = 0;
  bool repaired = false;
  std::chrono::milliseconds activationTimeout{25000};
  // NetworkManager turns forwarding on and starts the DHCP server shortly after it takes the change.
  std::chrono::milliseconds sharingGrace{3000};
  std::function<std::optional<std::string>()> readRuleset = linuxnet::ReadRuleset;
};

namespace {

using State = NmNetSharing::State;

// What one manager object and everything it hands out share.
struct Context {
  std::shared_ptr<nm::Bus> bus;
  std::shared_ptr<State> state;
  std::map<std::string, std::string> guids;  // interface name → GUID text
  std::map<std::string, std::uint32_t> ifindex;

  // The GUIDs of every interface sysfs shows, and of NetworkManager's devices
  // that it does not, derived the same way from what NetworkManager reports.
  void DeriveGuids(const std::vector<std::string>& devices) {
    auto interfaces = linuxnet::SysfsNet(state->sysfsRoot).ReadAll();
    std::map<std::string, bool> known;
    for (const auto& i : interfaces) known[i.name] = true;
    for (const auto& path : devices) {
      const std::string name = InterfaceOf(path);
      if (name.empty() || known.count(name) != 0) continue;
      known[name] = true;
      linuxnet::SysfsInterface i;
      i.name = name;
      i.type = linuxnet::ARPHRD_ETHER_;
      i.permanentMac = linuxnet::ParseMac(DeviceAddress(*bus, path, "PermHwAddress"));
      i.mac = linuxnet::ParseMac(DeviceAddress(*bus, path, "HwAddress"));
      interfaces.push_back(std::move(i));
    }
    // Appended interfaces own no address that sysfs already names, so the
    // inventory's GUIDs come out unchanged.
    linuxnet::AssignGuids(interfaces);
    for (const auto& i : interfaces) {
      guids[i.name] = i.guid;
      if (i.ifindex != 0) ifindex[i.name] = i.ifindex;
    }
  }

  // A device's properties and the profiles that carry a change of ours, read
  // once per manager object: switching over asks for them for every device.
  mutable std::map<std::string, std::map<std::string, nm::Variant>> deviceProps;
  mutable std::optional<std::vector<std::pair<std::string, nm::Settings>>> marked;

  const std::map<std::string, nm::Variant>& DeviceProps(const std::string& devicePath) const {
    auto it = deviceProps.find(devicePath);
    if (it == deviceProps.end()) it = deviceProps.emplace(devicePath, bus->GetAll(devicePath, nm::kDeviceIface)).first;
    return it->second;
  }

  // The virtual access point this user's program made, read once per manager object.
  const std::optional<nm::VirtualApNote>& VirtualAp() const {
    if (!virtualAp) virtualAp.emplace(nm::ReadVirtualApNote());
    return *virtualAp;
  }
  mutable std::optional<std::optional<nm::VirtualApNote>> virtualAp;

  // After a change of our own what was read may be stale.
  void Forget() const {
    deviceProps.clear();
    marked.reset();
  }

  // The saved profile active on the device; empty when none is.
  std::string ActiveProfile(const std::string& devicePath) const {
    try {
      const std::string active = nm::AsString(nm::Lookup(DeviceProps(devicePath), "ActiveConnection"));
      if (active.empty() || active == "/") return {};
      const std::string profile = nm::AsString(bus->Get(active, nm::kActiveIface, "Connection"));
      return profile == "/" ? std::string() : profile;
    } catch (const nm::NmError&) {
      return {};
    }
  }

  std::string InterfaceOf(const std::string& devicePath) const {
    try {
      return nm::AsString(nm::Lookup(DeviceProps(devicePath), "Interface"));
    } catch (const nm::NmError&) {
      return {};
    }
  }

  // Saved profiles that carry a change of ours for this interface (any, when empty).
  std::vector<std::pair<std::string, nm::Settings>> MarkedProfiles(const std::string& iface) const {
    if (!marked) {
      marked.emplace();
      for (const auto& path : nm::Connections(*bus)) {
        auto settings = nm::ConnectionSettings(*bus, path);
        if (!settings) continue;
        const auto data = UserData(*settings);
        if (data.count(nm::kSharedDeviceKey) != 0 || data.count(nm::kSourceDeviceKey) != 0)
          marked->emplace_back(path, std::move(*settings));
      }
    }
    std::vector<std::pair<std::string, nm::Settings>> out;
    for (const auto& [path, settings] : *marked) {
      const auto data = UserData(settings);
      for (const char* key : {nm::kSharedDeviceKey, nm::kSourceDeviceKey}) {
        const auto it = data.find(key);
        if (it != data.end() && (iface.empty() || it->second == iface)) {
          out.emplace_back(path, settings);
          break;
        }
      }
    }
    return out;
  }

  void Update(const std::string& profile, const nm::Settings& settings) const {
    Forget();
    bus->Call(profile, nm::kConnectionIface, "Update", g_variant_new("(@a{sa{sv}})", nm::BuildSettings(settings)));
  }

  // Takes our changes out of a profile: the method it had, our routing rules
  // and routes. A method the user changed since is theirs and stays.
  void Restore(const std::string& profile, nm::Settings& settings) const {
    auto data = UserData(settings);
    if (data.count(nm::kPreviousMethodKey) != 0 && nm::AsString(nm::SettingValue(settings, kIpv4, kMethod)) == kShared)
      settings[kIpv4][kMethod] = nm::Adopt(nm::StringValue(data[nm::kPreviousMethodKey]));
    nm::ReplaceClientEntries(settings, std::vector<std::string>{}, std::vector<std::string>{});
    for (const char* key : {nm::kPreviousMethodKey, nm::kSharedDeviceKey, nm::kSourceDeviceKey, nm::kOwnerKey})
      data.erase(key);
    SetUserData(settings, data);
    Update(profile, settings);
    ReapplyWhereActive(profile);
  }

  // Profiles changed by a run that no longer runs go back to what they were,
  // and its note to the wireless library goes.
  void Repair() const {
    for (auto& [profile, settings] : MarkedProfiles({})) {
      const auto data = UserData(settings);
      const auto owner = data.find(nm::kOwnerKey);
      if (owner != data.end() && nm::OwnerAlive(owner->second)) continue;
      try {
        Restore(profile, settings);
      } catch (const nm::NmError&) {
        // Not ours to change now (policy); the next start tries again.
      }
    }
    if (const auto note = nm::ReadSharingNote(); note && !nm::OwnerAlive(note->owner)) nm::RemoveSharingNote();
  }

  void ReapplyWhereActive(const std::string& profile) const {
    for (const auto& device : nm::Devices(*bus))
      if (nm::ActiveSettingsPath(*bus, device) == profile) ReapplyDevice(device);
  }

  // Makes a changed profile take effect where it is active; a device that
  // cannot reapply picks it up at its next activation.
  void Reapply(const std::string& devicePath, const std::string& profilePath) const {
    if (nm::ActiveSettingsPath(*bus, devicePath) == profilePath) ReapplyDevice(devicePath);
  }

  void ReapplyDevice(const std::string& devicePath) const {
    try {
      CallReapply(devicePath);
    } catch (const nm::NmError&) {
    }
  }

  // The device takes its profile as it is saved now; throws NmError.
  void CallReapply(const std::string& devicePath) const {
    bus->Call(devicePath, nm::kDeviceIface, "Reapply",
              g_variant_new("(a{sa{sv}}tu)", nullptr, static_cast<guint64>(0), static_cast<guint32>(0)));
  }

  // Whether NetworkManager merely watches the device: set up by someone else
  // (container and VM managers' bridges, veths and tunnels), or not managed.
  bool IsExternal(const std::string& devicePath) const {
    const auto& props = DeviceProps(devicePath);
    const nm::Variant managed = nm::Lookup(props, "Managed");
    if (managed && g_variant_is_of_type(managed.get(), G_VARIANT_TYPE_BOOLEAN) && !g_variant_get_boolean(managed.get())) {
      // While the computer sleeps NetworkManager lets go of every device; they stay the user's.
      const nm::Variant why = nm::Lookup(props, "StateReason");
      guint32 reason = 0;
      if (why && g_variant_is_of_type(why.get(), G_VARIANT_TYPE("(uu)"))) g_variant_get(why.get(), "(uu)", nullptr, &reason);
      return reason != NM_DEVICE_STATE_REASON_SLEEPING;
    }
    const std::string active = nm::AsString(nm::Lookup(props, "ActiveConnection"));
    if (active.empty() || active == "/") return false;
    try {
      return (nm::AsUint32(bus->Get(active, nm::kActiveIface, "StateFlags")) & NM_ACTIVATION_STATE_FLAG_EXTERNAL) != 0;
    } catch (const nm::NmError&) {
      return false;
    }
  }

  bool CarriesDefaultRoute(const std::string& iface) const {
    for (const auto& r : linuxnet::ReadDefaultRoutes(state->procRoot))
      if (r.iface == iface) return true;
    return false;
  }

  // Whether the kernel forwards IPv4; nullopt where that cannot be read.
  std::optional<bool> Forwarding() const {
    const std::string line = FirstLine(state->procRoot / "sys/net/ipv4/ip_forward");
    if (line.empty()) return std::nullopt;
    return line != "0";
  }

  // Waits until the device shares with its changed profile: activated,
  // forwarding on and, for a while, until the clients' DHCP server listens. A
  // reapplied device stays activated while NetworkManager sets sharing up
  // behind the call's answer, so success is not told before it can be true.
  HRESULT WaitShared(const std::string& devicePath) const {
    std::chrono::milliseconds timeout, grace;
    {
      std::lock_guard lock(state->mutex);
      timeout = state->activationTimeout;
      grace = state->sharingGrace;
    }
    const auto start = std::chrono::steady_clock::now();
    const auto deadline = start + timeout;
    std::optional<std::chrono::steady_clock::time_point> graceEnd;
    for (;;) {
      std::uint32_t st = NM_DEVICE_STATE_UNKNOWN;
      try {
        st = nm::AsUint32(bus->Get(devicePath, nm::kDeviceIface, "State"));
      } catch (const nm::NmError&) {
      }
      const auto now = std::chrono::steady_clock::now();
      if (st == NM_DEVICE_STATE_ACTIVATED) {
        if (!graceEnd) graceEnd = std::min(now + grace, deadline);
        const auto forwarding = Forwarding();
        if (forwarding && !*forwarding) {
          if (now >= *graceEnd) return KS_E_FORWARDING_BLOCKED;
        } else {
          // Not hearing the server in time is no failure: it may listen where this process cannot see.
          if (now >= *graceEnd || linuxnet::ReadUdpPortBound(kDhcpServerPort, state->procRoot).value_or(true))
            return S_OK;
        }
      } else if (st == NM_DEVICE_STATE_FAILED || st == NM_DEVICE_STATE_DISCONNECTED ||
                 st == NM_DEVICE_STATE_UNAVAILABLE) {
        std::uint32_t reason = 0;
        try {
          const nm::Variant r = bus->Get(devicePath, nm::kDeviceIface, "StateReason");
          if (r && g_variant_is_of_type(r.get(), G_VARIANT_TYPE("(uu)"))) g_variant_get(r.get(), "(uu)", nullptr, &reason);
        } catch (const nm::NmError&) {
        }
        if (reason == NM_DEVICE_STATE_REASON_SHARED_FAILED) return KS_E_DHCP_SERVER_MISSING;
        if (reason == NM_DEVICE_STATE_REASON_SHARED_START_FAILED) return KS_E_FORWARDING_BLOCKED;
        return KS_E_ACTIVATION_FAILED;
      } else if (now >= deadline) {
        return KS_E_ACTIVATION_TIMEOUT;
      }
      std::this_thread::sleep_for(now - start < kFirstPolls ? kQuickPoll : kSlowPoll);
    }
  }
};

class ConnectionObject final : public INetConnection, public std::enable_shared_from_this<ConnectionObject> {
 public:
  ConnectionObject(std::shared_ptr<Context> ctx, std::string path) : ctx_(std::move(ctx)), path_(std::move(path)) {}

  HRESULT QueryInterface(const GUID& iid, std::shared_ptr<IUnknown>& out) override {
    return AnswerQuery<INetConnection>(iid, shared_from_this(), out);
  }

  HRESULT GetProperties(NETCON_PROPERTIES& p) override {
    const auto& props = ctx_->DeviceProps(path_);
    const std::string iface = nm::AsString(nm::Lookup(props, "Interface"));
    if (iface.empty()) return E_FAIL;  // the device went away
    const auto guid = StringToGuid(Guid());
    if (!guid) return E_FAIL;
    p = NETCON_PROPERTIES{};
    p.guidId = *guid;

    std::string name = iface;
    const std::string active = nm::AsString(nm::Lookup(props, "ActiveConnection"));
    if (!active.empty() && active != "/") {
      try {
        const std::string id = nm::AsString(ctx_->bus->Get(active, nm::kActiveIface, "Id"));
        if (!id.empty()) name = id;
      } catch (const nm::NmError&) {
      }
    }
    std::string device;
    if (ctx_->state->sysfsRoot == std::filesystem::path("/sys")) {
      if (const auto it = ctx_->ifindex.find(iface); it != ctx_->ifindex.end()) device = linuxnet::UdevModel(it->second);
    }
    if (device.empty()) device = nm::AsString(nm::Lookup(props, "Driver"));
    if (device.empty()) device = iface;
    // Ours beside a station: named for what it is, not for the radio it shares.
    if (const auto& ap = ctx_->VirtualAp(); ap && ap->name == iface) device = "Virtual access point on " + ap->station;
    p.pszwName = kestrune::AnsiToWide(name);
    p.pszwDeviceName = kestrune::AnsiToWide(device);
    p.Status = StatusOf(nm::AsUint32(nm::Lookup(props, "State")));
    // Configured outside NetworkManager and carrying the default route: connected.
    if (p.Status != NCS_CONNECTED && ctx_->IsExternal(path_) && ctx_->CarriesDefaultRoute(iface)) p.Status = NCS_CONNECTED;
    p.MediaType = MediaTypeOf(nm::AsUint32(nm::Lookup(props, "DeviceType")));
    return S_OK;
  }

  const std::string& Path() const { return path_; }
  std::string Interface() const { return ctx_->InterfaceOf(path_); }
  std::string Guid() const {
    const auto it = ctx_->guids.find(Interface());
    return it != ctx_->guids.end() ? it->second : std::string();
  }

 private:
  std::shared_ptr<Context> ctx_;
  std::string path_;
};

class ConfigurationObject final : public INetSharingConfiguration,
                                  public std::enable_shared_from_this<ConfigurationObject> {
 public:
  ConfigurationObject(std::shared_ptr<Context> ctx, std::string path, std::string iface, std::string guid)
      : ctx_(std::move(ctx)), path_(std::move(path)), iface_(std::move(iface)), guid_(std::move(guid)) {}

  HRESULT QueryInterface(const GUID& iid, std::shared_ptr<IUnknown>& out) override {
    return AnswerQuery<INetSharingConfiguration>(iid, shared_from_this(), out);
  }

  HRESULT get_SharingEnabled(VARIANT_BOOL& enabled) override {
    {
      std::lock_guard lock(ctx_->state->mutex);
      if (ctx_->state->roles.count(guid_) != 0) {
        enabled = VARIANT_TRUE;
        return S_OK;
      }
    }
    try {
      // A profile still marked by an earlier run shares too, until switched off.
      enabled = ctx_->MarkedProfiles(iface_).empty() ? VARIANT_FALSE : VARIANT_TRUE;
      return S_OK;
    } catch (const nm::NmError& e) {
      return FromError(e);
    }
  }

  HRESULT DisableSharing() override {
    {
      std::lock_guard lock(ctx_->state->mutex);
      ctx_->state->roles.erase(guid_);
      if (ctx_->state->sourceIface == iface_) {
        ctx_->state->sourceIface.clear();
        ctx_->state->sourceTable = 0;
      }
    }
    try {
      if (const auto note = nm::ReadSharingNote();
          note && (note->destination == iface_ || note->source == iface_) &&
          (note->owner == nm::OwnerMark() || !nm::OwnerAlive(note->owner)))
        nm::RemoveSharingNote();
      for (auto& [profile, settings] : ctx_->MarkedProfiles(iface_)) ctx_->Restore(profile, settings);
      return S_OK;
    } catch (const nm::NmError& e) {
      return FromError(e);
    }
  }

  HRESULT EnableSharing(SHARINGCONNECTIONTYPE type) override {
    if (type != ICSSHARINGTYPE_PUBLIC && type != ICSSHARINGTYPE_PRIVATE) return E_INVALIDARG;
    HRESULT hr = S_OK;
    try {
      hr = type == ICSSHARINGTYPE_PUBLIC ? EnablePublic() : EnablePrivate();
    } catch (const nm::NmError& e) {
      hr = FromError(e);
    }
    if (FAILED(hr)) return hr;
    std::lock_guard lock(ctx_->state->mutex);
    ctx_->state->roles[guid_] = type;
    return S_OK;
  }

 private:
  // The clients' traffic must leave through this connection. NetworkManager
  // masquerades out of whatever carries the default route, so a source of
  // its own gets a routing table of ours with its default route, which the
  // destination's rules send the clients to. One that NetworkManager only
  // watches can carry no routes of ours: it must be the default route itself.
  HRESULT EnablePublic() {
    const auto routes = linuxnet::ReadDefaultRoutes(ctx_->state->procRoot);
    const std::string profile = ctx_->ActiveProfile(path_);
    std::uint32_t table = 0;
    if (ctx_->IsExternal(path_) || profile.empty()) {
      if (linuxnet::PreferredDefaultInterface(routes) != iface_)
        return ctx_->CarriesDefaultRoute(iface_) ? KS_E_SOURCE_NOT_ROUTABLE : KS_E_SOURCE_NO_ROUTE;
    } else {
      const linuxnet::DefaultRoute* own = nullptr;
      for (const auto& r : routes)
        if (r.iface == iface_ && (own == nullptr || r.metric < own->metric)) own = &r;
      if (own == nullptr) return KS_E_SOURCE_NO_ROUTE;
      auto settings = nm::ConnectionSettings(*ctx_->bus, profile);
      if (!settings) return E_FAIL;
      table = nm::kClientTable;
      const std::string t = " table=" + std::to_string(table);
      std::vector<std::string> ours{"0.0.0.0/0" + (own->gateway.empty() ? "" : " " + own->gateway) + t};
      // The source's own networks stay reachable for the clients as for the computer.
      const KernelIpv4 kernel = ReadKernelIpv4(ctx_->state->procRoot);
      const auto addresses = kernel.addresses.find(iface_);
      if (addresses != kernel.addresses.end())
        for (const auto& a : addresses->second)
          if (const std::string net = Subnet(a.IpAddress, a.IpMask); !net.empty() && net != "0.0.0.0/0")
            ours.push_back(net + t);
      nm::ReplaceClientEntries(*settings, std::nullopt, ours);
      auto data = UserData(*settings);
      data[nm::kSourceDeviceKey] = iface_;
      data[nm::kOwnerKey] = nm::OwnerMark();
      SetUserData(*settings, data);
      ctx_->Update(profile, *settings);
      ctx_->Reapply(path_, profile);
    }
    std::lock_guard lock(ctx_->state->mutex);
    ctx_->state->sourceIface = iface_;
    ctx_->state->sourceTable = table;
    return S_OK;
  }

  HRESULT EnablePrivate() {
    std::string source;
    std::uint32_t table = 0;
    {
      std::lock_guard lock(ctx_->state->mutex);
      source = ctx_->state->sourceIface;
      table = ctx_->state->sourceTable;
    }
    if (!DhcpServerInstalled()) return KS_E_DHCP_SERVER_MISSING;
    // The wireless library hosts on the destination, never on the source.
    nm::WriteSharingNote({nm::OwnerMark(), iface_, source, table});
    const std::string profile = ctx_->ActiveProfile(path_);
    if (profile.empty()) return S_OK;  // the network the library brings up here shares by itself
    auto settings = nm::ConnectionSettings(*ctx_->bus, profile);
    if (!settings) return E_FAIL;
    // A Wi-Fi client profile is someone else's network: serving addresses
    // there would be wrong, and our own network replaces it anyway.
    const char* wifi = NM_SETTING_WIRELESS_SETTING_NAME;
    if (nm::AsString(nm::SettingValue(*settings, NM_SETTING_CONNECTION_SETTING_NAME, NM_SETTING_CONNECTION_TYPE)) == wifi &&
        nm::AsString(nm::SettingValue(*settings, wifi, NM_SETTING_WIRELESS_MODE), NM_SETTING_WIRELESS_MODE_INFRA) ==
            NM_SETTING_WIRELESS_MODE_INFRA)
      return S_OK;
    const std::string method =
        nm::AsString(nm::SettingValue(*settings, kIpv4, kMethod), NM_SETTING_IP4_CONFIG_METHOD_AUTO);
    auto data = UserData(*settings);
    // A profile that already shares by the user's own choice keeps its method.
    if (method != kShared) {
      data[nm::kPreviousMethodKey] = method;
      (*settings)[kIpv4][kMethod] = nm::Adopt(nm::StringValue(kShared));
    }
    if (table != 0)
      nm::ReplaceClientEntries(*settings, nm::ClientRules(iface_), std::nullopt);
    data[nm::kSharedDeviceKey] = iface_;
    data[nm::kOwnerKey] = nm::OwnerMark();
    SetUserData(*settings, data);
    ctx_->Update(profile, *settings);
    try {
      ctx_->CallReapply(path_);
    } catch (const nm::NmError& e) {
      if (FromError(e) == E_ACCESSDENIED) return E_ACCESSDENIED;
      // Some changes cannot be applied live: bring the profile up again.
      ctx_->bus->Call(nm::kManagerPath, nm::kManagerIface, "ActivateConnection",
                      g_variant_new("(ooo)", profile.c_str(), path_.c_str(), "/"));
    }
    const HRESULT hr = ctx_->WaitShared(path_);
    if (FAILED(hr)) return hr;
    // NetworkManager's own rules accept the clients, but another table's drop on the same hook wins.
    const std::string out = source.empty()
                                ? linuxnet::PreferredDefaultInterface(linuxnet::ReadDefaultRoutes(ctx_->state->procRoot))
                                : source;
    std::function<std::optional<std::string>()> readRuleset;
    {
      std::lock_guard lock(ctx_->state->mutex);
      readRuleset = ctx_->state->readRuleset;
    }
    if (const auto rules = readRuleset ? readRuleset() : std::nullopt;
        rules && linuxnet::ForwardVerdictOf(*rules, iface_, out) == linuxnet::ForwardVerdict::Dropped)
      return KS_E_FORWARDING_BLOCKED;
    return S_OK;
  }

  std::shared_ptr<Context> ctx_;
  std::string path_;
  std::string iface_;
  std::string guid_;
};

class EnumObject final : public IEnumVARIANT, public std::enable_shared_from_this<EnumObject> {
 public:
  EnumObject(std::shared_ptr<Context> ctx, std::vector<std::string> devices)
      : ctx_(std::move(ctx)), devices_(std::move(devices)) {}

  HRESULT QueryInterface(const GUID& iid, std::shared_ptr<IUnknown>& out) override {
    return AnswerQuery<IEnumVARIANT>(iid, shared_from_this(), out);
  }

  HRESULT Next(std::uint32_t celt, OleVariant& element, std::uint32_t* fetched) override {
    if (fetched) *fetched = 0;
    element.unknown.reset();
    if (celt != 1) return E_INVALIDARG;
    while (position_ < devices_.size()) {
      const std::string& path = devices_[position_++];
      std::uint32_t type = NM_DEVICE_TYPE_UNKNOWN;
      try {
        type = nm::AsUint32(nm::Lookup(ctx_->DeviceProps(path), "DeviceType"));
      } catch (const nm::NmError&) {
        continue;  // gone since the enumeration began
      }
      if (type == NM_DEVICE_TYPE_LOOPBACK) continue;
      // What container and VM managers set up beside NetworkManager is no
      // connection of the user's, unless the computer reaches the world through it.
      if (ctx_->IsExternal(path) && !ctx_->CarriesDefaultRoute(ctx_->InterfaceOf(path))) continue;
      element.unknown = std::make_shared<ConnectionObject>(ctx_, path);
      if (fetched) *fetched = 1;
      return S_OK;
    }
    return S_FALSE;
  }

 private:
  std::shared_ptr<Context> ctx_;
  std::vector<std::string> devices_;
  std::size_t position_ = 0;
};

class CollectionObject final : public INetSharingEveryConnectionCollection,
                               public std::enable_shared_from_this<CollectionObject> {
 public:
  explicit CollectionObject(std::shared_ptr<Context> ctx) : ctx_(std::move(ctx)) {}

  HRESULT QueryInterface(const GUID& iid, std::shared_ptr<IUnknown>& out) override {
    return AnswerQuery<INetSharingEveryConnectionCollection>(iid, shared_from_this(), out);
  }

  HRESULT get__NewEnum(std::shared_ptr<IUnknown>& enumerator) override {
    enumerator.reset();
    try {
      auto devices = nm::Devices(*ctx_->bus);
      ctx_->DeriveGuids(devices);
      enumerator = std::make_shared<EnumObject>(ctx_, std::move(devices));
      return S_OK;
    } catch (const nm::NmError& e) {
      return FromError(e);
    }
  }

 private:
  std::shared_ptr<Context> ctx_;
};

class ManagerObject final : public INetSharingManager, public std::enable_shared_from_this<ManagerObject> {
 public:
  explicit ManagerObject(std::shared_ptr<Context> ctx) : ctx_(std::move(ctx)) {}

  HRESULT QueryInterface(const GUID& iid, std::shared_ptr<IUnknown>& out) override {
    return AnswerQuery<INetSharingManager>(iid, shared_from_this(), out);
  }

  HRESULT get_INetSharingConfigurationForINetConnection(
      const std::shared_ptr<INetConnection>& connection,
      std::shared_ptr<INetSharingConfiguration>& configuration) override {
    configuration.reset();
    const auto own = std::dynamic_pointer_cast<ConnectionObject>(connection);
    if (!own) return E_INVALIDARG;  // not one of ours
    const std::string iface = own->Interface();
    const std::string guid = own->Guid();
    if (iface.empty() || guid.empty()) return E_FAIL;
    configuration = std::make_shared<ConfigurationObject>(ctx_, own->Path(), iface, guid);
    return S_OK;
  }

  HRESULT get_EnumEveryConnection(std::shared_ptr<INetSharingEveryConnectionCollection>& collection) override {
    collection = std::make_shared<CollectionObject>(ctx_);
    return S_OK;
  }

 private:
  std::shared_ptr<Context> ctx_;
};

}  // namespace

NmNetSharing::NmNetSharing(std::filesystem::path sysfsRoot, std::filesystem::path procRoot)
    : state_(std::make_shared<State>()) {
  state_->sysfsRoot = std::move(sysfsRoot);
  state_->procRoot = std::move(procRoot);
}

void NmNetSharing::RepairLeftovers() {
  std::shared_ptr<IUnknown> object;
  CoCreateInstance(CLSID_NetSharingManager, object);
}

NmNetSharing::~NmNetSharing() = default;

HRESULT NmNetSharing::CoCreateInstance(const GUID& clsid, std::shared_ptr<IUnknown>& object) {
  object.reset();
  if (clsid != CLSID_NetSharingManager) return REGDB_E_CLASSNOTREG;
  auto ctx = std::make_shared<Context>();
  ctx->state = state_;
  try {
    ctx->bus = nm::Bus::ConnectSystem();
  } catch (const nm::NmError&) {
    return REGDB_E_CLASSNOTREG;
  }
  if (!ctx->bus->NameHasOwner(nm::kService)) return REGDB_E_CLASSNOTREG;
  bool repair = false;
  {
    std::lock_guard lock(state_->mutex);
    repair = !state_->repaired;
    state_->repaired = true;
  }
  if (repair) {
    try {
      ctx->Repair();
    } catch (const nm::NmError&) {
    }
  }
  object = std::make_shared<ManagerObject>(std::move(ctx));
  return S_OK;
}

void NmNetSharing::SetWaits(std::chrono::milliseconds activation, std::chrono::milliseconds sharing) {
  std::lock_guard lock(state_->mutex);
  state_->activationTimeout = activation;
  state_->sharingGrace = sharing;
}

void NmNetSharing::SetRulesetReader(std::function<std::optional<std::string>()> reader) {
  std::lock_guard lock(state_->mutex);
  state_->readRuleset = std::move(reader);
}

std::optional<SHARINGCONNECTIONTYPE> NmNetSharing::SharingConnectionType(const std::string& guid) const {
  std::lock_guard lock(state_->mutex);
  const auto it = state_->roles.find(guid);
  if (it == state_->roles.end()) return std::nullopt;
  return it->second;
}

std::unique_ptr<INetSharingProvider> CreateLinuxNetSharing(const std::filesystem::path& sysfsRoot,
                                                           const std::filesystem::path& procRoot) {
  auto sharing = std::make_unique<NmNetSharing>(sysfsRoot, procRoot);
  // At start, so that the window never shows sharing off while a crashed run's still shares.
  sharing->RepairLeftovers();
  return sharing;
}

}  // namespace kestrune::platform
