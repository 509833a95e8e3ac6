// Whether a radio can host an access point beside its station, and the names
// its virtual access point interface takes.
#include <linux/nl80211.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <vector>

#include "wirelesslib/nm/Nl80211.h"

using kestrune::wireless::AllowsApBesideStation;
using kestrune::wireless::IfaceCombination;
using kestrune::wireless::IfaceLimit;
using kestrune::wireless::IsVirtualApName;
using kestrune::wireless::RadioModes;
using kestrune::wireless::VirtualApName;

namespace {

// One bit per nl80211 interface type, the form in which supportedTypes and each limit's type mask
// are built here.
constexpr std::uint32_t Bit(nl80211_iftype t) { return 1u << t; }
constexpr std::uint32_t kSta = Bit(NL80211_IFTYPE_STATION);
constexpr std::uint32_t kAp = Bit(NL80211_IFTYPE_AP);
constexpr std::uint32_t kP2p = Bit(NL80211_IFTYPE_P2P_CLIENT) | Bit(NL80211_IFTYPE_P2P_GO);
constexpr std::uint32_t kMesh = Bit(NL80211_IFTYPE_MESH_POINT);
constexpr std::uint32_t kAdhoc = Bit(NL80211_IFTYPE_ADHOC);

// The wiphy is fixed at 3; only supportedTypes and the combinations vary between cases.
RadioModes Radio(std::uint32_t supported, std::vector<IfaceCombination> combinations) {
  RadioModes m;
  m.wiphy = 3;
  m.supportedTypes = supported;
  m.combinations = std::move(combinations);
  return m;
}

}  // namespace

TEST(VirtualAp, AnAccessPointBesideAStationOnlyWhereOneCombinationHoldsBoth) {
  struct Case {
    const char* what;
    RadioModes modes;
    bool allowed;
  };
  const std::uint32_t all = kSta | kAp | kP2p | kMesh | kAdhoc;
  // Each combination reads as {limits of {count, type mask}, interfaces at once, channels}, as the
  // case descriptions show. For example, {{{1, kSta}, {1, kAp}}, 2, 1} allows one station and one
  // AP together on one channel.
  const std::vector<Case> cases = {
      {"the kernel's simulated radio: one limit of 2048 of any type, one channel",
       Radio(all, {{{{2048, kSta | kAp | kP2p | kMesh | kAdhoc}}, 2048, 1}}), true},
      {"station only", Radio(kSta, {{{{2, kSta}}, 2, 1}}), false},
      {"access point supported but no combination at all", Radio(kSta | kAp, {}), false},
      {"one limit of one for station or access point: not both at once", Radio(kSta | kAp, {{{{1, kSta | kAp}}, 2, 1}}),
       false},
      {"one limit of two for either", Radio(kSta | kAp, {{{{2, kSta | kAp}}, 2, 1}}), true},
      {"one station and one access point in limits of their own",
       Radio(kSta | kAp, {{{{1, kSta}, {1, kAp}}, 2, 1}}), true},
      {"both limits, but one interface at a time", Radio(kSta | kAp, {{{{1, kSta}, {1, kAp}}, 1, 1}}), false},
      {"both limits, but on no channel", Radio(kSta | kAp, {{{{1, kSta}, {1, kAp}}, 2, 0}}), false},
      {"an access point limit of none", Radio(kSta | kAp, {{{{1, kSta}, {0, kAp}}, 2, 1}}), false},
      {"no limit names the access point", Radio(kSta | kAp, {{{{2, kSta | kP2p}}, 2, 1}}), false},
      {"no limit names the station", Radio(kSta | kAp, {{{{2, kAp | kMesh}}, 2, 1}}), false},
      {"the right limits, but the radio supports no access point", Radio(kSta, {{{{1, kSta}, {1, kAp}}, 2, 1}}),
       false},
      // A common pattern: several stations, or one station and one AP/P2P interface.
      {"a combination that fails, then one that holds",
       Radio(kSta | kAp | kP2p, {{{{4, kSta}}, 4, 1}, {{{1, kSta}, {1, kAp | kP2p}}, 2, 1}}), true},
      {"holding only on two channels is still holding", Radio(kSta | kAp, {{{{1, kSta}, {1, kAp}}, 2, 2}}), true},
      {"a limit without types does no harm", Radio(kSta | kAp, {{{{0, 0}, {1, kSta}, {1, kAp}}, 3, 1}}), true},
  };
  // The description is printed on failure to name the case.
  for (const auto& c : cases) EXPECT_EQ(AllowsApBesideStation(c.modes), c.allowed) << c.what;
}

