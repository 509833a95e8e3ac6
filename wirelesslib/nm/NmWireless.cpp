// The wireless library over NetworkManager: the eight functions of the
// wireless boundary, talking to NetworkManager on the system bus.
//
// Interfaces are NetworkManager's Wi-Fi devices, named by their interface
// name; while sharing is switched on, the destination the sharing provider
// noted comes first and the source is left out, so the network is hosted
// where the window says. Networks are the device's access points, one entry
// per name, kind and mode (the strongest one stands for the rest). Security kinds:
//   1  joined with a key of 5 or 13 characters: WEP, WPA/WPA2/WPA3 personal,
//      or an open ad hoc network; how our own network and a peer's read
//   2  WPA enterprise (802.1X), which no such key opens
//   3  an open infrastructure network
// ConnectParamA is a hash of the access point's hardware address, so that
// Connect picks the same access point again; ConnectParamB its 802.11 mode.
// Connect takes the security from the access point itself, and refuses a key
// that cannot be one for it.
//
// AddSsid hosts as an access point wherever the adapter can (ad hoc only where
// that is the only way): a 13-character key as WPA2-PSK (CCMP), a 5-character
// key as WEP where the adapter still has it. The hosted profile shares
// (ipv4.method "shared": NetworkManager serves addresses and masquerades),
// with the rules that send the clients out through the sharing source.
// Every profile we add, hosted or joined, carries our mark and its owner in
// its user data: DeleteSsid removes ours on the interface, whatever their
// name, and the first use after a run died removes that run's. AddSsid and
// Connect wait, bounded, until the activation has come up, so that 0 means
// the network is there; failures return the codes of platform/FailureCodes.h.
//
// Beside a station: a radio that may run an access point beside its joined
// station, on one channel, hosts on a virtual access-point interface of its
// own (CanHostBeside, AddApInterface), made and removed by a privileged
// helper; hosting on it takes the station's channel, and DeleteSsid on either
// interface removes it.
//
// Notifications (code 10 when a Wi-Fi device reaches "activated", 21 when it
// leaves it) come from a thread of the library's own that runs a GLib main
// context for the bus signals.
#include <NetworkManager.h>
#include <net/if.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

#include "platform/FailureCodes.h"
#include "platform/linux/NmDbus.h"
#include "platform/linux/NmMarks.h"
#include "platform/linux/NftForward.h"
#include "platform/linux/ProcRoutes.h"
#include "src/aphelper/BlockRules.h"
#include "wireless/WifiStations.h"
#include "wireless/wifi.h"
#include "wirelesslib/nm/ApHelperCall.h"
#include "wirelesslib/nm/HostedStations.h"
#include "wirelesslib/nm/Nl80211.h"


namespace nm = kestrune::platform::nm;
namespace codes = kestrune::platform;

namespace {

constexpr std::uint32_t kOk = 0;
constexpr std::uint32_t kErrAccessDenied = codes::kWifiErrAccessDenied;
constexpr std::uint32_t kErrInvalidPassword = 86;
constexpr std::uint32_t kErrInvalidParameter = 87;
constexpr std::uint32_t kErrServiceNotActive = codes::kWifiErrServiceNotActive;
constexpr std::uint32_t kErrNotFound = 1168;
constexpr std::uint32_t kErrTimeout = codes::kWifiErrTimeout;
constexpr std::uint32_t kErrFailure = 31;

constexpr std::uint32_t kSourceAcm = 0x8;
constexpr std::uint32_t kNotConnected = 1;
constexpr std::uint8_t kKindOwn = 1;
constexpr std::uint8_t kKindWpa = 2;
constexpr std::uint8_t kKindOpen = 3;
constexpr std::size_t kMaxSsidBytes = 32;
constexpr auto kActivationTimeout = std::chrono::seconds(30);
constexpr auto kActivationPoll = std::chrono::milliseconds(50);
// A new interface reaches NetworkManager and its supplicant in about a second.
constexpr auto kVirtualApReady = std::chrono::seconds(20);
const std::string kMarker = "KESTRUNE ";


std::uint32_t ErrorOf(const nm::NmError& e) {
  const std::string& name = e.DbusName();
  if (name.find("PermissionDenied") != std::string::npos || name.find("AccessDenied") != std::string::npos)
    return kErrAccessDenied;
  if (name.empty() || name.find("ServiceUnknown") != std::string::npos ||
      name.find("NameHasNoOwner") != std::string::npos)
    return kErrServiceNotActive;
  return kErrFailure;
}

// Strict UTF-16 → UTF-8; nullopt for unpaired surrogates.
std::optional<std::string> ToUtf8(const char16_t* text) {
  glong length = 0;
  while (text[length] != 0) ++length;
  gchar* out = g_utf16_to_utf8(reinterpret_cast<const gunichar2*>(text), length, nullptr, nullptr, nullptr);
  if (out == nullptr) return std::nullopt;
  std::string s(out);
  g_free(out);
  return s;
}

std::u16string ToUtf16(const std::string& utf8) {
  gunichar2* out = g_utf8_to_utf16(utf8.c_str(), static_cast<glong>(utf8.size()), nullptr, nullptr, nullptr);
  if (out == nullptr) return {};
  std::u16string s(reinterpret_cast<const char16_t*>(out));
  g_free(out);
  return s;
}

// An SSID's octets as text for the user: UTF-8 when they are, else a guess.
std::u16string SsidText(const std::string& octets) {
  if (octets.empty()) return {};
  gchar* text = nm_utils_ssid_to_utf8(reinterpret_cast<const guint8*>(octets.data()), octets.size());
  std::u16string out = text != nullptr ? ToUtf16(text) : std::u16string();
  g_free(text);
  return out;
}

std::uint32_t HashText(const std::string& text) {
  std::uint32_t h = 2166136261u;  // FNV-1a
  for (unsigned char c : text) h = (h ^ c) * 16777619u;
  return h;
}

std::uint8_t KindOf(std::uint32_t flags, std::uint32_t wpa, std::uint32_t rsn, std::uint32_t mode) {
  if ((wpa | rsn) != 0)
    return ((wpa | rsn) & (NM_802_11_AP_SEC_KEY_MGMT_PSK | NM_802_11_AP_SEC_KEY_MGMT_SAE)) != 0 ? kKindOwn : kKindWpa;
  if ((flags & NM_802_11_AP_FLAGS_PRIVACY) != 0) return kKindOwn;
  if (mode == NM_802_11_MODE_ADHOC) return kKindOwn;
  return kKindOpen;
}

enum class KeyKind { Open, Wep, Psk, Invalid };

KeyKind KeyKindOf(const std::string& key) {
  if (key.empty()) return KeyKind::Open;
  // 13 characters would make a WEP-104 key too: WPA2 is what current devices join.
  if (nm_utils_wpa_psk_valid(key.c_str())) return KeyKind::Psk;
  if (nm_utils_wep_key_valid(key.c_str(), NM_WEP_KEY_TYPE_KEY)) return KeyKind::Wep;
  return KeyKind::Invalid;
}

void AddSecurity(nm::Settings& s, KeyKind kind, const std::string& key) {
  auto& sec = s["802-11-wireless-security"];
  if (kind == KeyKind::Wep) {
    sec["key-mgmt"] = nm::Adopt(nm::StringValue("none"));
    sec["auth-alg"] = nm::Adopt(nm::StringValue("open"));
    sec["wep-key0"] = nm::Adopt(nm::StringValue(key));
    sec["wep-key-type"] = nm::Adopt(g_variant_new_uint32(NM_WEP_KEY_TYPE_KEY));
  } else {
    sec["key-mgmt"] = nm::Adopt(nm::StringValue("wpa-psk"));
    sec["psk"] = nm::Adopt(nm::StringValue(key));
  }
}

// Hosting: WPA2 with CCMP only, which every current device joins.
void AddWpa2Only(nm::Settings& s) {
  auto& sec = s["802-11-wireless-security"];
  sec["proto"] = nm::Adopt(nm::StringArrayValue({"rsn"}));
  sec["pairwise"] = nm::Adopt(nm::StringArrayValue({"ccmp"}));
  sec["group"] = nm::Adopt(nm::StringArrayValue({"ccmp"}));
}

struct HostingChoice {
  const char* mode = nullptr;  // "ap" or "adhoc"; null when it cannot host
  std::uint32_t error = 0;
};

// How an adapter with these capabilities hosts a network with this key.
HostingChoice ChooseHosting(std::uint32_t caps, KeyKind key) {
  const bool ap = (caps & NM_WIFI_DEVICE_CAP_AP) != 0;
  const bool adhoc = (caps & NM_WIFI_DEVICE_CAP_ADHOC) != 0;
  if (!ap && !adhoc) return {nullptr, codes::kWifiErrCannotHost};
  switch (key) {
    case KeyKind::Wep:
      if ((caps & (NM_WIFI_DEVICE_CAP_CIPHER_WEP40 | NM_WIFI_DEVICE_CAP_CIPHER_WEP104)) == 0)
        return {nullptr, codes::kWifiErrWepUnsupported};
      return {ap ? "ap" : "adhoc", 0};
    case KeyKind::Psk:
      if ((caps & (NM_WIFI_DEVICE_CAP_RSN | NM_WIFI_DEVICE_CAP_CIPHER_CCMP)) == 0)
        return {nullptr, codes::kWifiErrSecurityUnsupported};
      if (ap) return {"ap", 0};
      // WPA2 in an ad hoc network needs the adapter's IBSS RSN support.
      if ((caps & NM_WIFI_DEVICE_CAP_IBSS_RSN) != 0) return {"adhoc", 0};
      return {nullptr, codes::kWifiErrSecurityUnsupported};
    case KeyKind::Open:
      return {ap ? "ap" : "adhoc", 0};
    case KeyKind::Invalid:
      break;
  }
  return {nullptr, kErrInvalidParameter};
}

// NetworkManager's reason for a device's failure, as a result of ours.
std::uint32_t FailureCode(std::uint32_t reason) {
  switch (reason) {
    case NM_DEVICE_STATE_REASON_SUPPLICANT_TIMEOUT: return codes::kWifiErrSupplicantTimeout;
    case NM_DEVICE_STATE_REASON_NO_SECRETS:
    case NM_DEVICE_STATE_REASON_SUPPLICANT_DISCONNECT: return codes::kWifiErrKeyRefused;
    case NM_DEVICE_STATE_REASON_SUPPLICANT_CONFIG_FAILED:
    case NM_DEVICE_STATE_REASON_SUPPLICANT_FAILED:
    case NM_DEVICE_STATE_REASON_SUPPLICANT_AVAILABLE: return codes::kWifiErrSupplicantFailed;
    case NM_DEVICE_STATE_REASON_REMOVED:
    case NM_DEVICE_STATE_REASON_NOW_UNMANAGED:
    case NM_DEVICE_STATE_REASON_SLEEPING: return codes::kWifiErrAdapterGone;
    case NM_DEVICE_STATE_REASON_SSID_NOT_FOUND: return codes::kWifiErrNetworkNotFound;
    case NM_DEVICE_STATE_REASON_SHARED_START_FAILED:
    case NM_DEVICE_STATE_REASON_SHARED_FAILED: return codes::kWifiErrSharingFailed;
    case NM_DEVICE_STATE_REASON_IP_CONFIG_UNAVAILABLE:
    case NM_DEVICE_STATE_REASON_IP_CONFIG_EXPIRED: return codes::kWifiErrNoAddress;
    default: return codes::kWifiErrActivationFailed;
  }
}

struct AccessPoint {
  std::string path;
  std::string ssid;  // octets
  std::uint8_t kind = 0;
  std::uint32_t mode = 0;
  std::uint32_t flags = 0;
  std::uint32_t wpa = 0;
  std::uint32_t rsn = 0;
  std::uint8_t strength = 0;
  std::uint32_t frequency = 0;
  std::uint32_t hash = 0;
  bool connected = false;
};

// Our own profiles: their path and uuid, as NetworkManager may hand a path on.
struct OwnProfile {
  std::string path;
  std::string uuid;
};

struct Event {
  TWifiNotification notification{};
  TWifiConnectionData data{};
};

// A network hosted beside a station of the same radio.
struct Beside {
  std::string station;  // the interface joined to the computer's own network
  std::string ap;       // ours beside it on the same radio
  std::string profile;  // the hosted network's
  bool aside = false;   // taken down until the station is back
};

class Library {
 public:
  ~Library() {
    std::thread worker;
    {
      std::lock_guard lock(mutex_);
      callback_ = nullptr;
      stop_ = true;
      if (loop_ != nullptr) g_main_loop_quit(loop_);
      worker = std::move(thread_);
    }
    if (worker.joinable()) {
      if (worker.get_id() == std::this_thread::get_id())
        worker.detach();
      else
        worker.join();
    }
  }

