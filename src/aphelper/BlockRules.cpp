#include "src/aphelper/BlockRules.h"

#include <algorithm>
#include <cstdio>

#include "wirelesslib/nm/Nl80211.h"

namespace kestrune::aphelper {

namespace {

// The canonical lower-case text of an address; nullopt for any other text.
std::optional<std::string> ParseMac(std::string_view text) {
  const auto mac = wireless::ParseHardwareAddress(text);
  if (!mac) return std::nullopt;
  return wireless::HardwareAddressText(mac->data());
}

}  // namespace

std::optional<std::vector<std::string>> ParseMacList(std::string_view text) {
  std::vector<std::string> out;
  if (text.empty()) return out;
  // Duplicates are forgiven, but a list far past the bound is refused unread.
  if (text.size() > 18 * 4 * kMaxBlocked) return std::nullopt;
  for (std::size_t at = 0;;) {
    const std::size_t comma = text.find(',', at);
    const auto mac = ParseMac(text.substr(at, comma == std::string_view::npos ? std::string_view::npos : comma - at));
    if (!mac) return std::nullopt;
    if (std::find(out.begin(), out.end(), *mac) == out.end()) out.push_back(*mac);
    if (out.size() > kMaxBlocked) return std::nullopt;
    if (comma == std::string_view::npos) return out;
    at = comma + 1;
  }
}

std::string BlockTableName(const std::string& iface) { return "kestrune-block-" + iface; }

std::string BlockRuleset(const std::string& iface, const std::vector<std::string>& macs) {
  const std::string table = "inet " + BlockTableName(iface);
  // Adding first makes the deletion succeed when there is nothing to delete.
  std::string out = "add table " + table + "\ndelete table " + table + "\n";
  if (macs.empty()) return out;
  std::string elements;
  for (const auto& mac : macs) elements += (elements.empty() ? "" : ", ") + mac;
  // By hardware address, so that a new IP address does not let a device through;
  // input too, so that it gets no address or name lookups from us either.
  const std::string rule = "iifname \"" + iface + "\" ether saddr @blocked drop; }\n";
  out += "table " + table + " {\n";
  out += "  set blocked { type ether_addr; elements = { " + elements + " } }\n";
  out += "  chain input { type filter hook input priority -10; policy accept; " + rule;
  out += "  chain forward { type filter hook forward priority -10; policy accept; " + rule;
  out += "}\n";
  return out;
}

bool ListsTable(std::string_view listing, std::string_view family, std::string_view name) {
  const std::string wanted = "table " + std::string(family) + " " + std::string(name);
  for (std::size_t at = 0; at < listing.size();) {
    std::size_t end = listing.find('\n', at);
    if (end == std::string_view::npos) end = listing.size();
    if (listing.substr(at, end - at) == wanted) return true;
    at = end + 1;
  }
  return false;
}

}  // namespace kestrune::aphelper