TEST(VirtualAp, NameIsTheStationsWithASuffixCutToFit) {
  struct Case {
    std::string station;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"wlan0", "wlan0-ap"},
      {"wlp2s0", "wlp2s0-ap"},
      {"wlx00c0ca123456", "wlx00c0ca123-ap"},  // 15 characters: cut to 12
      {"wlp0s20f3abcd", "wlp0s20f3abc-ap"},    // 13: the first that does not fit
      {"wlp0s20f3abc", "wlp0s20f3abc-ap"},     // 12: fits exactly
  };
  // Names must stay within 15 characters. "wlx00c0ca123456" has 15, so its first 12 are kept and
  // "-ap" makes 15 again.
  for (const auto& c : cases) {
    EXPECT_EQ(VirtualApName(c.station), c.expected) << c.station;
    EXPECT_LE(VirtualApName(c.station).size(), 15u) << c.station;
  }
  // Whatever fits a station name, what it gives is a name of ours.
  for (std::size_t n = 1; n <= 15; ++n) {
    const std::string station(n, 'w');
    EXPECT_TRUE(IsVirtualApName(VirtualApName(station))) << station;
  }
}

TEST(VirtualAp, OnlyNamesOfOurFormAreOurs) {
  struct Case {
    const char* name;
    bool ours;
  };
  const std::vector<Case> cases = {
      {"wlan0-ap", true},
      {"w-ap", true},
      {"wlx00c0ca123-ap", true},
      {"a_b.c-ap", true},
      {"-ap", false},               // nothing before the suffix
      {"wlan0", false},             // the station itself
      {"wlan0-AP", false},
      {"wlan0-ap0", false},
      {"wlx00c0ca1234-ap", false},  // 16 characters
      {"../x-ap", false},
      {"wl an-ap", false},
      {"wlan:0-ap", false},
      {"wlan\n0-ap", false},
      {"", false},
      {"lo", false},
  };
  // The accepted forms are a nonempty run of allowed characters, then a lowercase "-ap", at most
  // 15 characters; paths, spaces, colons and control characters are refused.
  for (const auto& c : cases) EXPECT_EQ(IsVirtualApName(c.name), c.ours) << c.name;
  // The explicit length keeps the embedded NUL, so the check sees all 8 characters.
  EXPECT_FALSE(IsVirtualApName(std::string("wl\0an-ap", 8))) << "a NUL inside";
}

TEST(VirtualAp, InterfacesThatAreNoRadiosGiveNothing) {
  namespace w = kestrune::wireless;
  // Neither a non-radio interface, a missing interface nor an empty name yields modes, a frequency
  // or siblings.
  for (const char* iface : {"lo", "kestrune-none0", ""}) {
    EXPECT_FALSE(w::ReadRadioModes(iface).has_value()) << iface;
    EXPECT_EQ(w::InterfaceFrequency(iface), 0u) << iface;
    EXPECT_TRUE(w::SiblingInterfaces(iface).empty()) << iface;
  }
  // Names not of our form are neither made nor removed, whatever the rights.
  EXPECT_EQ(w::AddVirtualAp("lo", "lo"), -EINVAL);
  EXPECT_EQ(w::AddVirtualAp("lo", "../x-ap"), -EINVAL);
  EXPECT_EQ(w::RemoveVirtualAp("lo"), -EINVAL);
  EXPECT_EQ(w::RemoveVirtualAp("eth0"), -EINVAL);
  // Well-formed names for a device that does not exist give -ENODEV.
  EXPECT_EQ(w::RemoveVirtualAp("kesnone0-ap"), -ENODEV);
  EXPECT_EQ(w::AddVirtualAp("kesnone0", "kesnone0-ap"), -ENODEV);
}
