#pragma once
// The text a phone's camera reads to join a Wi-Fi network:
//   WIFI:T:<WPA|WEP|nopass>;S:<name>;P:<key>;;
// with '\', ';', ',', ':' and '"' in the name and key escaped by a backslash.
#include <string>

namespace kestrune {

// "WEP" for a key of 5 characters (the short key this program hosts with),
// "nopass" for none, "WPA" otherwise. Characters are counted as the wireless
// library receives them (UTF-16 units), after trimming.
std::string JoinSecurity(const std::string& key);

// A backslash before every character the join text reserves.
std::string EscapeJoinField(const std::string& text);

// The whole join text for a network of this name and key (UTF-8 in and out).
std::string WifiJoinText(const std::string& ssid, const std::string& key);

}  // namespace kestrune
