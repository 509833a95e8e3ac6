// The join text a phone reads from the code: kind of key, name and key with
// the reserved characters escaped.
#include <gtest/gtest.h>

#include <string>

#include "wireless/JoinCode.h"

namespace {

struct JoinCase {
  const char* ssid;
  const char* key;
  const char* expected;
};

TEST(JoinCode, TextForNamesAndKeysWithEveryReservedCharacter) {
  const JoinCase cases[] = {
      {"KESTRUNE", "73914", "WIFI:T:WEP;S:KESTRUNE;P:73914;;"},
      {"KESTRUNE", "abcdefghijklm", "WIFI:T:WPA;S:KESTRUNE;P:abcdefghijklm;;"},
      {"a;b", "x,y:z", "WIFI:T:WEP;S:a\\;b;P:x\\,y\\:z;;"},
      {"back\\slash", "q\"uo\"", "WIFI:T:WEP;S:back\\\\slash;P:q\\\"uo\\\";;"},
      {"\\;,:\"", ";;;;;;;;;;;;;", "WIFI:T:WPA;S:\\\\\\;\\,\\:\\\";P:\\;\\;\\;\\;\\;\\;\\;\\;\\;\\;\\;\\;\\;;;"},
      // Blanks and other punctuation are not reserved.
      {"My Net 'x'", "a b!c", "WIFI:T:WEP;S:My Net 'x';P:a b!c;;"},
      // Counted in characters, not bytes: five umlauts are a short key.
      {"Café", "\xC3\xA4\xC3\xB6\xC3\xBC\xC3\x9F\xC3\xA9", "WIFI:T:WEP;S:Café;P:\xC3\xA4\xC3\xB6\xC3\xBC\xC3\x9F\xC3\xA9;;"},
      // No key: an open network, and no P field at all.
      {"Open", "", "WIFI:T:nopass;S:Open;;"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(kestrune::WifiJoinText(c.ssid, c.key), c.expected) << c.ssid << " / " << c.key;
  }
}

TEST(JoinCode, KindOfKeyByItsLength) {
  const std::pair<const char*, const char*> cases[] = {
      {"12345", "WEP"}, {" 12345 ", "WEP"}, {"1234", "WPA"}, {"123456", "WPA"},
      {"1234567890123", "WPA"}, {"", "nopass"}, {"   ", "nopass"},
  };
  for (const auto& [key, kind] : cases) EXPECT_EQ(kestrune::JoinSecurity(key), kind) << '"' << key << '"';
}

TEST(JoinCode, EscapingOnlyTouchesTheFiveReservedCharacters) {
  std::string all;
  for (int c = 0x20; c < 0x7F; ++c) all += static_cast<char>(c);
  const std::string escaped = kestrune::EscapeJoinField(all);
  EXPECT_EQ(escaped.size(), all.size() + 5);
  // Removing each backslash that escapes gives the text back.
  std::string back;
  for (std::size_t i = 0; i < escaped.size(); ++i) {
    if (escaped[i] == '\\') {
      ASSERT_LT(i + 1, escaped.size());
      ASSERT_NE(std::string("\\;,:\"").find(escaped[i + 1]), std::string::npos) << escaped.substr(i, 2);
      ++i;
    }
    back += escaped[i];
  }
  EXPECT_EQ(back, all);
}

}  // namespace