  std::uint32_t EnumInterface(TWifiInterfaceList* list) {
    if (list == nullptr) return kErrInvalidParameter;
    std::memset(list, 0, sizeof *list);
    try {
      auto bus = Bus();
      std::vector<std::string> names;
      for (const auto& path : nm::Devices(*bus)) {
        const auto props = bus->GetAll(path, nm::kDeviceIface);
        if (nm::AsUint32(nm::Lookup(props, "DeviceType")) != NM_DEVICE_TYPE_WIFI) continue;
        const std::string iface = nm::AsString(nm::Lookup(props, "Interface"));
        if (!iface.empty()) names.push_back(iface);
      }
      // While this process shares: the destination first, never the source.
      if (const auto note = nm::ReadSharingNote(); note && note->owner == nm::OwnerMark()) {
        names.erase(std::remove(names.begin(), names.end(), note->source), names.end());
        const auto dest = std::find(names.begin(), names.end(), note->destination);
        if (dest != names.end()) std::rotate(names.begin(), dest, dest + 1);
      }
      std::uint32_t n = 0;
      for (const auto& iface : names) {
        if (n == kWifiMaxInterfaces) break;
        list->Entries[n++].Id = Intern(ToUtf16(iface));
      }
      list->Count = n;
      return kOk;
    } catch (const nm::NmError& e) {
      return ErrorOf(e);
    }
  }

