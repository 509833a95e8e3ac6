// Who is on a hosted network: the DHCP server's leases and the kernel's
// neighbours merged onto the stations the radio reports.
#include "wirelesslib/nm/HostedStations.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using kestrune::wireless::HostedStation;
using kestrune::wireless::Lease;
using kestrune::wireless::MergeStations;
using kestrune::wireless::Neighbour;
using kestrune::wireless::ParseLeases;

TEST(Leases, EachWellFormedLineOfTheServersFileAndNothingElse) {
  const std::string file =
      "1765650000 02:00:00:00:01:00 10.42.0.23 phone-1 01:02:00:00:00:01:00\n"
      "1765650001 02:00:00:00:02:00 10.42.0.24 * *\n"                       // gave no name
      "1765650002 0A:1B:2C:3D:4E:5F 10.42.0.25 Laptop *\n"                  // upper case from an old file
      "duid 00:01:00:01:2c:aa:bb:cc:dd:ee:ff:00:11\n"                       // the server's own id
      "1765650003 0 fd00::5 * 00:01:00:01:2c\n"                             // an IPv6 lease has no hardware address
      "1765650004 02:00:00:00:03:00 10.42.0.999 bad *\n"                    // no address
      "1765650005 02:00:00:00:04 10.42.0.26 short *\n"                      // five octets
      "never 02:00:00:00:05:00 10.42.0.27 odd *\n"                          // no expiry
      "1765650006 02:00:00:00:06:00 10.42.0.28\n"                           // cut short
      "\n"
      "1765650007 02:00:00:00:07:00 10.42.0.29 last *";                     // no final newline
  const std::vector<Lease> leases = ParseLeases(file);
  ASSERT_EQ(leases.size(), 4u);
  EXPECT_EQ(leases[0].mac, "02:00:00:00:01:00");
  EXPECT_EQ(leases[0].address, "10.42.0.23");
  EXPECT_EQ(leases[0].hostName, "phone-1");
  EXPECT_EQ(leases[1].hostName, "");
  EXPECT_EQ(leases[2].mac, "0a:1b:2c:3d:4e:5f");
  EXPECT_EQ(leases[2].hostName, "Laptop");
  EXPECT_EQ(leases[3].address, "10.42.0.29");
  EXPECT_TRUE(ParseLeases("").empty());
}

TEST(Leases, TheFileOfAnInterfaceIsWhereTheServerKeepsIt) {
  ::setenv("KESTRUNE_NM_LEASE_DIR", "/tmp/leases-here", 1);
  EXPECT_EQ(kestrune::wireless::LeaseFileOf("wlan0-ap"), "/tmp/leases-here/dnsmasq-wlan0-ap.leases");
  ::unsetenv("KESTRUNE_NM_LEASE_DIR");
  EXPECT_EQ(kestrune::wireless::LeaseFileOf("wlan0"), "/var/lib/NetworkManager/dnsmasq-wlan0.leases");
}

TEST(MergedStations, AddressesNamesAndSinceComeFromTheBestSourceAtHand) {
  const std::int64_t now = 1765650100;
  const std::vector<std::string> macs = {"02:00:00:00:01:00", "02:00:00:00:02:00", "02:00:00:00:03:00",
                                         "02:00:00:00:04:00"};
  const std::vector<std::uint32_t> seconds = {40, 5, 7, 0};
  // The neighbour table knows where a device is now; a lease may be older.
  const std::vector<Neighbour> neighbours = {{"02:00:00:00:01:00", "10.42.0.77"}};
  const std::vector<Lease> leases = {{"02:00:00:00:01:00", "10.42.0.23", "phone-1"},
                                     {"02:00:00:00:02:00", "10.42.0.24", ""}};
  // Seen before: the third one's neighbour entry has gone since, the fourth was
  // on another interface.
  const std::vector<HostedStation> before = {{"wlan0", "02:00:00:00:03:00", "10.42.0.30", "tablet", now - 60},
                                             {"wlan1", "02:00:00:00:04:00", "10.42.0.31", "other", now - 90}};
  const auto rows = MergeStations("wlan0", macs, seconds, neighbours, leases, before, now);
  ASSERT_EQ(rows.size(), 4u);
  EXPECT_EQ(rows[0], (HostedStation{"wlan0", "02:00:00:00:01:00", "10.42.0.77", "phone-1", now - 40}));
  EXPECT_EQ(rows[1], (HostedStation{"wlan0", "02:00:00:00:02:00", "10.42.0.24", "", now - 5}));
  // What was known stays known, and since does not wander with the kernel's count.
  EXPECT_EQ(rows[2], (HostedStation{"wlan0", "02:00:00:00:03:00", "10.42.0.30", "tablet", now - 60}));
  EXPECT_EQ(rows[3], (HostedStation{"wlan0", "02:00:00:00:04:00", "", "", now}));
}

TEST(MergedStations, ASecondLookWithNothingNewGivesTheSameRows) {
  // The watch tells the program only when the rows differ: an unchanged world must give equal rows.
  const std::vector<std::string> macs = {"02:00:00:00:01:00"};
  const std::vector<Lease> leases = {{"02:00:00:00:01:00", "10.42.0.23", "phone-1"}};
  const auto first = MergeStations("wlan0", macs, {10}, {}, leases, {}, 1000);
  const auto second = MergeStations("wlan0", macs, {12}, {}, leases, first, 1003);
  EXPECT_EQ(first, second);
}
