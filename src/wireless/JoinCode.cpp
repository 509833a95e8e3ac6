/*
 * Builds the Wi-Fi join text from a network name and key, choosing the security type from the
 * key's trimmed UTF-16 length and escaping both fields.
 */
#include "wireless/JoinCode.h"

#include "core/Strings.h"

namespace kestrune {

std::string JoinSecurity(const std::string& key) {
  const std::size_t length = AnsiToWide(Trim(key)).size();
  if (length == 0) return "nopass";
  return length == 5 ? "WEP" : "WPA";
}

std::string EscapeJoinField(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    if (c == '\\' || c == ';' || c == ',' || c == ':' || c == '"') out += '\\';
    out += c;
  }
  return out;
}

std::string WifiJoinText(const std::string& ssid, const std::string& key) {
  const std::string security = JoinSecurity(key);
  std::string text = "WIFI:T:" + security + ";S:" + EscapeJoinField(ssid) + ";";
  if (security != "nopass") text += "P:" + EscapeJoinField(key) + ";";
  // The final ';' doubles the last field's, so name "a;b" with no key gives
  // WIFI:T:nopass;S:a\;b;;.
  return text + ";";
}

}  // namespace kestrune
