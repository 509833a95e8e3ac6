/*
 * Turns the library's station reports and the settings' comma-separated block list into the rows
 * the window shows. Every address passes through NormalizeHardwareAddress, so parsing, merging and
 * the blocked lookup all compare one lower-case colon form. TStationSource wraps the station
 * function table: List reads a snapshot, Watch registers a static trampoline that forwards to a
 * handler kept under FMutex, and Stop withdraws it, also on destruction.
 */
#include "wireless/ConnectedDevices.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <set>

namespace kestrune {

std::string NormalizeHardwareAddress(std::string_view text) {
  // Twelve hex digits, bare or in pairs parted by ':' or '-'.
  const bool parted = text.size() == 17;
  // Seventeen characters leave room for five separators between six pairs; any other length but
  // twelve fails.
  if (!parted && text.size() != 12) return {};
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    // In the parted form, positions 2, 5, 8, 11 and 14 must be separators; ':' and '-' may be
    // mixed, and each becomes ':'.
    if (parted && i % 3 == 2) {
      if (c != ':' && c != '-') return {};
      out += ':';
      continue;
    }
    if (!std::isxdigit(c)) return {};
    out += static_cast<char>(std::tolower(c));
    // In the bare form a colon follows every second digit but the last, so "AABBCCDDEEFF" becomes
    // "aa:bb:cc:dd:ee:ff".
    if (!parted && i % 2 == 1 && i + 1 < text.size()) out += ':';
  }
  return out;
}

std::vector<std::string> ParseBlockList(std::string_view text) {
  std::vector<std::string> out;
  std::size_t start = 0;
  // The loop also runs for the text after the last comma, so an empty or trailing item is read
  // too; it normalizes to empty and is dropped.
  while (start <= text.size()) {
    // find gives npos when no comma is left; min turns that into the end of the text.
    const std::size_t comma = std::min(text.find(',', start), text.size());
    std::string_view item = text.substr(start, comma - start);
    while (!item.empty() && std::isspace(static_cast<unsigned char>(item.front()))) item.remove_prefix(1);
    while (!item.empty() && std::isspace(static_cast<unsigned char>(item.back()))) item.remove_suffix(1);
    const std::string address = NormalizeHardwareAddress(item);
    if (!address.empty() && std::find(out.begin(), out.end(), address) == out.end()) out.push_back(address);
    start = comma + 1;
  }
  return out;
}

std::string FormatBlockList(const std::vector<std::string>& addresses) {
  std::string out;
  for (const auto& a : addresses) {
    if (!out.empty()) out += ',';
    out += a;
  }
  return out;
}

std::vector<TDevice> MergeDevices(const std::vector<TDevice>& stations, const std::vector<std::string>& blocked) {
  std::vector<TDevice> rows;
  std::set<std::string> seen;
  for (const TDevice& s : stations) {
    const std::string address = NormalizeHardwareAddress(s.hardwareAddress);
    // Stations without a valid address are skipped; a repeated address keeps its first report.
    if (address.empty() || !seen.insert(address).second) continue;
    TDevice row = s;
    row.hardwareAddress = address;
    row.connected = true;
    // blocked is compared as given, so it must hold normalized addresses, such as ParseBlockList
    // returns.
    row.blocked = std::find(blocked.begin(), blocked.end(), address) != blocked.end();
    rows.push_back(std::move(row));
  }
  // Stable, so stations with equal since keep their reported order; rows for blocked devices that
  // are not connected come after, in block-list order.
  std::stable_sort(rows.begin(), rows.end(), [](const TDevice& a, const TDevice& b) { return a.since < b.since; });
  for (const std::string& address : blocked) {
    if (seen.count(address) != 0) continue;
    TDevice row;
    row.hardwareAddress = address;
    row.blocked = true;
    rows.push_back(std::move(row));
  }
  return rows;
}

std::vector<TDevice> NewlyJoined(const std::vector<TDevice>& before, const std::vector<TDevice>& now) {
  std::vector<TDevice> joined;
  for (const TDevice& d : now) {
    if (!d.connected) continue;
    // Only a connected earlier row counts, so a device listed before only as blocked is reported
    // as joined once it connects.
    const bool known = std::any_of(before.begin(), before.end(), [&](const TDevice& b) {
      return b.connected && b.hardwareAddress == d.hardwareAddress;
    });
    if (!known) joined.push_back(d);
  }
  return joined;
}

TStationSource::TStationSource(TWifiStationFunctions functions) : FFunctions(std::move(functions)) {}

TStationSource::~TStationSource() { Stop(); }

std::vector<TDevice> TStationSource::List() const {
  std::vector<TDevice> out;
  if (!CanList()) return out;
  auto list = std::make_unique<TWifiStationList>();
  if (FFunctions.EnumStations(list.get()) != 0) return out;
  // Count is capped so a larger report cannot index past Entries.
  const std::uint32_t count = std::min(list->Count, kWifiMaxStations);
  for (std::uint32_t i = 0; i < count; ++i) {
    const TWifiStation& e = list->Entries[i];
    // The library's texts are NUL-ended, but a faulty one must not make us read past them.
    const auto text = [](const char* p, std::size_t n) { return std::string(p, strnlen(p, n)); };
    TDevice d;
    d.hardwareAddress = text(e.HardwareAddress, sizeof e.HardwareAddress);
    d.address = text(e.Address, sizeof e.Address);
    d.hostName = text(e.HostName, sizeof e.HostName);
    d.since = e.ConnectedSince;
    d.connected = true;
    out.push_back(std::move(d));
  }
  return out;
}

void TStationSource::Changed(void* context) {
  auto* self = static_cast<TStationSource*>(context);
  std::function<void()> changed;
  {
    std::lock_guard lock(self->FMutex);
    changed = self->FChanged;
  }
  // The handler is copied under the lock and run outside it, so it may call Watch or Stop, which
  // take the same mutex, without deadlocking.
  if (changed) changed();
}

bool TStationSource::Watch(std::function<void()> changed) {
  if (!CanList()) return false;
  {
    std::lock_guard lock(FMutex);
    FChanged = std::move(changed);
  }
  // The handler is stored before registering, so a notification that arrives at once already finds
  // it.
  FWatching = FFunctions.RegisterStationNotification(&TStationSource::Changed, this) == 0;
  return FWatching;
}

void TStationSource::Stop() {
  if (FWatching) FFunctions.RegisterStationNotification(nullptr, nullptr);
  FWatching = false;
  std::lock_guard lock(FMutex);
  // Once cleared, a later Changed call finds no handler and does nothing.
  FChanged = nullptr;
}

bool TStationSource::SetBlocked(const std::vector<std::string>& addresses) { return BlockCall(addresses)(); }

std::function<bool()> TStationSource::BlockCall(const std::vector<std::string>& addresses) const {
  if (!CanBlock()) return [] { return false; };
  // The function table and the text are captured by value, so the call uses nothing of this
  // source.
  return [functions = FFunctions, text = FormatBlockList(addresses)] {
    return functions.SetBlockedStations(text.c_str()) == 0;
  };
}

}  // namespace kestrune
