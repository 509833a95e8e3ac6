// Where a hosted network starts, from the radio's channels and their flags.
#include "wirelesslib/nm/Nl80211.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

using kestrune::wireless::ChooseStartChannel;
using kestrune::wireless::RadioChannel;

namespace {

// Ok clears both flags, NoIr sets only the second and Off only the first; every case below builds
// its channels from these three, in MHz.
RadioChannel Ok(std::uint32_t f) { return {f, false, false}; }
RadioChannel NoIr(std::uint32_t f) { return {f, false, true}; }
RadioChannel Off(std::uint32_t f) { return {f, true, false}; }

std::vector<RadioChannel> WorldDomain() {
  // The kernel's world domain on a 2.4 + 5 GHz radio: 12, 13 and all of 5 GHz passive.
  std::vector<RadioChannel> c;
  // 2412 to 2462 in steps of 5 MHz gives channels 1 to 11, eleven usable entries.
  for (std::uint32_t f = 2412; f <= 2462; f += 5) c.push_back(Ok(f));
  c.push_back(NoIr(2467));
  c.push_back(NoIr(2472));
  c.push_back(Off(2484));
  // 5180 to 5320 in steps of 20 MHz gives the eight channels 36 to 64, all passive.
  for (std::uint32_t f = 5180; f <= 5320; f += 20) c.push_back(NoIr(f));
  return c;
}

}  // namespace

TEST(StartChannel, ChosenWhereTheRadioMayInitiate) {
  struct Case {
    const char* what;
    std::vector<RadioChannel> channels;
    const char* band;  // null: none
    std::uint32_t channel;
  };
  // The expected order is 1, then 6, then 11, then any other usable 2.4 GHz channel, then 5 GHz.
  // Channel 7 (2442) loses to 11 in the third case. Channel 14 (2484) is never chosen even when
  // usable. In the fifth case 5745 is listed before 5180, so 149 wins.
  const std::vector<Case> cases = {
      {"world domain: channel 1, never the passive 12 or 13", WorldDomain(), "bg", 1},
      {"1 passive: 6", {NoIr(2412), Ok(2417), Ok(2437), Ok(2462)}, "bg", 6},
      {"1 and 6 off: 11", {Off(2412), NoIr(2437), Ok(2442), Ok(2462)}, "bg", 11},
      {"none of 1, 6, 11: the first other 2.4 GHz one", {NoIr(2412), Ok(2422), NoIr(2437), Off(2462)}, "bg", 3},
      {"channel 14 only: 5 GHz instead", {NoIr(2412), Ok(2484), Ok(5745), Ok(5180)}, "a", 149},
      {"5 GHz only", {Ok(5180), Ok(5200)}, "a", 36},
      {"everything passive: nowhere", {NoIr(2412), NoIr(2437), NoIr(5180)}, nullptr, 0},
      {"everything off: nowhere", {Off(2412), Off(5180)}, nullptr, 0},
      {"no channels: nowhere", {}, nullptr, 0},
  };
  for (const auto& c : cases) {
    const auto start = ChooseStartChannel(c.channels);
    // A null band means the case expects no channel at all.
    if (c.band == nullptr) {
      EXPECT_FALSE(start.has_value()) << c.what;
      continue;
    }
    // ASSERT stops the whole test here, so `start` is never dereferenced when empty, but any later
    // cases are then left unchecked.
    ASSERT_TRUE(start.has_value()) << c.what;
    EXPECT_STREQ(start->band, c.band) << c.what;
    EXPECT_EQ(start->channel, c.channel) << c.what;
  }
}

// Both an unknown name and a non-wireless device must give an empty optional rather than an empty
// list.
TEST(StartChannel, AnInterfaceTheKernelDoesNotKnowGivesNoAnswer) {
  EXPECT_FALSE(kestrune::wireless::ReadRadioChannels("kestrune-none0").has_value());
  // The loopback device is no radio.
  EXPECT_FALSE(kestrune::wireless::ReadRadioChannels("lo").has_value());
}
