#pragma once
// What a radio may do, read from the kernel's nl80211 over generic netlink:
// its channels with their regulatory flags, so that a network is started
// only where the radio may initiate one.
#include <cstdint>
#include <optional>
#include <string>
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

}  // namespace kestrune::wireless