  std::uint32_t GetVisibleNetworkList(const char16_t* id, TWifiNetworkList* list) {
    if (id == nullptr || list == nullptr) return kErrInvalidParameter;
    std::memset(list, 0, sizeof *list);
    try {
      auto bus = Bus();
      const std::string device = FindDevice(*bus, id);
      if (device.empty()) return kErrInvalidParameter;
      auto aps = Networks(*bus, device);
      // Crowded air: the connected network and the strongest others, in order.
      if (aps.size() > kWifiMaxNetworks) {
        std::vector<std::size_t> order(aps.size());
        for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
        std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
          if (aps[a].connected != aps[b].connected) return aps[a].connected;
          return aps[a].strength > aps[b].strength;
        });
        order.resize(kWifiMaxNetworks);
        std::sort(order.begin(), order.end());
        std::vector<AccessPoint> kept;
        for (auto i : order) kept.push_back(aps[i]);
        aps = std::move(kept);
      }
      std::uint32_t n = 0;
      for (const auto& ap : aps) {
        TWifiNetworkEntry& e = list->Entries[n++];
        const std::u16string name = SsidText(ap.ssid).substr(0, kWifiSSIDUnits - 1);
        std::copy(name.begin(), name.end(), e.SSID);
        e.AuxByte = ap.strength;
        e.State = ap.connected ? 0 : kNotConnected;
        e.Security = ap.kind;
        e.AuxValue = ap.frequency;
        e.ConnectParamA = ap.hash;
        e.ConnectParamB = ap.mode;
      }
      list->Count = n;
      return kOk;
    } catch (const nm::NmError& e) {
      return ErrorOf(e);
    }
  }

  std::uint32_t Connect(const char16_t* id, const char16_t* ssid, const char16_t* key, std::uint32_t /*security*/,
                        std::uint32_t paramA, std::uint32_t paramB) {
    if (id == nullptr || ssid == nullptr || key == nullptr) return kErrInvalidParameter;
    const auto name = ToUtf8(ssid);
    const auto secret = ToUtf8(key);
    if (!name || name->empty() || name->size() > kMaxSsidBytes || !secret) return kErrInvalidParameter;
    try {
      auto bus = Bus();
      const std::string device = FindDevice(*bus, id);
      if (device.empty()) return kErrInvalidParameter;
      // The access point listed with these parameters, else the strongest of that name.
      const AccessPoint* chosen = nullptr;
      const auto aps = AccessPoints(*bus, device);
      for (const auto& ap : aps) {
        if (ap.ssid != *name) continue;
        if (ap.hash == paramA && ap.mode == paramB) {
          chosen = &ap;
          break;
        }
        if (chosen == nullptr || ap.strength > chosen->strength) chosen = &ap;
      }
      if (chosen == nullptr) return kErrNotFound;

      nm::Settings s;
      s["connection"]["id"] = nm::Adopt(nm::StringValue(kMarker + *name));
      s["connection"]["type"] = nm::Adopt(nm::StringValue("802-11-wireless"));
      s["connection"]["autoconnect"] = nm::Adopt(g_variant_new_boolean(FALSE));
      s["802-11-wireless"]["ssid"] = nm::Adopt(nm::BytesValue(*name));
      s["802-11-wireless"]["mode"] =
          nm::Adopt(nm::StringValue(chosen->mode == NM_802_11_MODE_ADHOC ? "adhoc" : "infrastructure"));
      nm::SetUserData(s, {{nm::kClientKey, Interface(id)}, {nm::kOwnerKey, nm::OwnerMark()}});
      if ((chosen->wpa | chosen->rsn) != 0) {
        // The network decides how the key reads: 13 characters are a WPA passphrase here.
        if (!nm_utils_wpa_psk_valid(secret->c_str())) return kErrInvalidPassword;
        AddSecurity(s, KeyKind::Psk, *secret);
      } else if ((chosen->flags & NM_802_11_AP_FLAGS_PRIVACY) != 0) {
        if (!nm_utils_wep_key_valid(secret->c_str(), NM_WEP_KEY_TYPE_KEY)) return kErrInvalidPassword;
        AddSecurity(s, KeyKind::Wep, *secret);
      }

      RemoveOwnProfiles(*bus, *name, Interface(id));
      NoteRequested(device, *name);
      const nm::Variant reply =
          bus->Call(nm::kManagerPath, nm::kManagerIface, "AddAndActivateConnection",
                    g_variant_new("(@a{sa{sv}}oo)", nm::BuildSettings(s), device.c_str(), chosen->path.c_str()), "(oo)");
      const gchar* profile = nullptr;
      const gchar* active = nullptr;
      g_variant_get(reply.get(), "(&o&o)", &profile, &active);
      Remember(*bus, *name, profile);
      return Settle(*bus, device, *name, profile, active);
    } catch (const nm::NmError& e) {
      return ErrorOf(e);
    }
  }

  std::uint32_t Disconnect(const char16_t* id) {
    if (id == nullptr) return kErrInvalidParameter;
    try {
      auto bus = Bus();
      const std::string device = FindDevice(*bus, id);
      if (device.empty()) return kErrInvalidParameter;
      bus->Call(device, nm::kDeviceIface, "Disconnect", nullptr);
      return kOk;
    } catch (const nm::NmError& e) {
      return ErrorOf(e);
    }
  }

  std::uint32_t AddSsid(const char16_t* id, const char16_t* ssid, const char16_t* key) {
    if (id == nullptr || ssid == nullptr || key == nullptr) return kErrInvalidParameter;
    const auto name = ToUtf8(ssid);
    const auto secret = ToUtf8(key);
    if (!name || name->empty() || name->size() > kMaxSsidBytes || !secret) return kErrInvalidParameter;
    const KeyKind keyKind = KeyKindOf(*secret);
    if (keyKind == KeyKind::Invalid) return kErrInvalidParameter;
    try {
      auto bus = Bus();
      const std::string device = FindDevice(*bus, id);
      if (device.empty()) return kErrInvalidParameter;
      const std::string iface = Interface(id);
      if (CutsOff(iface)) return codes::kWifiErrUplinkAdapter;
      std::uint32_t caps = 0;
      try {
        caps = nm::AsUint32(bus->Get(device, nm::kWirelessIface, "WirelessCapabilities"));
      } catch (const nm::NmError&) {
      }
      const HostingChoice choice = ChooseHosting(caps, keyKind);
      if (choice.mode == nullptr) return choice.error;
      if (::access("/usr/sbin/dnsmasq", X_OK) != 0 && ::access("/usr/bin/dnsmasq", X_OK) != 0)
        return codes::kWifiErrDhcpServerMissing;
      // Left to itself NetworkManager may pick a channel the radio may not
      // start on (channel 13 in the world domain), and then times out.
      // Beside a station of the same radio there is one channel: the station's.
      const auto station = StationBeside(iface);
      std::optional<kestrune::wireless::StartChannel> start;
      if (station) start = station->second;
      if (!start)
        if (const auto channels = kestrune::wireless::ReadRadioChannels(iface)) {
          start = kestrune::wireless::ChooseStartChannel(*channels);
          if (!start) return codes::kWifiErrNoChannel;
        }

      gchar* uuid = g_uuid_string_random();
      nm::Settings s;
      s["connection"]["id"] = nm::Adopt(nm::StringValue(kMarker + *name));
      s["connection"]["uuid"] = nm::Adopt(nm::StringValue(uuid));
      s["connection"]["type"] = nm::Adopt(nm::StringValue("802-11-wireless"));
      // Kept in memory only and brought back by NetworkManager itself after a
      // sleep or its own restart, but never after a reboot, when no program of
      // ours is there to show it.
      s["connection"]["autoconnect"] = nm::Adopt(g_variant_new_boolean(TRUE));
      s["connection"]["interface-name"] = nm::Adopt(nm::StringValue(iface));
      g_free(uuid);
      s["802-11-wireless"]["ssid"] = nm::Adopt(nm::BytesValue(*name));
      s["802-11-wireless"]["mode"] = nm::Adopt(nm::StringValue(choice.mode));
      if (start) {
        s["802-11-wireless"]["band"] = nm::Adopt(nm::StringValue(start->band));
        s["802-11-wireless"]["channel"] = nm::Adopt(g_variant_new_uint32(start->channel));
      }
      if (keyKind != KeyKind::Open) AddSecurity(s, keyKind, *secret);
      if (keyKind == KeyKind::Psk) AddWpa2Only(s);
      s["ipv4"]["method"] = nm::Adopt(nm::StringValue("shared"));
      s["ipv6"]["method"] = nm::Adopt(nm::StringValue("ignore"));
      // The clients leave through the sharing source, as the provider set it up.
      if (const auto note = nm::ReadSharingNote();
          note && note->owner == nm::OwnerMark() && note->destination == iface && note->table != 0)
        s["ipv4"]["routing-rules"] = nm::RoutingRules(nm::ClientRules(iface));
      nm::SetUserData(s, {{nm::kHotspotKey, iface}, {nm::kOwnerKey, nm::OwnerMark()}});

      RemoveOwnProfiles(*bus, *name, iface);
      const std::string profilePath = AddHotspotProfile(*bus, s);
      Remember(*bus, *name, profilePath);
      std::string active;
      NoteRequested(device, *name);
      try {
        const nm::Variant reply = bus->Call(nm::kManagerPath, nm::kManagerIface, "ActivateConnection",
                                            g_variant_new("(ooo)", profilePath.c_str(), device.c_str(), "/"), "(o)");
        const gchar* a = nullptr;
        g_variant_get(reply.get(), "(&o)", &a);
        active = a;
      } catch (const nm::NmError& e) {
        DeleteProfile(*bus, *name, profilePath);
        return ErrorOf(e);
      }
      std::uint32_t rc = Settle(*bus, device, *name, profilePath, active);
      if (rc == kOk && !SharedNatInPlace(iface)) {
        // NetworkManager gives its firewall call about a second; on a loaded
        // machine that runs out, and the network comes up without NAT while
        // reported up. Activating again sets the table up.
        try {
          const nm::Variant reply = bus->Call(nm::kManagerPath, nm::kManagerIface, "ActivateConnection",
                                              g_variant_new("(ooo)", profilePath.c_str(), device.c_str(), "/"), "(o)");
          const gchar* a = nullptr;
          g_variant_get(reply.get(), "(&o)", &a);
          rc = Settle(*bus, device, *name, profilePath, a);
        } catch (const nm::NmError& e) {
          DeleteProfile(*bus, *name, profilePath);
          return ErrorOf(e);
        }
      }
      if (rc == kOk && station) {
        std::lock_guard lock(mutex_);
        beside_ = Beside{station->first, iface, profilePath, false};
      }
      if (rc == kOk) Hosted(iface, true);
      return rc;
    } catch (const nm::NmError& e) {
      return ErrorOf(e);
    }
  }

  // Whether NetworkManager's NAT for the shared network is there; true where
  // the rules cannot be read (only with the right to administer the network).
  static bool SharedNatInPlace(const std::string& iface) {
    if (::if_nametoindex(iface.c_str()) == 0) return true;  // not in this namespace: nothing to read here
    const std::string table = "table ip nm-shared-" + iface + " ";
    for (int attempt = 0; attempt < 4; ++attempt) {
      const auto rules = kestrune::platform::linuxnet::ReadRuleset();
      if (!rules) return true;
      if (rules->find(table) != std::string::npos) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(500));
    }
    return false;
  }

  std::uint32_t DeleteSsid(const char16_t* id, const char16_t* ssid) {
    if (id == nullptr || ssid == nullptr) return kErrInvalidParameter;
    const auto name = ToUtf8(ssid);
    if (!name) return kErrInvalidParameter;
    try {
      auto bus = Bus();
      const std::string iface = Interface(id);
      {
        // Ended on purpose: the station's comings and goings no longer move it.
        std::lock_guard lock(mutex_);
        if (beside_ && (beside_->ap == iface || beside_->station == iface)) beside_.reset();
      }
      const auto removed = RemoveOwnProfiles(*bus, *name, iface);
      if (!removed) return kErrFailure;
      Hosted(iface, false);
      const std::optional<bool> apRemoved = RemoveVirtualAp(iface);
      if (apRemoved && !*apRemoved) return kErrFailure;
      return *removed == 0 && !apRemoved ? kErrNotFound : kOk;
    } catch (const nm::NmError& e) {
      return ErrorOf(e);
    }
  }

  // Whether the adapter may host beside the network it is joined to: 0, or why not.
  std::uint32_t CanHostBeside(const char16_t* id) {
    if (id == nullptr) return kErrInvalidParameter;
    const std::string station = Interface(id);
    if (station.empty() || ::if_nametoindex(station.c_str()) == 0) return kErrInvalidParameter;
    if (kestrune::wireless::InterfaceFrequency(station) == 0) return codes::kWifiErrNotJoined;
    const auto modes = kestrune::wireless::ReadRadioModes(station);
    if (!modes || !kestrune::wireless::AllowsApBesideStation(*modes)) return codes::kWifiErrCannotHostBeside;
    if (kestrune::wireless::ApHelperPath().empty()) return codes::kWifiErrApHelperMissing;
    return kOk;
  }

  // Makes the virtual access point beside the adapter's station and waits
  // until NetworkManager can use it; EnumInterface lists it from then on.
  std::uint32_t AddApInterface(const char16_t* id) {
    const std::uint32_t can = CanHostBeside(id);
    if (can != kOk) return can;
    const std::string station = Interface(id);
    const std::string name = kestrune::wireless::VirtualApName(station);
    try {
      auto bus = Bus();
      if (::if_nametoindex(name.c_str()) == 0) {
        // Noted first: a run that dies while the helper works still leaves a trace to clean.
        nm::WriteVirtualApNote({nm::OwnerMark(), name, station});
        std::string detail;
        const auto made = kestrune::wireless::CallApHelper({"add", station, name}, &detail);
        if (made != kestrune::wireless::HelperResult::Ok) {
          nm::RemoveVirtualApNote();
          return HelperFailure(made);
        }
      } else if (const auto note = nm::ReadVirtualApNote(); !note || note->name != name) {
        return codes::kWifiErrVirtualApFailed;  // someone else's interface of that name
      }
      const auto deadline = std::chrono::steady_clock::now() + kVirtualApReady;
      for (;;) {
        const std::string device = FindDevice(*bus, name);
        if (!device.empty()) {
          std::uint32_t state = NM_DEVICE_STATE_UNKNOWN;
          try {
            state = nm::AsUint32(bus->Get(device, nm::kDeviceIface, "State"));
          } catch (const nm::NmError&) {
          }
          if (state >= NM_DEVICE_STATE_DISCONNECTED) return kOk;
        }
        if (std::chrono::steady_clock::now() >= deadline) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
      }
      RemoveVirtualAp(name);
      return codes::kWifiErrVirtualApFailed;
    } catch (const nm::NmError& e) {
      return ErrorOf(e);
    }
  }

  // --- Devices on the hosted networks (wireless/WifiStations.h) ---

  std::uint32_t EnumStations(TWifiStationList* list) {
    if (list == nullptr) return kErrInvalidParameter;
    std::memset(list, 0, sizeof *list);
    for (const auto& station : Watch().Stations()) {
      if (list->Count == kWifiMaxStations) break;
      TWifiStation& e = list->Entries[list->Count++];
      const auto copy = [](const std::string& from, char* to, std::size_t size) {
        const std::size_t n = std::min(from.size(), size - 1);
        std::memcpy(to, from.data(), n);
        to[n] = '\0';
      };
      copy(station.mac, e.HardwareAddress, sizeof e.HardwareAddress);
      copy(station.address, e.Address, sizeof e.Address);
      // A name cut inside a character would not be UTF-8: cut before it.
      std::string name = station.hostName.substr(0, sizeof e.HostName - 1);
      while (!name.empty() && name.size() < station.hostName.size() &&
             (static_cast<unsigned char>(station.hostName[name.size()]) & 0xC0) == 0x80)
        name.pop_back();
      copy(name, e.HostName, sizeof e.HostName);
      e.ConnectedSince = station.connectedSince;
    }
    return kOk;
  }

  std::uint32_t RegisterStationNotification(TWifiStationsChanged callback, void* context) {
    // Held while calling back, so a null receiver returns only once no call is under way.
    std::lock_guard lock(stationCallbackMutex_);
    stationCallback_ = callback;
    stationContext_ = context;
    if (callback != nullptr) Watch();
    return kOk;
  }

  std::uint32_t SetBlockedStations(const char* addresses) {
    if (addresses == nullptr) return kErrInvalidParameter;
    // What the helper would refuse is refused here, before anything is kept.
    const auto parsed = kestrune::aphelper::ParseMacList(addresses);
    if (!parsed) return kErrInvalidParameter;
    const std::vector<std::string>& list = *parsed;
    std::vector<std::string> ifaces;
    {
      std::lock_guard lock(mutex_);
      blocked_ = list;
      ifaces = hosted_;
    }
    std::uint32_t rc = kOk;
    for (const auto& iface : ifaces)
      if (const std::uint32_t r = ApplyBlockList(iface, list); r != kOk) rc = r;
    return rc;
  }

  std::uint32_t RegisterNotification(TWifiNotificationCallback callback) {
    if (callback == nullptr) return kErrInvalidParameter;
    std::unique_lock lock(mutex_);
    for (;;) {
      if (!thread_.joinable()) break;
      if (!stop_ || OnOwnThread()) {
        // Running, or re-registered from inside a callback: the same thread goes on.
        stop_ = false;
        callback_ = callback;
        return kOk;
      }
      // A worker told to stop from inside its callback is still winding down.
      std::thread old = std::move(thread_);
      lock.unlock();
      old.join();
      lock.lock();
    }
    std::shared_ptr<nm::Bus> bus;
    try {
      lock.unlock();
      bus = Bus();
      lock.lock();
    } catch (const nm::NmError& e) {
      return ErrorOf(e);
    }
    if (thread_.joinable()) {  // another caller started one meanwhile
      callback_ = callback;
      return kOk;
    }
    stop_ = false;
    started_ = false;
    callback_ = callback;
    thread_ = std::thread([this, bus] { Run(bus); });
    // The subscription exists before we return, so no event of a later call is missed.
    started_cv_.wait(lock, [this] { return started_; });
    return kOk;
  }

  std::uint32_t UnRegisterNotification() {
    std::thread worker;
    {
      std::lock_guard lock(mutex_);
      callback_ = nullptr;
      stop_ = true;
      if (loop_ != nullptr) g_main_loop_quit(loop_);
      // From inside a callback the worker cannot wait for itself; it ends when
      // the callback returns, and a later register or unload joins it.
      if (OnOwnThread()) return kOk;
      worker = std::move(thread_);
    }
    if (worker.joinable()) worker.join();
    // Another caller may be joining the worker: wait out a callback in flight.
    std::lock_guard quiet(callbackMutex_);
    return kOk;
  }

 private:
  // Whether a callback on our own worker thread is calling in: it cannot wait
  // for itself. A thread id, not a thread_local flag: a library loaded at run
  // time would hold it in dynamic TLS, on which the leak checker's tracer
  // crashes now and then at exit. Called with mutex_ held.
  bool OnOwnThread() const { return thread_.get_id() == std::this_thread::get_id(); }

  // One connection for the calls, made again when the bus went away or the
  // system bus is now another one.
  std::shared_ptr<nm::Bus> Bus() {
    std::lock_guard lock(busMutex_);
    if (!bus_ || bus_->Closed() || bus_->Address() != nm::Bus::SystemAddress()) {
      bus_.reset();
      bus_ = nm::Bus::ConnectSystem();
      RemoveDeadRunsProfiles(*bus_);
      RemoveDeadRunsVirtualAp();
    }
    return bus_;
  }

  kestrune::wireless::StationWatch& Watch() {
    std::lock_guard lock(watchMutex_);
    if (!watch_) watch_ = std::make_unique<kestrune::wireless::StationWatch>([this] { StationsChanged(); });
    return *watch_;
  }

  void StationsChanged() {
    std::lock_guard lock(stationCallbackMutex_);
    if (stationCallback_ != nullptr) stationCallback_(stationContext_);
  }

  // An interface starts or stops hosting: watched for devices, and the block
  // list put on it or taken off.
  void Hosted(const std::string& iface, bool on) {
    std::vector<std::string> ifaces;
    std::vector<std::string> blocked;
    {
      std::lock_guard lock(mutex_);
      const auto it = std::find(hosted_.begin(), hosted_.end(), iface);
      if (on && it == hosted_.end()) hosted_.push_back(iface);
      if (!on && it != hosted_.end()) hosted_.erase(it);
      ifaces = hosted_;
      if (on) blocked = blocked_;
    }
    Watch().SetInterfaces(ifaces);
    // Hosting stands without it; the devices window says when a block failed.
    ApplyBlockList(iface, blocked);
  }

  // The helper keeps the blocked devices off the network's Internet and puts
  // them off the air; nothing to do while nothing is or was blocked there.
  std::uint32_t ApplyBlockList(const std::string& iface, const std::vector<std::string>& list) {
    {
      std::lock_guard lock(mutex_);
      if (list.empty() && std::find(blockApplied_.begin(), blockApplied_.end(), iface) == blockApplied_.end())
        return kOk;
    }
    std::string joined;
    for (const auto& mac : list) joined += (joined.empty() ? "" : ",") + mac;
    std::vector<std::string> args{"block", iface};
    if (!joined.empty()) args.push_back(joined);
    std::string detail;
    const auto result = kestrune::wireless::CallApHelper(args, &detail);
    if (result != kestrune::wireless::HelperResult::Ok) return HelperFailure(result);
    std::lock_guard lock(mutex_);
    const auto it = std::find(blockApplied_.begin(), blockApplied_.end(), iface);
    if (list.empty() && it != blockApplied_.end()) blockApplied_.erase(it);
    if (!list.empty() && it == blockApplied_.end()) blockApplied_.push_back(iface);
    return kOk;
  }

  static std::uint32_t HelperFailure(kestrune::wireless::HelperResult result) {
    switch (result) {
      case kestrune::wireless::HelperResult::NotAuthorized: return kErrAccessDenied;
      case kestrune::wireless::HelperResult::Missing: return codes::kWifiErrApHelperMissing;
      default: return codes::kWifiErrVirtualApFailed;
    }
  }

  // Removes the noted virtual access point, and the note once it is gone.
  static bool RemoveNotedAp(const nm::VirtualApNote& note) {
    if (::if_nametoindex(note.name.c_str()) != 0) {
      std::string detail;
      if (kestrune::wireless::CallApHelper({"remove", note.name}, &detail) != kestrune::wireless::HelperResult::Ok)
        return false;
    }
    nm::RemoveVirtualApNote();
    return true;
  }

  // Removes our virtual access point when iface is it or its station: true
  // when removed, false when that failed, nullopt when there was none.
  static std::optional<bool> RemoveVirtualAp(const std::string& iface) {
    const auto note = nm::ReadVirtualApNote();
    if (!note || note->owner != nm::OwnerMark() || (note->name != iface && note->station != iface))
      return std::nullopt;
    return RemoveNotedAp(*note);
  }

  // A joined station on the radio of iface and its channel, the one to host on.
  static std::optional<std::pair<std::string, kestrune::wireless::StartChannel>> StationBeside(
      const std::string& iface) {
    for (const auto& sibling : kestrune::wireless::SiblingInterfaces(iface)) {
      const std::uint32_t frequency = kestrune::wireless::InterfaceFrequency(sibling);
      if (kestrune::wireless::ChannelOf(frequency) != 0)
        return std::make_pair(sibling, kestrune::wireless::StartChannel{frequency > 4000 ? "a" : "bg",
                                                                        kestrune::wireless::ChannelOf(frequency)});
    }
    return std::nullopt;
  }

  // An access point beside a station shares the radio's one channel. When the
  // station leaves (its network moved to another channel, say), the access
  // point steps aside so that the station can join again, and comes back on
  // the channel the station is on then.
  void FollowStation(nm::Bus& bus, const std::string& device, std::uint32_t now, std::uint32_t before) {
    Beside beside;
    {
      std::lock_guard lock(mutex_);
      if (!beside_) return;
      beside = *beside_;
    }
    try {
      if (nm::AsString(bus.Get(device, nm::kDeviceIface, "Interface")) != beside.station) return;
      const std::string ap = FindDevice(bus, beside.ap);
      if (ap.empty()) return;
      if (before == NM_DEVICE_STATE_ACTIVATED && now != NM_DEVICE_STATE_ACTIVATED && !beside.aside) {
        const std::string active = nm::AsString(bus.Get(ap, nm::kDeviceIface, "ActiveConnection"));
        if (!active.empty() && active != "/")
          bus.Call(nm::kManagerPath, nm::kManagerIface, "DeactivateConnection", g_variant_new("(o)", active.c_str()));
        SetAside(beside, true);
      } else if (now == NM_DEVICE_STATE_ACTIVATED && beside.aside) {
        const auto station = StationBeside(beside.ap);
        auto settings = nm::ConnectionSettings(bus, beside.profile);
        if (!station || !settings) return;
        (*settings)["802-11-wireless"]["band"] = nm::Adopt(nm::StringValue(station->second.band));
        (*settings)["802-11-wireless"]["channel"] = nm::Adopt(g_variant_new_uint32(station->second.channel));
        constexpr guint32 kInMemory = 0x2;
        bus.Call(beside.profile, nm::kConnectionIface, "Update2",
                 g_variant_new("(@a{sa{sv}}u@a{sv})", nm::BuildSettings(*settings), kInMemory,
                               g_variant_new_array(G_VARIANT_TYPE("{sv}"), nullptr, 0)));
        bus.Call(nm::kManagerPath, nm::kManagerIface, "ActivateConnection",
                 g_variant_new("(ooo)", beside.profile.c_str(), ap.c_str(), "/"));
        SetAside(beside, false);
      }
    } catch (const nm::NmError&) {
      // Gone meanwhile, or not ours to change: the next state change tries again.
    }
  }

  void SetAside(const Beside& beside, bool aside) {
    std::lock_guard lock(mutex_);
    if (beside_ && beside_->ap == beside.ap && beside_->profile == beside.profile) beside_->aside = aside;
  }

  // The virtual access point of a run that died goes with its profiles.
  static void RemoveDeadRunsVirtualAp() {
    // What cannot be removed now, the next start tries again.
    if (const auto note = nm::ReadVirtualApNote(); note && !nm::OwnerAlive(note->owner)) RemoveNotedAp(*note);
  }

  // Hotspots and joins of a run that died are not the user's: they go.
  static void RemoveDeadRunsProfiles(nm::Bus& bus) {
    try {
      for (const auto& path : nm::Connections(bus)) {
        const auto s = nm::ConnectionSettings(bus, path);
        if (!s) continue;
        const auto data = nm::UserData(*s);
        if (data.count(nm::kHotspotKey) == 0 && data.count(nm::kClientKey) == 0) continue;
        const auto owner = data.find(nm::kOwnerKey);
        if (owner != data.end() && nm::OwnerAlive(owner->second)) continue;
        try {
          bus.Call(path, nm::kConnectionIface, "Delete", nullptr);
        } catch (const nm::NmError&) {
        }
      }
    } catch (const nm::NmError&) {
    }
  }

  // Hosting on iface would take the computer off its own Internet: it is the
  // sharing source, or the only interface with a default route.
  static bool CutsOff(const std::string& iface) {
    if (const auto note = nm::ReadSharingNote(); note && note->owner == nm::OwnerMark() && note->source == iface)
      return true;
    bool own = false, other = false;
    for (const auto& r : kestrune::platform::linuxnet::ReadDefaultRoutes()) (r.iface == iface ? own : other) = true;
    return own && !other;
  }

  const char16_t* Intern(const std::u16string& text) {
    // Identity strings live as long as the library, so no caller's pointer goes stale.
    std::lock_guard lock(internMutex_);
    for (const auto& s : interned_)
      if (s == text) return s.c_str();
    return interned_.emplace_back(text).c_str();
  }

  static std::string Interface(const char16_t* id) { return ToUtf8(id).value_or(std::string()); }

  static std::string FindDevice(nm::Bus& bus, const char16_t* id) { return FindDevice(bus, Interface(id)); }

  static std::string FindDevice(nm::Bus& bus, const std::string& iface) {
    if (iface.empty()) return {};
    for (const auto& path : nm::Devices(bus)) {
      const auto props = bus.GetAll(path, nm::kDeviceIface);
      if (nm::AsUint32(nm::Lookup(props, "DeviceType")) == NM_DEVICE_TYPE_WIFI &&
          nm::AsString(nm::Lookup(props, "Interface")) == iface)
        return path;
    }
    return {};
  }

  // The access point the device is connected to, or empty.
  static std::string ActiveAccessPoint(nm::Bus& bus, const std::string& device) {
    try {
      if (nm::AsUint32(bus.Get(device, nm::kDeviceIface, "State")) != NM_DEVICE_STATE_ACTIVATED) return {};
    } catch (const nm::NmError&) {
      return {};
    }
    try {
      const std::string ap = nm::AsString(bus.Get(device, nm::kWirelessIface, "ActiveAccessPoint"));
      if (!ap.empty() && ap != "/") return ap;
    } catch (const nm::NmError&) {
    }
    try {
      const std::string active = nm::AsString(bus.Get(device, nm::kDeviceIface, "ActiveConnection"));
      if (active.empty() || active == "/") return {};
      const std::string ap = nm::AsString(bus.Get(active, nm::kActiveIface, "SpecificObject"));
      return ap == "/" ? std::string() : ap;
    } catch (const nm::NmError&) {
      return {};
    }
  }

  static std::vector<AccessPoint> AccessPoints(nm::Bus& bus, const std::string& device) {
    std::vector<AccessPoint> out;
    const std::string active = ActiveAccessPoint(bus, device);
    for (const auto& path : nm::AsStrings(bus.Get(device, nm::kWirelessIface, "AccessPoints"))) {
      const auto props = bus.GetAll(path, nm::kAccessPointIface);
      if (props.empty()) continue;  // gone since the list was read
      AccessPoint ap;
      ap.path = path;
      ap.ssid = nm::AsBytes(nm::Lookup(props, "Ssid"));
      ap.flags = nm::AsUint32(nm::Lookup(props, "Flags"));
      ap.wpa = nm::AsUint32(nm::Lookup(props, "WpaFlags"));
      ap.rsn = nm::AsUint32(nm::Lookup(props, "RsnFlags"));
      ap.mode = nm::AsUint32(nm::Lookup(props, "Mode"));
      ap.strength = static_cast<std::uint8_t>(nm::AsUint32(nm::Lookup(props, "Strength")));
      ap.frequency = nm::AsUint32(nm::Lookup(props, "Frequency"));
      ap.hash = HashText(nm::AsString(nm::Lookup(props, "HwAddress")));
      ap.kind = KindOf(ap.flags, ap.wpa, ap.rsn, ap.mode);
      ap.connected = !active.empty() && path == active;
      out.push_back(std::move(ap));
    }
    return out;
  }

  // One entry per name, kind and mode; hidden networks have no name to list.
  static std::vector<AccessPoint> Networks(nm::Bus& bus, const std::string& device) {
    std::vector<AccessPoint> out;
    for (auto& ap : AccessPoints(bus, device)) {
      if (ap.ssid.empty()) continue;
      auto same = std::find_if(out.begin(), out.end(), [&](const AccessPoint& o) {
        return o.ssid == ap.ssid && o.kind == ap.kind && o.mode == ap.mode;
      });
      if (same == out.end()) {
        out.push_back(std::move(ap));
        continue;
      }
      const bool connected = same->connected || ap.connected;
      if (ap.connected || (!same->connected && ap.strength > same->strength)) *same = std::move(ap);
      same->connected = connected;
    }
    return out;
  }

  // The network this library last asked a device to bring up. The notification
  // thread reads a device's state late, when the profile may be gone already.
  void NoteRequested(const std::string& device, const std::string& ssid) {
    std::lock_guard lock(mutex_);
    requested_[device] = ssid;
    failures_.erase(device);
  }

  // Why the device gave up the network it was bringing up: the reason of its
  // last fall to "failed" as the notification thread saw it, else the one it
  // shows now.
  std::uint32_t FailureOf(nm::Bus& bus, const std::string& device) {
    std::uint32_t reason = NM_DEVICE_STATE_REASON_NONE;
    {
      std::lock_guard lock(mutex_);
      if (const auto it = failures_.find(device); it != failures_.end()) reason = it->second;
    }
    if (reason == NM_DEVICE_STATE_REASON_NONE) {
      try {
        const nm::Variant v = bus.Get(device, nm::kDeviceIface, "StateReason");
        if (v && g_variant_is_of_type(v.get(), G_VARIANT_TYPE("(uu)"))) {
          guint32 state = 0;
          g_variant_get(v.get(), "(uu)", &state, &reason);
        }
      } catch (const nm::NmError&) {
      }
    }
    return FailureCode(reason);
  }

  std::string Requested(const std::string& device) {
    std::lock_guard lock(mutex_);
    const auto it = requested_.find(device);
    return it != requested_.end() ? it->second : std::string();
  }

  void Remember(nm::Bus& bus, const std::string& ssid, const std::string& profile) {
    OwnProfile own{profile, {}};
    if (const auto s = nm::ConnectionSettings(bus, profile))
      own.uuid = nm::AsString(nm::SettingValue(*s, "connection", "uuid"));
    std::lock_guard lock(mutex_);
    own_[ssid].push_back(std::move(own));
  }

  // Waits until the activation is up. A failed or stuck one is taken down
  // with its profile, so that a failure leaves nothing behind.
  std::uint32_t Settle(nm::Bus& bus, const std::string& device, const std::string& ssid, const std::string& profile,
                       const std::string& active) {
    const auto deadline = std::chrono::steady_clock::now() + kActivationTimeout;
    for (;;) {
      std::uint32_t state = NM_ACTIVE_CONNECTION_STATE_DEACTIVATED;
      try {
        state = nm::AsUint32(bus.Get(active, nm::kActiveIface, "State"), NM_ACTIVE_CONNECTION_STATE_DEACTIVATED);
      } catch (const nm::NmError&) {
      }
      if (state == NM_ACTIVE_CONNECTION_STATE_ACTIVATED) return kOk;
      if (state == NM_ACTIVE_CONNECTION_STATE_DEACTIVATED || state == NM_ACTIVE_CONNECTION_STATE_DEACTIVATING) {
        const std::uint32_t why = FailureOf(bus, device);
        DeleteProfile(bus, ssid, profile);
        return why;
      }
      if (std::chrono::steady_clock::now() >= deadline) {
        try {
          bus.Call(nm::kManagerPath, nm::kManagerIface, "DeactivateConnection", g_variant_new("(o)", active.c_str()));
        } catch (const nm::NmError&) {
        }
        DeleteProfile(bus, ssid, profile);
        return kErrTimeout;
      }
      std::this_thread::sleep_for(kActivationPoll);
    }
  }

  void DeleteProfile(nm::Bus& bus, const std::string& ssid, const std::string& profile) {
    try {
      bus.Call(profile, nm::kConnectionIface, "Delete", nullptr);
    } catch (const nm::NmError&) {
    }
    Forget(ssid, profile);
  }

  void Forget(const std::string& ssid, const std::string& profile) {
    std::lock_guard lock(mutex_);
    auto it = own_.find(ssid);
    if (it == own_.end()) return;
    auto& list = it->second;
    list.erase(std::remove_if(list.begin(), list.end(), [&](const OwnProfile& p) { return p.path == profile; }),
               list.end());
    if (list.empty()) own_.erase(it);
  }

  // In memory, and kept from starting by itself until we activate it; where
  // NetworkManager is older than that call, a plain profile.
  static std::string AddHotspotProfile(nm::Bus& bus, const nm::Settings& s) {
    constexpr guint32 kInMemory = 0x2, kBlockAutoconnect = 0x20;
    try {
      const nm::Variant added =
          bus.Call(nm::kSettingsPath, nm::kSettingsIface, "AddConnection2",
                   g_variant_new("(@a{sa{sv}}u@a{sv})", nm::BuildSettings(s), kInMemory | kBlockAutoconnect,
                                 g_variant_new_array(G_VARIANT_TYPE("{sv}"), nullptr, 0)),
                   "(oa{sv})");
      const gchar* profile = nullptr;
      g_variant_get(added.get(), "(&o@a{sv})", &profile, nullptr);
      return profile;
    } catch (const nm::NmError& e) {
      if (e.DbusName().find("UnknownMethod") == std::string::npos) throw;
    }
    nm::Settings plain = s;
    plain["connection"]["autoconnect"] = nm::Adopt(g_variant_new_boolean(FALSE));
    const nm::Variant added = bus.Call(nm::kSettingsPath, nm::kSettingsIface, "AddConnection",
                                       g_variant_new("(@a{sa{sv}})", nm::BuildSettings(plain)), "(o)");
    const gchar* profile = nullptr;
    g_variant_get(added.get(), "(&o)", &profile);
    return profile;
  }

  // Deactivates and deletes our profiles for the name on this interface (or on
  // none); the count removed, nullopt when one could not be.
  std::optional<int> RemoveOwnProfiles(nm::Bus& bus, const std::string& ssid, const std::string& iface) {
    std::vector<OwnProfile> remembered;
    {
      std::lock_guard lock(mutex_);
      if (const auto it = own_.find(ssid); it != own_.end()) remembered = it->second;
    }
    std::vector<std::string> targets;
    for (const auto& path : nm::Connections(bus)) {
      const auto s = nm::ConnectionSettings(bus, path);
      if (!s) continue;
      const std::string id = nm::AsString(nm::SettingValue(*s, "connection", "id"));
      const std::string uuid = nm::AsString(nm::SettingValue(*s, "connection", "uuid"));
      const std::string bound = nm::AsString(nm::SettingValue(*s, "connection", "interface-name"));
      // Ours by mark, whatever network name it was made for.
      const auto data = nm::UserData(*s);
      std::string on;
      for (const char* key : {nm::kHotspotKey, nm::kClientKey})
        if (const auto it = data.find(key); it != data.end()) on = it->second;
      const auto owner = data.find(nm::kOwnerKey);
      const bool mine = owner != data.end() && (owner->second == nm::OwnerMark() || !nm::OwnerAlive(owner->second));
      const bool marked = (!on.empty() && on == iface && mine) ||
                          (data.empty() && id == kMarker + ssid && (bound.empty() || bound == iface));
      const bool ours = std::any_of(remembered.begin(), remembered.end(), [&](const OwnProfile& p) {
        return p.path == path && !p.uuid.empty() && p.uuid == uuid;
      });
      if (marked || ours) targets.push_back(path);
    }
    std::vector<std::string> actives;
    try {
      actives = nm::AsStrings(bus.Get(nm::kManagerPath, nm::kManagerIface, "ActiveConnections"));
    } catch (const nm::NmError&) {
    }
    int removed = 0;
    bool failed = false;
    for (const auto& path : targets) {
      for (const auto& active : actives) {
        try {
          if (nm::AsString(bus.Get(active, nm::kActiveIface, "Connection")) == path)
            bus.Call(nm::kManagerPath, nm::kManagerIface, "DeactivateConnection", g_variant_new("(o)", active.c_str()));
        } catch (const nm::NmError&) {
          // Gone already, or deleting the profile below takes it down.
        }
      }
      try {
        bus.Call(path, nm::kConnectionIface, "Delete", nullptr);
        ++removed;
      } catch (const nm::NmError&) {
        failed = true;
        continue;
      }
      Forget(ssid, path);
    }
    if (failed) return std::nullopt;
    return removed;
  }

  // --- the notification thread ---------------------------------------------

  static std::string SsidOf(nm::Bus& bus, const std::string& device) {
    const std::string profile = nm::ActiveSettingsPath(bus, device);
    if (!profile.empty())
      if (const auto s = nm::ConnectionSettings(bus, profile)) {
        const std::string ssid = nm::AsBytes(nm::SettingValue(*s, "802-11-wireless", "ssid"));
        if (!ssid.empty()) return ssid;
      }
    const std::string ap = ActiveAccessPoint(bus, device);
    if (ap.empty()) return {};
    try {
      return nm::AsBytes(bus.Get(ap, nm::kAccessPointIface, "Ssid"));
    } catch (const nm::NmError&) {
      return {};
    }
  }

  static bool IsWifi(nm::Bus& bus, const std::string& device) {
    try {
      return nm::AsUint32(bus.Get(device, nm::kDeviceIface, "DeviceType")) == NM_DEVICE_TYPE_WIFI;
    } catch (const nm::NmError&) {
      return false;
    }
  }

  static void OnStateChanged(GDBusConnection*, const gchar*, const gchar* path, const gchar*, const gchar*,
                             GVariant* parameters, gpointer self) {
    if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(uuu)"))) return;
    guint32 now = 0, before = 0, reason = 0;
    g_variant_get(parameters, "(uuu)", &now, &before, &reason);
    static_cast<Library*>(self)->StateChanged(path, now, before, reason);
  }

  static void OnOwnerChanged(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*,
                             GVariant* parameters, gpointer self) {
    if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(sss)"))) return;
    const gchar* newOwner = nullptr;
    g_variant_get(parameters, "(&s&s&s)", nullptr, nullptr, &newOwner);
    if (newOwner != nullptr && *newOwner == '\0') static_cast<Library*>(self)->ServiceGone();
  }

  void ServiceGone() {
    const auto gone = std::move(activeSsid_);
    activeSsid_.clear();
    for (const auto& [device, ssid] : gone) Post(kWifiCodeDisconnected, ssid);
  }

  void StateChanged(const std::string& device, std::uint32_t now, std::uint32_t before, std::uint32_t reason) {
    nm::Bus& bus = *workerBus_;
    FollowStation(bus, device, now, before);
    if (now == NM_DEVICE_STATE_FAILED) {
      std::lock_guard lock(mutex_);
      failures_[device] = reason;
    }
    if (now == NM_DEVICE_STATE_ACTIVATED) {
      if (!IsWifi(bus, device)) return;
      std::string ssid = SsidOf(bus, device);
      if (ssid.empty()) ssid = Requested(device);
      const auto it = activeSsid_.find(device);
      if (it != activeSsid_.end() && it->second != ssid) Post(kWifiCodeDisconnected, it->second);
      activeSsid_[device] = ssid;
      Post(kWifiCodeConnectionComplete, ssid);
    } else if (before == NM_DEVICE_STATE_ACTIVATED) {
      const auto it = activeSsid_.find(device);
      if (it == activeSsid_.end()) {
        if (IsWifi(bus, device)) Post(kWifiCodeDisconnected, std::string());
        return;
      }
      const std::string ssid = it->second;
      activeSsid_.erase(it);
      Post(kWifiCodeDisconnected, ssid);
    }
  }

  void Post(std::uint8_t code, const std::string& ssid) {
    Event event;
    event.notification.Source = kSourceAcm;
    event.notification.Code = code;
    const std::uint32_t dataSize = sizeof(TWifiConnectionData);
    std::memcpy(event.notification.Reserved + 16, &dataSize, sizeof dataSize);
    event.notification.Data = &event.data;
    // The profile name (UTF-16 from byte 4), the SSID length, then the SSID octets.
    const std::u16string profile = ToUtf16(ssid);
    const std::size_t units = std::min<std::size_t>(profile.size(), 255);
    std::memcpy(event.data.Reserved + 4, profile.data(), units * sizeof(char16_t));
    const std::size_t n = std::min(ssid.size(), kWifiConnectionDataNameSize);
    const auto length = static_cast<std::uint32_t>(n);
    std::memcpy(event.data.Reserved + 516, &length, sizeof length);
    std::memcpy(event.data.Name, ssid.data(), n);

    std::lock_guard calling(callbackMutex_);
    TWifiNotificationCallback callback;
    {
      std::lock_guard lock(mutex_);
      callback = stop_ ? nullptr : callback_;
    }
    if (callback == nullptr) return;
    try {
      callback(&event.notification, nullptr);
    } catch (...) {
      // A failing receiver must not take the notification thread down.
    }
  }

  void Run(std::shared_ptr<nm::Bus> bus) {
    GMainContext* context = g_main_context_new();
    g_main_context_push_thread_default(context);
    GMainLoop* loop = g_main_loop_new(context, FALSE);
    workerBus_ = bus;
    const guint subscription = g_dbus_connection_signal_subscribe(
        bus->Raw(), nm::kService, nm::kDeviceIface, "StateChanged", nullptr, nullptr, G_DBUS_SIGNAL_FLAGS_NONE,
        &Library::OnStateChanged, this, nullptr);
    // NetworkManager going away takes every link it held with it, without a state change.
    const guint ownerSubscription = g_dbus_connection_signal_subscribe(
        bus->Raw(), "org.freedesktop.DBus", "org.freedesktop.DBus", "NameOwnerChanged", "/org/freedesktop/DBus",
        nm::kService, G_DBUS_SIGNAL_FLAGS_NONE, &Library::OnOwnerChanged, this, nullptr);
    // What is up already, so that leaving it can be told with its name.
    try {
      for (const auto& device : nm::Devices(*bus))
        if (IsWifi(*bus, device)) {
          const std::string ssid = SsidOf(*bus, device);
          if (!ssid.empty()) activeSsid_[device] = ssid;
        }
    } catch (const nm::NmError&) {
    }
    {
      std::lock_guard lock(mutex_);
      loop_ = loop;
      started_ = true;
      if (stop_) g_main_loop_quit(loop);
    }
    started_cv_.notify_all();
    for (;;) {
      g_main_loop_run(loop);
      std::lock_guard lock(mutex_);
      if (stop_) {
        loop_ = nullptr;
        break;
      }
    }
    g_dbus_connection_signal_unsubscribe(bus->Raw(), subscription);
    g_dbus_connection_signal_unsubscribe(bus->Raw(), ownerSubscription);
    // Signals already queued for us go with the context.
    while (g_main_context_pending(context)) g_main_context_iteration(context, FALSE);
    g_main_loop_unref(loop);
    g_main_context_pop_thread_default(context);
    g_main_context_unref(context);
    activeSsid_.clear();
    workerBus_.reset();
  }

  std::mutex busMutex_;
  std::shared_ptr<nm::Bus> bus_;

  std::mutex internMutex_;
  std::list<std::u16string> interned_;

  std::mutex mutex_;
  std::condition_variable started_cv_;
  bool started_ = false;
  bool stop_ = false;
  TWifiNotificationCallback callback_ = nullptr;
  std::thread thread_;
  GMainLoop* loop_ = nullptr;
  std::map<std::string, std::vector<OwnProfile>> own_;  // by SSID octets
  std::optional<Beside> beside_;  // under mutex_
  // Held by the worker while it calls back, so an unregister can wait one out.
  std::mutex callbackMutex_;
  std::vector<std::string> hosted_;        // interfaces hosting our networks; under mutex_
  std::vector<std::string> blocked_;       // hardware addresses; under mutex_
  std::vector<std::string> blockApplied_;  // interfaces the helper put a block list on; under mutex_
  // Recursive: a receiver may end its notifications from inside one.
  std::recursive_mutex stationCallbackMutex_;
  TWifiStationsChanged stationCallback_ = nullptr;
  void* stationContext_ = nullptr;
  std::mutex watchMutex_;
  // Last, so its thread ends before what it calls into goes.
  std::unique_ptr<kestrune::wireless::StationWatch> watch_;

  // Only the worker touches these.
  std::shared_ptr<nm::Bus> workerBus_;
  std::map<std::string, std::string> activeSsid_;  // device path → SSID octets
  std::map<std::string, std::string> requested_;   // device path → SSID octets; under mutex_
  std::map<std::string, std::uint32_t> failures_;  // device path → reason of its last failure; under mutex_
};

Library& Lib() {
  static Library library;
  return library;
}

}  // namespace

#include "wirelesslib/WirelessExports.inc"

// The extension for hosting beside a station (wireless/WifiBeside.h).
extern "C" __attribute__((visibility("default"))) std::uint32_t CanHostBeside(const char16_t* interfaceId) {
  return Lib().CanHostBeside(interfaceId);
}

extern "C" __attribute__((visibility("default"))) std::uint32_t AddApInterface(const char16_t* interfaceId) {
  return Lib().AddApInterface(interfaceId);
}

#include "wirelesslib/StationExports.inc"
