/*
 * Marks which process owns a change and checks later whether it still runs; edits a connection's
 * ipv4 routing rules and routes; and keeps small notes on disk. OwnerMark joins the boot id, pid
 * and start time, so OwnerAlive can tell a live owner from a reused pid or a mark left from an
 * earlier boot. Routing entries go through libnm: Ipv4Lists loads a settings map's rules and
 * route-data into a libnm connection, AddEntries adds entries parsed from text, and Ipv4Value
 * turns the result back into D-Bus form. UserData and SetUserData read and write the connection's
 * user data as string pairs. Notes are key=value files in a per-user folder, replaced whole
 * through a temporary file and a rename.
 */
#include "platform/linux/NmMarks.h"

#include <NetworkManager.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <system_error>
#include <utility>
#include <vector>

namespace kestrune::platform::nm {

namespace {

std::string FirstLine(const std::filesystem::path& path) {
  // An unreadable file gives an empty line.
  std::ifstream in(path);
  std::string line;
  std::getline(in, line);
  return line;
}

// Field 22 of /proc/<pid>/stat: when the process started, in clock ticks
// since boot; empty for a process that has ended, also one not yet reaped
// (a zombie holds nothing of what it changed).
std::string StartTime(long pid) {
  const std::string stat = FirstLine("/proc/" + std::to_string(pid) + "/stat");
  // The command name in field 2 may hold spaces or parentheses, so fields are counted after the
  // last ')'. In "1234 (a b) S 1 ..." the text after ") " starts at "S", numbered field 3.
  const auto close = stat.rfind(')');
  if (close == std::string::npos) return {};
  std::istringstream fields(stat.substr(close + 2));
  std::string field;
  for (int i = 3; i <= 22 && fields >> field; ++i) {
    if (i == 3 && (field == "Z" || field == "X")) return {};
    if (i == 22) return field;
  }
  return {};
}

// Differs on each boot, so a mark written before a reboot never matches.
std::string BootId() { return FirstLine("/proc/sys/kernel/random/boot_id"); }

using Connection = std::unique_ptr<NMConnection, void (*)(gpointer)>;
constexpr const char* kIpv4 = NM_SETTING_IP4_CONFIG_SETTING_NAME;
constexpr const char* kRules = NM_SETTING_IP_CONFIG_ROUTING_RULES;
constexpr const char* kRouteData = "route-data";  // the routes' D-Bus form has no name in libnm

// A connection holding only the ipv4 routing rules and routes of settings, as libnm's typed setting.
Connection Ipv4Lists(const Settings& settings) {
  // The ipv4 entry exists even when empty, so the connection always gets that setting; each key is
  // copied only when present.
  Settings lists{{kIpv4, {}}};
  for (const char* key : {kRules, kRouteData})
    if (Variant v = SettingValue(settings, kIpv4, key)) lists[kIpv4][key] = v;
  Connection connection(nm_simple_connection_new(), g_object_unref);
  GError* error = nullptr;
  // libnm checks the entries while loading them; one it rejects becomes an NmError.
  if (!nm_connection_replace_settings(connection.get(), Adopt(BuildSettings(lists)).get(), &error)) {
    const std::string message = error->message;
    g_error_free(error);
    throw NmError("Cannot read the ipv4 routes: " + message);
  }
  return connection;
}

// The key's D-Bus value (an empty list when libnm leaves it out).
Variant Ipv4Value(const Connection& connection, const char* key) {
  const Variant value =
      SettingValue(ParseSettings(Adopt(nm_connection_to_dbus(connection.get(), NM_CONNECTION_SERIALIZE_ALL))), kIpv4, key);
  // libnm leaves an empty list out, so an explicit empty list is returned instead, and assigning
  // it replaces the old entries.
  return value ? value : Adopt(g_variant_new_array(G_VARIANT_TYPE("a{sv}"), nullptr, 0));
}

// Adds routing rules or routes from their nmcli text forms; throws NmError for one libnm does not take.
void AddEntries(NMSettingIPConfig* ip, const std::vector<std::string>& items, bool rules) {
  for (const auto& text : items) {
    GError* error = nullptr;
    if (rules) {
      // Parsed as an IPv4 rule.
      NMIPRoutingRule* rule = nm_ip_routing_rule_from_string(text.c_str(), NM_IP_ROUTING_RULE_AS_STRING_FLAGS_AF_INET,
                                                             nullptr, &error);
      if (rule != nullptr) {
        nm_setting_ip_config_add_routing_rule(ip, rule);
        nm_ip_routing_rule_unref(rule);
      }
    } else {
      // "dest/prefix [next-hop] [table=N]"
      std::istringstream words(text);
      std::string dest, word, hop, table;
      words >> dest;
      while (words >> word) (word.rfind("table=", 0) == 0 ? table : hop) = word.substr(word.find('=') + 1);
      const auto slash = dest.find('/');
      const std::string addr = dest.substr(0, slash);
      // Without a prefix the route is a /32 host route.
      const guint prefix = slash == std::string::npos ? 32 : static_cast<guint>(std::stoul(dest.substr(slash + 1)));
      // A metric of -1 leaves it unset.
      NMIPRoute* route = nm_ip_route_new(AF_INET, addr.c_str(), prefix, hop.empty() ? nullptr : hop.c_str(), -1, &error);
      if (route != nullptr) {
        if (!table.empty())
          nm_ip_route_set_attribute(route, NM_IP_ROUTE_ATTRIBUTE_TABLE, g_variant_new_uint32(std::stoul(table)));
        nm_setting_ip_config_add_route(ip, route);
        nm_ip_route_unref(route);
      }
    }
    // The error is thrown after the failing entry; entries added before it stay in ip.
    if (error != nullptr) {
      const std::string message = error->message;
      g_error_free(error);
      throw NmError("Cannot build \"" + text + "\": " + message);
    }
  }
}

}  // namespace

std::string OwnerMark() {
  const long pid = static_cast<long>(::getpid());
  // Gives "bootid/pid/starttime", the form OwnerAlive splits apart.
  return BootId() + "/" + std::to_string(pid) + "/" + StartTime(pid);
}

bool OwnerAlive(const std::string& mark) {
  const auto first = mark.find('/');
  // When the first slash is missing, npos passes through and the check below fails.
  const auto second = mark.find('/', first == std::string::npos ? first : first + 1);
  if (first == std::string::npos || second == std::string::npos) return false;
  if (mark.substr(0, first) != BootId()) return false;
  long pid = 0;
  try {
    pid = std::stol(mark.substr(first + 1, second - first - 1));
  } catch (const std::exception&) {
    return false;
  }
  if (pid <= 0) return false;
  const std::string started = StartTime(pid);
  // An ended or zombie process gives an empty start time; a reused pid gives a different one.
  return !started.empty() && started == mark.substr(second + 1);
}

std::map<std::string, std::string> UserData(const Settings& settings) {
  std::map<std::string, std::string> out;
  const Variant data = SettingValue(settings, NM_SETTING_USER_SETTING_NAME, NM_SETTING_USER_DATA);
  if (!data || !g_variant_is_of_type(data.get(), G_VARIANT_TYPE("a{ss}"))) return out;
  GVariantIter iter;
  g_variant_iter_init(&iter, data.get());
  const gchar* key = nullptr;
  const gchar* value = nullptr;
  while (g_variant_iter_next(&iter, "{&s&s}", &key, &value)) out[key] = value;
  return out;
}

void SetUserData(Settings& settings, const std::map<std::string, std::string>& data) {
  GVariantBuilder b;
  g_variant_builder_init(&b, G_VARIANT_TYPE("a{ss}"));
  for (const auto& [k, v] : data) g_variant_builder_add(&b, "{ss}", k.c_str(), v.c_str());
  // Replaces the whole user-data dictionary, so keys missing from data are dropped.
  settings[NM_SETTING_USER_SETTING_NAME][NM_SETTING_USER_DATA] = Adopt(g_variant_builder_end(&b));
}

Variant RoutingRules(const std::vector<std::string>& rules) {
  // An empty settings map gives a connection with nothing in it, so only the given rules are
  // serialized.
  const Connection connection = Ipv4Lists({});
  AddEntries(NM_SETTING_IP_CONFIG(nm_connection_get_setting_ip4_config(connection.get())), rules, true);
  return Ipv4Value(connection, kRules);
}

void ReplaceClientEntries(Settings& settings, const std::optional<std::vector<std::string>>& rules,
                          const std::optional<std::vector<std::string>>& routes) {
  const Connection connection = Ipv4Lists(settings);
  NMSettingIPConfig* ip = NM_SETTING_IP_CONFIG(nm_connection_get_setting_ip4_config(connection.get()));
  // nullopt leaves the rules as they are; an empty vector removes the client rules and adds none.
  if (rules) {
    // Counting down means a removal shifts only the indices already visited.
    for (guint i = nm_setting_ip_config_get_num_routing_rules(ip); i-- > 0;) {
      const gint64 priority = nm_ip_routing_rule_get_priority(nm_setting_ip_config_get_routing_rule(ip, i));
      // Removes the two priorities ClientRules uses, so writing the rules again replaces them
      // rather than adding duplicates.
      if (priority == kClientRulePriority || priority == kClientRulePriority + 1)
        nm_setting_ip_config_remove_routing_rule(ip, i);
    }
    AddEntries(ip, *rules, true);
    settings[kIpv4][kRules] = Ipv4Value(connection, kRules);
  }
  if (routes) {
    for (guint i = nm_setting_ip_config_get_num_routes(ip); i-- > 0;) {
      // Only routes in the client table are removed; all others are kept.
      GVariant* table = nm_ip_route_get_attribute(nm_setting_ip_config_get_route(ip, i), NM_IP_ROUTE_ATTRIBUTE_TABLE);
      if (table != nullptr && g_variant_is_of_type(table, G_VARIANT_TYPE_UINT32) &&
          g_variant_get_uint32(table) == kClientTable)
        nm_setting_ip_config_remove_route(ip, i);
    }
    AddEntries(ip, *routes, false);
    settings[kIpv4][kRouteData] = Ipv4Value(connection, kRouteData);
    // The old form of the routes would override route-data.
    settings[kIpv4].erase(NM_SETTING_IP_CONFIG_ROUTES);
  }
}

std::vector<std::string> ClientRules(const std::string& iface) {
  const std::string table = std::to_string(kClientTable);
  // The first rule sends traffic arriving on iface to the client table; the next priority makes it
  // unreachable, so a packet for which that table has no route is refused instead of reaching
  // later rules.
  return {"priority " + std::to_string(kClientRulePriority) + " iif " + iface + " table " + table,
          "priority " + std::to_string(kClientRulePriority + 1) + " iif " + iface + " type unreachable"};
}

std::filesystem::path SharingNotePath() {
  // The runtime folder is used only when it is an absolute path; otherwise the folder is
  // /tmp/kestrune-<uid>.
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  std::filesystem::path dir = runtime != nullptr && *runtime == '/'
                                  ? std::filesystem::path(runtime) / "kestrune"
                                  : std::filesystem::path("/tmp") / ("kestrune-" + std::to_string(::getuid()));
  return dir / "sharing";
}

namespace {

// A note's key=value lines; nullopt when it cannot be read.
std::optional<std::map<std::string, std::string>> ReadNote(const std::filesystem::path& path) {
  std::ifstream in(path);
  if (!in) return std::nullopt;
  std::map<std::string, std::string> entries;
  std::string line;
  while (std::getline(in, line))
    if (const auto eq = line.find('='); eq != std::string::npos) entries[line.substr(0, eq)] = line.substr(eq + 1);
  return entries;
}

// Written whole and renamed over the old one, in a folder only this user may enter.
void WriteNote(const std::filesystem::path& path, const std::vector<std::pair<std::string, std::string>>& entries) {
  std::error_code ec;
  // Errors are ignored here; a failed write below then leaves the old note in place.
  std::filesystem::create_directories(path.parent_path(), ec);
  // Sets the folder to exactly owner read, write and search.
  std::filesystem::permissions(path.parent_path(), std::filesystem::perms::owner_all, ec);
  const auto temp = path.string() + ".new";
  {
    std::ofstream out(temp, std::ios::trunc);
    for (const auto& [key, value] : entries) out << key << '=' << value << '\n';
    // A failed write returns before the rename, leaving the old note whole.
    if (!out) return;
  }
  // The rename swaps the new file in whole, so a reader never sees a half-written note.
  std::filesystem::rename(temp, path, ec);
}

std::string Entry(const std::map<std::string, std::string>& entries, const std::string& key) {
  const auto it = entries.find(key);
  return it != entries.end() ? it->second : std::string();
}

std::filesystem::path VirtualApNotePath() { return SharingNotePath().parent_path() / "virtual-ap"; }

}  // namespace

std::optional<SharingNote> ReadSharingNote() {
  const auto entries = ReadNote(SharingNotePath());
  if (!entries) return std::nullopt;
  SharingNote note;
  note.owner = Entry(*entries, "owner");
  note.destination = Entry(*entries, "destination");
  note.source = Entry(*entries, "source");
  // A missing or non-numeric table reads as 0.
  note.table = static_cast<std::uint32_t>(std::strtoul(Entry(*entries, "table").c_str(), nullptr, 10));
  return note;
}

void WriteSharingNote(const SharingNote& note) {
  WriteNote(SharingNotePath(), {{"owner", note.owner},
                                {"destination", note.destination},
                                {"source", note.source},
                                {"table", std::to_string(note.table)}});
}

void RemoveSharingNote() {
  std::error_code ec;
  std::filesystem::remove(SharingNotePath(), ec);
}

std::optional<VirtualApNote> ReadVirtualApNote() {
  const auto entries = ReadNote(VirtualApNotePath());
  if (!entries) return std::nullopt;
  VirtualApNote note{Entry(*entries, "owner"), Entry(*entries, "name"), Entry(*entries, "station")};
  // A note without a name counts as no note.
  if (note.name.empty()) return std::nullopt;
  return note;
}

void WriteVirtualApNote(const VirtualApNote& note) {
  WriteNote(VirtualApNotePath(), {{"owner", note.owner}, {"name", note.name}, {"station", note.station}});
}

void RemoveVirtualApNote() {
  std::error_code ec;
  std::filesystem::remove(VirtualApNotePath(), ec);
}

}  // namespace kestrune::platform::nm
