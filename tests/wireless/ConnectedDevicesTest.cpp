// The devices list the window shows: hardware addresses read from the
// settings, stations merged with the block list, who joined since the last look.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "wireless/ConnectedDevices.h"

using kestrune::TDevice;

namespace {

// Builds a row the way the station list reports it. connected is set to true, and blocked keeps
// TDevice's default, so any blocked flag on a row comes from the block list.
TDevice Station(const std::string& mac, const std::string& name, std::int64_t since, const std::string& ip = "") {
  TDevice d;
  d.hardwareAddress = mac;
  d.hostName = name;
  d.since = since;
  d.address = ip;
  d.connected = true;
  return d;
}

TEST(ConnectedDevices, HardwareAddressesInTheirUsualSpellings) {
  // Each pair is an input and its expected result, where an empty result means the input is
  // refused. Colon, dash and bare twelve-digit spellings all come out as lower-case colon form.
  // Five or seven groups, a non-hex digit, a ';' separator, or groups of the wrong width give
  // nothing.
  const std::pair<const char*, const char*> cases[] = {
      {"02:1A:2b:3C:4d:5E", "02:1a:2b:3c:4d:5e"}, {"02-1a-2b-3c-4d-5e", "02:1a:2b:3c:4d:5e"},
      {"021a2b3c4d5e", "02:1a:2b:3c:4d:5e"},      {"02:1a:2b:3c:4d", ""},
      {"02:1a:2b:3c:4d:5e:6f", ""},               {"021:a2b:3c4:d5e:xx", ""},
      {"02:1a:2b:3c:4d:5g", ""},                  {"02:1a:2b;3c:4d:5e", ""},
      {"", ""},                                   {"0:21a:2b:3c:4d:5e", ""},
  };
  // Streaming in names the failing input in the message.
  for (const auto& [in, out] : cases) EXPECT_EQ(kestrune::NormalizeHardwareAddress(in), out) << in;
}

TEST(ConnectedDevices, BlockListDropsWhatIsNotAnAddressAndRepeatsAndKeepsOrder) {
  EXPECT_EQ(kestrune::ParseBlockList(""), std::vector<std::string>{});
  // Worked example: " 02:00:00:00:00:0B " is trimmed and lower-cased. "junk" and the empty field
  // between two commas are dropped. The dash spelling of …0a is kept second, and the final …0b
  // repeats the first entry and is dropped, leaving two entries in first-seen order.
  EXPECT_EQ(kestrune::ParseBlockList(" 02:00:00:00:00:0B , junk,,02-00-00-00-00-0a,02:00:00:00:00:0b"),
            (std::vector<std::string>{"02:00:00:00:00:0b", "02:00:00:00:00:0a"}));
  const std::vector<std::string> list{"02:00:00:00:00:01", "02:00:00:00:00:02"};
  EXPECT_EQ(kestrune::FormatBlockList(list), "02:00:00:00:00:01,02:00:00:00:00:02");
  // Formatting and then parsing gives the same list back, so the stored text and the parsed list
  // stay in step.
  EXPECT_EQ(kestrune::ParseBlockList(kestrune::FormatBlockList(list)), list);
}

TEST(ConnectedDevices, RowsAreStationsInJoinOrderThenBlockedDevicesAway) {
  // The stations are given out of join order: since 200 comes before since 100.
  const std::vector<TDevice> stations{
      Station("02:00:00:00:00:02", "", 200, "192.168.137.3"),
      Station("02:00:00:00:00:01", "phone", 100, "192.168.137.2"),
      Station("02:00:00:00:00:01", "twice", 300),  // the same device twice: the first report wins
      Station("not-an-address", "bad", 50),
  };
  // Worked example: the second …01 (since 300) and "not-an-address" are dropped. …02 is both a
  // station and blocked. …09 is blocked but not present. That gives three rows, ordered by since
  // with "phone" at 100 first.
  const auto rows = kestrune::MergeDevices(stations, {"02:00:00:00:00:02", "02:00:00:00:00:09"});
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[0].Name(), "phone");
  EXPECT_TRUE(rows[0].connected);
  EXPECT_FALSE(rows[0].blocked);
  // No host name: the hardware address names it.
  EXPECT_EQ(rows[1].Name(), "02:00:00:00:00:02");
  EXPECT_EQ(rows[1].address, "192.168.137.3");
  EXPECT_TRUE(rows[1].connected);
  EXPECT_TRUE(rows[1].blocked);
  // A blocked device that is not among the stations follows them, as a row that is not connected
  // and has since 0.
  EXPECT_EQ(rows[2].hardwareAddress, "02:00:00:00:00:09");
  EXPECT_FALSE(rows[2].connected);
  EXPECT_TRUE(rows[2].blocked);
  EXPECT_EQ(rows[2].since, 0);
}

TEST(ConnectedDevices, NewlyJoinedAreConnectedNowAndNotBefore) {
  const std::vector<TDevice> before{Station("02:00:00:00:00:01", "a", 1)};
  TDevice away;
  away.hardwareAddress = "02:00:00:00:00:03";
  away.blocked = true;
  // "a" is in both lists, and "away" is blocked and not connected, so only "b" is new.
  const std::vector<TDevice> now{Station("02:00:00:00:00:01", "a", 1), Station("02:00:00:00:00:02", "b", 2), away};
  const auto joined = kestrune::NewlyJoined(before, now);
  ASSERT_EQ(joined.size(), 1u);
  EXPECT_EQ(joined[0].hostName, "b");
  EXPECT_TRUE(kestrune::NewlyJoined(now, now).empty());
  // A device that was blocked and away, and comes back, has joined.
  TDevice back = Station("02:00:00:00:00:03", "", 5);
  // back is connected now, while its address was listed in the earlier list only as away, so it
  // counts as joined.
  EXPECT_EQ(kestrune::NewlyJoined(now, {back}).size(), 1u);
}

}  // namespace
