#pragma once
// What `kestrune-ap-helper block` accepts and the nft text it applies: kept
// apart from the helper so that the tests read exactly what root would run.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kestrune::aphelper {

// More would be no list a user keeps by hand; the bound keeps the input small.
constexpr std::size_t kMaxBlocked = 64;

// "02:1a:2b:3c:4d:5e,..." in any case: the addresses in lower case, each once, in
// the order first given; empty for empty text; nullopt for anything else or more
// than kMaxBlocked different ones.
std::optional<std::vector<std::string>> ParseMacList(std::string_view text);

// Our own table for iface, apart from NetworkManager's.
std::string BlockTableName(const std::string& iface);

// One atomic nft replacement of that table: dropping, on input and forward,
// what arrives on iface from the given hardware addresses; for none, the
// table's removal. Both work whether or not the table exists yet.
std::string BlockRuleset(const std::string& iface, const std::vector<std::string>& macs);

// Whether `nft list tables` printed a table of this family and name.
bool ListsTable(std::string_view listing, std::string_view family, std::string_view name);

}  // namespace kestrune::aphelper
