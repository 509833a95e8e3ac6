#include "platform/linux/NmMarks.h"

#include <NetworkManager.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <system_error>

namespace kestrune::platform::nm {

namespace {

std::string FirstLine(const std::filesystem::path& path) {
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

std::string BootId() { return FirstLine("/proc/sys/kernel/random/boot_id"); }

Variant IpSettingValue(const char* key, const std::vector<std::string>& items, bool rules) {
  NMConnection* connection = nm_simple_connection_new();
  NMSettingIPConfig* ip = NM_SETTING_IP_CONFIG(nm_setting_ip4_config_new());
  nm_connection_add_setting(connection, NM_SETTING(ip));
  for (const auto& text : items) {
    GError* error = nullptr;
    if (rules) {
      NMIPRoutingRule* rule = nm_ip_routing_rule_from_string(text.c_str(), NM_IP_ROUTING_RULE_AS_STRING_FLAGS_AF_INET,
                                                             nullptr, &error);
      if (rule != nullptr) {
        nm_setting_ip_config_add_routing_rule(ip, rule);
        nm_ip_routing_rule_unref(rule);
      }
    } else {
      // "dest/prefix [next-hop] [table=N] [type=T]"
      std::istringstream words(text);
      std::string dest, word, hop;
      words >> dest;
      std::map<std::string, std::string> attrs;
      while (words >> word) {
        const auto eq = word.find('=');
        if (eq == std::string::npos)
          hop = word;
        else
          attrs[word.substr(0, eq)] = word.substr(eq + 1);
      }
      const auto slash = dest.find('/');
      const std::string addr = dest.substr(0, slash);
      const guint prefix = slash == std::string::npos ? 32 : static_cast<guint>(std::stoul(dest.substr(slash + 1)));
      NMIPRoute* route = nm_ip_route_new(AF_INET, addr.c_str(), prefix, hop.empty() ? nullptr : hop.c_str(), -1, &error);
      if (route != nullptr) {
        for (const auto& [name, value] : attrs) {
          GVariant* v = name == "table" ? g_variant_new_uint32(static_cast<guint32>(std::stoul(value)))
                                        : g_variant_new_string(value.c_str());
          nm_ip_route_set_attribute(route, name.c_str(), v);
        }
        nm_setting_ip_config_add_route(ip, route);
        nm_ip_route_unref(route);
      }
    }
    if (error != nullptr) {
      const std::string message = error->message;
      g_error_free(error);
      g_object_unref(connection);
      throw NmError("Cannot build \"" + text + "\": " + message);
    }
  }
  GVariant* dict = nm_connection_to_dbus(connection, NM_CONNECTION_SERIALIZE_ALL);
  g_object_unref(connection);
  const Variant all = Adopt(dict);
  const Variant value = SettingValue(ParseSettings(all), NM_SETTING_IP4_CONFIG_SETTING_NAME, key);
  return value ? value : Adopt(g_variant_new_array(G_VARIANT_TYPE("a{sv}"), nullptr, 0));
}

}  // namespace

std::string OwnerMark() {
  const long pid = static_cast<long>(::getpid());
  return BootId() + "/" + std::to_string(pid) + "/" + StartTime(pid);
}

bool OwnerAlive(const std::string& mark) {
  const auto first = mark.find('/');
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
  settings[NM_SETTING_USER_SETTING_NAME][NM_SETTING_USER_DATA] = Adopt(g_variant_builder_end(&b));
}

Variant RoutingRules(const std::vector<std::string>& rules) {
  return IpSettingValue(NM_SETTING_IP_CONFIG_ROUTING_RULES, rules, true);
}
Variant RouteData(const std::vector<std::string>& routes) { return IpSettingValue("route-data", routes, false); }

Variant Without(const Variant& list, const char* key, const std::vector<std::uint32_t>& values) {
  GVariantBuilder b;
  g_variant_builder_init(&b, G_VARIANT_TYPE("aa{sv}"));
  if (list && g_variant_is_of_type(list.get(), G_VARIANT_TYPE("aa{sv}"))) {
    const gsize n = g_variant_n_children(list.get());
    for (gsize i = 0; i < n; ++i) {
      GVariant* entry = g_variant_get_child_value(list.get(), i);
      guint32 v = 0;
      const bool ours = g_variant_lookup(entry, key, "u", &v) &&
                        std::find(values.begin(), values.end(), v) != values.end();
      if (!ours) g_variant_builder_add_value(&b, entry);
      g_variant_unref(entry);
    }
  }
  return Adopt(g_variant_builder_end(&b));
}

Variant Concat(const Variant& list, const Variant& extra) {
  GVariantBuilder b;
  g_variant_builder_init(&b, G_VARIANT_TYPE("aa{sv}"));
  for (const Variant& v : {list, extra}) {
    if (!v || !g_variant_is_of_type(v.get(), G_VARIANT_TYPE("aa{sv}"))) continue;
    const gsize n = g_variant_n_children(v.get());
    for (gsize i = 0; i < n; ++i) {
      GVariant* entry = g_variant_get_child_value(v.get(), i);
      g_variant_builder_add_value(&b, entry);
      g_variant_unref(entry);
    }
  }
  return Adopt(g_variant_builder_end(&b));
}

std::vector<std::string> ClientRules(const std::string& iface) {
  const std::string table = std::to_string(kClientTable);
  return {"priority " + std::to_string(kClientRulePriority) + " iif " + iface + " table " + table,
          "priority " + std::to_string(kClientRulePriority + 1) + " iif " + iface + " type unreachable"};
}

std::filesystem::path SharingNotePath() {
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  std::filesystem::path dir = runtime != nullptr && *runtime == '/'
                                  ? std::filesystem::path(runtime) / "kestrune"
                                  : std::filesystem::path("/tmp") / ("kestrune-" + std::to_string(::getuid()));
  return dir / "sharing";
}

std::optional<SharingNote> ReadSharingNote() {
  std::ifstream in(SharingNotePath());
  if (!in) return std::nullopt;
  SharingNote note;
  std::string line;
  while (std::getline(in, line)) {
    const auto eq = line.find('=');
    if (eq == std::string::npos) continue;
    const std::string key = line.substr(0, eq), value = line.substr(eq + 1);
    if (key == "owner") note.owner = value;
    else if (key == "destination") note.destination = value;
    else if (key == "source") note.source = value;
    else if (key == "table") note.table = static_cast<std::uint32_t>(std::strtoul(value.c_str(), nullptr, 10));
  }
  return note;
}

void WriteSharingNote(const SharingNote& note) {
  const auto path = SharingNotePath();
  std::error_code ec;
  std::filesystem::create_directories(path.parent_path(), ec);
  std::filesystem::permissions(path.parent_path(), std::filesystem::perms::owner_all, ec);
  const auto temp = path.string() + ".new";
  {
    std::ofstream out(temp, std::ios::trunc);
    out << "owner=" << note.owner << "\ndestination=" << note.destination << "\nsource=" << note.source
        << "\ntable=" << note.table << "\n";
    if (!out) return;
  }
  std::filesystem::rename(temp, path, ec);
}

void RemoveSharingNote() {
  std::error_code ec;
  std::filesystem::remove(SharingNotePath(), ec);
}

}  // namespace kestrune::platform::nm
