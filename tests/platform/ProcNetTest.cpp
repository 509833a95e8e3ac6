// What the routing and socket tables of /proc/net tell the Linux backends.
#include <gtest/gtest.h>

#include <string>

#include "platform/linux/ProcRoutes.h"

using namespace kestrune::platform;

namespace {

// The local address field ends in the port in hexadecimal, so 0043 matches 67 while 0044 and the
// byte-swapped 4300 do not. The address before the colon does not matter, and a line that does not
// parse is not bound.
TEST(ProcUdpTest, APortCountsAsBoundOnAnyAddress) {
  const std::string header = "  sl  local_address rem_address   st\n";
  struct Case {
    const char* line;
    bool bound;
  } cases[] = {
      {"  0: 00000000:0043 00000000:0000 07", true},
      {"  0: 01002A0A:0043 00000000:0000 07", true},
      {"  0: 00000000:0044 00000000:0000 07", false},
      {"  0: 00000000:4300 00000000:0000 07", false},
      {"garbage", false},
  };
  for (const auto& c : cases) EXPECT_EQ(linuxnet::UdpPortBound(header + c.line + "\n", 67), c.bound) << c.line;
  // Without the header line the only socket line is skipped as the header, so nothing is bound.
  EXPECT_FALSE(linuxnet::UdpPortBound("  0: 00000000:0043 00000000:0000 07\n", 67)) << "the first line is a header";
  // An unreadable file gives no answer at all rather than false.
  EXPECT_FALSE(linuxnet::ReadUdpPortBound(67, "/nonexistent").has_value());
}

}  // namespace
