#pragma once
// What a radio may do, read from the kernel's nl80211 over generic netlink:
// its channels with their regulatory flags, so that a network is started
// only where the radio may initiate one, and whether it can host an access
// point on a second interface beside its station, which is then made and
// removed here too.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kestrune::wireless {

struct RadioChannel {
  std::uint32_t frequency = 0;  // MHz
  bool disabled = false;
  bool noInitiate = false;  // no-IR: may answer, never start a network here
};

// The channels of the radio behind a network interface; nullopt when the
// kernel cannot tell (no such interface, no nl80211).
std::optional<std::vector<RadioChannel>> ReadRadioChannels(const std::string& iface);

struct StartChannel {
  const char* band = nullptr;  // NetworkManager's "bg" or "a"
  std::uint32_t channel = 0;
};

// Where to start a network: 1, 6 or 11 where allowed, else another 2.4 GHz
// channel, else a 5 GHz one; nullopt when the radio may start on none.
std::optional<StartChannel> ChooseStartChannel(const std::vector<RadioChannel>& channels);

// The 802.11 channel number of a frequency; 0 when it has none we use.
std::uint32_t ChannelOf(std::uint32_t frequency);

// One interface combination of a radio: at most `maxInterfaces` at once, on `channels`
// different channels, each limit allowing up to `max` interfaces of the types in `types`
// (bit 1 << NL80211_IFTYPE_*).
struct IfaceLimit { std::uint32_t max = 0; std::uint32_t types = 0; };
struct IfaceCombination { std::vector<IfaceLimit> limits; std::uint32_t maxInterfaces = 0; std::uint32_t channels = 0; };
struct RadioModes {
  std::uint32_t wiphy = 0;             // the radio's index
  std::uint32_t supportedTypes = 0;    // NL80211_ATTR_SUPPORTED_IFTYPES as bits
  std::vector<IfaceCombination> combinations;
};
// What the radio behind iface allows; nullopt when the kernel cannot tell.
std::optional<RadioModes> ReadRadioModes(const std::string& iface);
// Whether an access point may run beside a station on the same channel: AP supported, and
// one combination holds one station and one access point (2+ interfaces, 1+ channel).
bool AllowsApBesideStation(const RadioModes& modes);
// The virtual access point's interface name for a station interface: "<station>-ap" when that
// fits IFNAMSIZ-1 (15) characters, else the station name cut to 12 characters + "-ap".
std::string VirtualApName(const std::string& station);
// A name of [A-Za-z0-9_.-] only, 1..15 characters: one nothing can be smuggled in.
bool IsInterfaceName(std::string_view name);
// Whether name has the form VirtualApName gives (ends in "-ap", 4..15 chars, [A-Za-z0-9_.-] only).
bool IsVirtualApName(const std::string& name);
// The frequency (MHz) the interface is on now (NL80211_CMD_GET_INTERFACE, NL80211_ATTR_WIPHY_FREQ); 0 when none.
std::uint32_t InterfaceFrequency(const std::string& iface);
// The other interfaces on the same radio as iface (names), from NL80211_CMD_GET_INTERFACE dump.
std::vector<std::string> SiblingInterfaces(const std::string& iface);
// A device associated with an access point interface.
struct StationInfo {
  std::string mac;  // "aa:bb:cc:dd:ee:ff"
  std::uint32_t connectedSeconds = 0;
};
// The stations of an interface (NL80211_CMD_GET_STATION dump; no right needed);
// nullopt when the kernel cannot tell.
std::optional<std::vector<StationInfo>> ReadStations(const std::string& iface);
// A nonblocking socket on nl80211's "mlme" multicast group, where the kernel
// tells of stations joining and leaving; the caller closes it. -errno on failure.
int OpenStationEvents();
// Need CAP_NET_ADMIN. Create `name` as an AP-type interface on the radio of `station`, with a
// locally administered hardware address of its own derived from the station's (set bit 0x02 of
// the first octet, flip bit 0x01 of the last), and bring nothing up (NetworkManager does).
// Return 0 or a negative errno.
int AddVirtualAp(const std::string& station, const std::string& name);
int RemoveVirtualAp(const std::string& name);  // NL80211_CMD_DEL_INTERFACE; 0 or -errno
// "02:1a:2b:3c:4d:5e", in either case, as six octets; nullopt for any other text.
std::optional<std::array<unsigned char, 6>> ParseHardwareAddress(std::string_view text);
// Six octets as "02:1a:2b:3c:4d:5e".
std::string HardwareAddressText(const unsigned char* octets);
// Whether iface is a Wi-Fi interface hosting a network now (access point or P2P group owner).
bool HostsAccessPoint(const std::string& iface);
// Needs CAP_NET_ADMIN. Sends the station with hardware address mac ("02:1a:2b:3c:4d:5e")
// off the network iface hosts: a deauthentication frame (reason 2, no longer valid) where
// the driver takes one from us, then NL80211_CMD_DEL_STATION with the same subtype and
// reason. 0 also when it was not associated; else a negative errno (-EINVAL for a malformed mac).
int DisconnectStation(const std::string& iface, const std::string& mac);

}  // namespace kestrune::wireless
