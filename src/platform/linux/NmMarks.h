#pragma once
// What our NetworkManager changes carry so that a later run finds them: the
// owner (boot, process id and its start time) in a profile's user data, and
// the sharing note that the sharing provider leaves for the wireless library
// (which adapter is the destination, which the source, which routing table
// carries the clients' traffic).
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/linux/NmDbus.h"

namespace kestrune::platform::nm {

inline constexpr const char* kOwnerKey = "kestrune.owner";
inline constexpr const char* kPreviousMethodKey = "kestrune.previous-ipv4-method";
inline constexpr const char* kSharedDeviceKey = "kestrune.shared-device";
inline constexpr const char* kSourceDeviceKey = "kestrune.source-device";
inline constexpr const char* kHotspotKey = "kestrune.hotspot";
inline constexpr const char* kClientKey = "kestrune.client";

// The table that carries the clients' traffic out through the source, and the
// priorities of the rules that send it there (the second one stops it from
// falling through to the main table when the source is down).
inline constexpr std::uint32_t kClientTable = 21042;
inline constexpr std::uint32_t kClientRulePriority = 21042;

// This process's mark.
std::string OwnerMark();
// Whether the process that wrote mark still runs; false for a mark of an
// earlier boot, of a process gone, or one that cannot be read.
bool OwnerAlive(const std::string& mark);

std::map<std::string, std::string> UserData(const Settings& settings);
void SetUserData(Settings& settings, const std::map<std::string, std::string>& data);

// The ipv4 "routing-rules" value from nmcli text forms ("priority 5 iif wlan0
// table 7"), built by libnm. Throws NmError for a text libnm does not take.
Variant RoutingRules(const std::vector<std::string>& rules);
// Takes our rules (by priority) or routes (by table) out of the profile's ipv4
// lists and adds the given ones (routes as "0.0.0.0/0 10.0.0.1 table=7"); a
// list left nullopt stays as it is. Only these lists pass through libnm's
// typed setting; the rest of the profile goes back as it came. Throws NmError.
void ReplaceClientEntries(Settings& settings, const std::optional<std::vector<std::string>>& rules,
                          const std::optional<std::vector<std::string>>& routes);
// The rules that send traffic arriving on iface to kClientTable.
std::vector<std::string> ClientRules(const std::string& iface);

struct SharingNote {
  std::string owner;
  std::string destination;  // interface names
  std::string source;
  std::uint32_t table = 0;  // 0: the clients leave through the default route
};

// $XDG_RUNTIME_DIR/kestrune/sharing, or /tmp/kestrune-<uid>/sharing.
std::filesystem::path SharingNotePath();
std::optional<SharingNote> ReadSharingNote();
void WriteSharingNote(const SharingNote& note);
void RemoveSharingNote();

// The virtual access point this user's program made beside a Wi-Fi station, so
// that the next start removes it when the program that made it died.
struct VirtualApNote {
  std::string owner;    // OwnerMark() of the program that made it
  std::string name;     // the access point's interface
  std::string station;  // the station interface on the same radio
};
std::optional<VirtualApNote> ReadVirtualApNote();
void WriteVirtualApNote(const VirtualApNote& note);
void RemoveVirtualApNote();

}  // namespace kestrune::platform::nm
