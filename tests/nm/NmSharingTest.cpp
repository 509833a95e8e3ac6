// The connection catalogue and sharing control over NetworkManager's devices,
// end to end: the real catalogue, the Linux adapter inventory over a fake
// sysfs, and the sharing provider against the mock.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/inotify.h>

#include <atomic>
#include <filesystem>
#include <chrono>
#include <cstring>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "NmMock.h"
#include "fixtures/FakeSysfs.h"
#include "fixtures/FileText.h"
#include "fixtures/PollUntil.h"
#include "fixtures/ScopedEnv.h"
#include "fixtures/TempDir.h"
#include "platform/FailureCodes.h"
#include "platform/Com.h"
#include "platform/Platform.h"
#include "platform/linux/LinuxIpHelper.h"
#include "platform/linux/LinuxNetSysfs.h"
#include "platform/linux/LinuxRegistry.h"
#include "platform/linux/NmMarks.h"
#include "platform/linux/NmNetSharing.h"
#include "sharing/ConnectionUnit.h"

using namespace kestrune::platform;
using namespace nmtest;

namespace {

// The hardware addresses the mock gives its devices.
constexpr const char* kMockWiredMac = "78:dd:08:d2:3d:43";
constexpr const char* kMockWifiMac = "11:22:33:44:55:66";

class NmSharingTest : public NmFixture {
 protected:
  void SetUp() override {
    NmFixture::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    sysfs_.AddDevice("pci0000:00/0000:00:19.0", "pci", {{"vendor", "0x8086"}, {"device", "0x100e"}});
    sysfs_.AddInterface({.name = "eth0", .ifindex = 2, .address = kMockWiredMac,
                         .device = "pci0000:00/0000:00:19.0"});
    sysfs_.AddDevice("pci0000:00/0000:00:14.0/usb1/1-1/1-1:1.0", "usb", {{"idVendor", "0bda"}, {"idProduct", "8176"}});
    sysfs_.AddInterface({.name = "wlan0", .ifindex = 3, .address = kMockWifiMac, .operstate = "dormant",
                         .wireless = true, .device = "pci0000:00/0000:00:14.0/usb1/1-1/1-1:1.0"});
    ipHelper_ = std::make_unique<LinuxIpHelper>(sysfs_.Root(), [] {
      KernelIpv4 k;
      k.addresses["eth0"] = {IpAddrString{"192.168.1.20", "255.255.255.0"}};
      k.gateways["eth0"] = {"192.168.1.1"};
      k.dhcp.insert("eth0");
      k.addresses["wlan0"] = {IpAddrString{"10.42.0.1", "255.255.255.0"}};
      return k;
    });
    registry_ = std::make_unique<LinuxRegistry>(sysfs_.Root());
    // The kernel's routing table as the provider reads it: eth0 carries the default route.
    std::filesystem::create_directories(proc_.Path() / "net");
    SetDefaultRoutes({"eth0\t00000000\t0101A8C0\t0003\t0\t0\t100\t00000000\t0\t0\t0"});
    sharing_ = std::make_unique<NmNetSharing>(sysfs_.Root(), proc_.Path());
    sharing_->SetRulesetReader([this] { return ruleset_; });
    platform_.ipHelper = ipHelper_.get();
    platform_.registry = registry_.get();
    platform_.netSharing = sharing_.get();
    platform_.com = &com_;

    wifi_ = Mock().AddWifi("wifi0", "wlan0", 30);
    eth_ = Mock().AddEthernet("eth0", "eth0", 100);
    wired_ = Mock().AddProfile({{"connection", {{"id", Str("Wired connection 1")}, {"type", Str("802-3-ethernet")}}},
                                {"ipv4", {{"method", Str("auto")}}}},
                               eth_);
  }

  void SetDefaultRoutes(const std::vector<std::string>& lines) {
    std::ofstream out(proc_.Path() / "net" / "route", std::ios::trunc);
    out << "Iface\tDestination\tGateway\tFlags\tRefCnt\tUse\tMetric\tMask\tMTU\tWindow\tIRTT\n";
    for (const auto& l : lines) out << l << "\n";
  }

  std::string GuidOf(TConnectionManager& catalogue, const std::string& name) {
    for (int i = 0; i < catalogue.Connections().Count(); ++i)
      if (catalogue.Connection(i)->Name == name) return catalogue.Connection(i)->Guid;
    return {};
  }

  nm::Settings SettingsOf(const std::string& profile) {
    auto s = nm::ConnectionSettings(Mock().Bus(), profile);
    EXPECT_TRUE(s.has_value()) << profile;
    return s.value_or(nm::Settings{});
  }

  std::string Method(const std::string& profile) {
    return nm::AsString(nm::SettingValue(SettingsOf(profile), "ipv4", "method"));
  }

  bool Marked(const std::string& profile) {
    const nm::Variant data = nm::SettingValue(SettingsOf(profile), "user", "data");
    if (!data) return false;
    const char* value = nullptr;
    return g_variant_lookup(data.get(), nm::kPreviousMethodKey, "&s", &value) != FALSE;
  }

  // Every profile's settings, to see that nothing changed.
  std::map<std::string, std::string> AllSettings() {
    std::map<std::string, std::string> out;
    for (const auto& path : nm::Connections(Mock().Bus())) {
      const nm::Variant v = nm::Adopt(nm::BuildSettings(SettingsOf(path)));
      gchar* text = g_variant_print(v.get(), FALSE);
      out[path] = text;
      g_free(text);
    }
    return out;
  }

  // The routes of ours in the clients' table on a profile (only the default
  // ones through 192.168.1.1 when defaultsOnly: the source's own network
  // routes depend on the machine's interfaces).
  std::size_t TableRoutes(const std::string& profile, bool defaultsOnly = false) {
    const nm::Variant routes = nm::SettingValue(SettingsOf(profile), "ipv4", "route-data");
    if (!routes) return 0;
    std::size_t n = 0;
    for (gsize i = 0; i < g_variant_n_children(routes.get()); ++i) {
      GVariant* r = g_variant_get_child_value(routes.get(), i);
      guint32 table = 0;
      const gchar* dest = nullptr;
      const gchar* hop = nullptr;
      const bool isDefault = g_variant_lookup(r, "dest", "&s", &dest) && std::string(dest) == "0.0.0.0" &&
                             g_variant_lookup(r, "next-hop", "&s", &hop) && std::string(hop) == "192.168.1.1";
      if (g_variant_lookup(r, "table", "u", &table) && table == nm::kClientTable && (isDefault || !defaultsOnly)) ++n;
      g_variant_unref(r);
    }
    return n;
  }

  FakeSysfs sysfs_;
  TempDir proc_{"kestrune-proc"};
  std::unique_ptr<LinuxIpHelper> ipHelper_;
  std::unique_ptr<LinuxRegistry> registry_;
  std::unique_ptr<NmNetSharing> sharing_;
  NoComRuntime com_;
  Platform platform_;
  std::string wifi_, eth_, wired_;
  std::optional<std::string> ruleset_;  // the firewall's, as nft lists it; none: unreadable
};

TEST_F(NmSharingTest, CatalogueListsDevicesWithTheirStateAndTheInventorysGuids) {
  // Unavailable, and known to NetworkManager only: it shares eth0's address but does not own it.
  Mock().AddEthernet("eth1", "eth1", 20);
  // A device in an unknown state counts as disconnected and is not listed.
  Mock().AddEthernet("eth2", "eth2", 0);

  TConnectionManager catalogue(platform_);
  catalogue.Refresh();
  ASSERT_EQ(catalogue.Connections().Count(), 3);

  TConnection* wlan = catalogue.Connection(0);
  TConnection* eth = catalogue.Connection(1);
  TConnection* eth1 = catalogue.Connection(2);
  EXPECT_EQ(wlan->Name, "wlan0");
  EXPECT_EQ(wlan->Status, NCS_MEDIA_DISCONNECTED);
  EXPECT_TRUE(wlan->IsWireless);
  EXPECT_TRUE(wlan->IsPhysical);
  EXPECT_EQ(eth->Name, "Wired connection 1");
  EXPECT_EQ(eth->Status, NCS_CONNECTED);
  EXPECT_EQ(eth->DeviceName, "dbusmock");
  EXPECT_FALSE(eth->IsWireless);
  EXPECT_TRUE(eth->IsPhysical);
  EXPECT_EQ(eth1->Name, "eth1");
  EXPECT_EQ(eth1->Status, NCS_MEDIA_DISCONNECTED);
  for (TConnection* c : {wlan, eth, eth1}) EXPECT_EQ(c->MediaType, NCM_LAN) << c->Name;

  // The addresses reach a record only through the adapter with the same GUID.
  ASSERT_EQ(eth->IpAddresses.Count(), 1);
  EXPECT_EQ(eth->IpAddresses.Strings(0), "192.168.1.20");
  EXPECT_TRUE(eth->DhcpEnabled);
  EXPECT_EQ(eth->Gateways.Count(), 1);
  ASSERT_EQ(wlan->IpAddresses.Count(), 1);
  EXPECT_EQ(wlan->IpAddresses.Strings(0), "10.42.0.1");
  std::map<std::string, std::string> adapterGuids;
  for (int i = 0; i < catalogue.AdapterManager().Adapters().Count(); ++i)
    adapterGuids[catalogue.AdapterManager().Adapter(i)->AdapterName] = catalogue.AdapterManager().Adapter(i)->Description;
  EXPECT_EQ(adapterGuids.count(eth->Guid), 1u);
  EXPECT_EQ(adapterGuids.count(wlan->Guid), 1u);
  EXPECT_EQ(adapterGuids.count(eth1->Guid), 0u);
  EXPECT_EQ(eth1->Guid, linuxnet::NameBasedGuid("ifname:eth1"));
  EXPECT_EQ(eth1->IpAddresses.Count(), 0);
}

TEST_F(NmSharingTest, PrivateSideSharesTheActiveProfileAndSwitchingOffRestoresIt) {
  const std::string home = Mock().AddProfile(
      {{"connection", {{"id", Str("Home")}, {"type", Str("802-11-wireless")}}},
       {"802-11-wireless", {{"mode", Str("ap")}}},
       {"ipv4", {{"method", Str("manual")}}},
       {"user", {{"data", nm::Adopt(g_variant_new_parsed("{'org.example.tag': 'kept'}"))}}}},
      wifi_);
  TConnectionManager catalogue(platform_);
  catalogue.Refresh();
  const std::string source = GuidOf(catalogue, "Wired connection 1");
  const std::string destination = GuidOf(catalogue, "Home");
  ASSERT_FALSE(source.empty());
  ASSERT_FALSE(destination.empty());

  ASSERT_TRUE(catalogue.EnableConnectionSharing(source, destination));
  EXPECT_EQ(Method(home), "shared");
  EXPECT_TRUE(Marked(home));
  // The source keeps its method and gains the clients' table with its default route.
  EXPECT_EQ(Method(wired_), "auto");
  EXPECT_EQ(TableRoutes(wired_, true), 1u);
  EXPECT_EQ(sharing_->SharingConnectionType(source), ICSSHARINGTYPE_PUBLIC);
  EXPECT_EQ(sharing_->SharingConnectionType(destination), ICSSHARINGTYPE_PRIVATE);
  // Again: both already share, so nothing is touched, and the method to go
  // back to is still the one the user had, not "shared".
  const auto before = AllSettings();
  ASSERT_TRUE(catalogue.EnableConnectionSharing(source, destination));
  EXPECT_EQ(AllSettings(), before);

  ASSERT_TRUE(catalogue.DisableAllSharing());
  EXPECT_EQ(Method(home), "manual");
  EXPECT_EQ(TableRoutes(wired_), 0u);
  EXPECT_FALSE(Marked(home));
  const nm::Variant data = nm::SettingValue(SettingsOf(home), "user", "data");
  const char* tag = nullptr;
  ASSERT_TRUE(data && g_variant_lookup(data.get(), "org.example.tag", "&s", &tag));
  EXPECT_STREQ(tag, "kept");
  EXPECT_FALSE(sharing_->SharingConnectionType(source).has_value());
  EXPECT_FALSE(sharing_->SharingConnectionType(destination).has_value());
}

// Watches the bus as a monitor: every call to NetworkManager, with whether it
// lets the service ask the user for a right (a polkit agent's password prompt).
class CallWatch {
 public:
  explicit CallWatch(const std::string& address) {
    GError* error = nullptr;
    connection_ = g_dbus_connection_new_for_address_sync(
        address.c_str(),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &error);
    if (connection_ == nullptr) throw std::runtime_error(error != nullptr ? error->message : "no connection");
    // Seen runs on GDBus's thread, handed this object through GLib, which the
    // race detector cannot see into: this store and Seen's load order them for it.
    handedOver.fetch_add(1, std::memory_order_release);
    filter_ = g_dbus_connection_add_filter(connection_, &CallWatch::Seen, this, nullptr);
    const gchar* rules[] = {"type='method_call',destination='org.freedesktop.NetworkManager'", nullptr};
    GVariant* reply = g_dbus_connection_call_sync(
        connection_, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus.Monitoring",
        "BecomeMonitor", g_variant_new("(^asu)", rules, 0u), nullptr, G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &error);
    if (reply == nullptr) throw std::runtime_error(error != nullptr ? error->message : "not a monitor");
    g_variant_unref(reply);
  }
  ~CallWatch() {
    {
      std::lock_guard lock(mutex_);
      closed_ = true;
    }
    // Filters run on GDBus's one worker thread, which also closes the
    // connection: once closed, no call of Seen is under way or to come.
    g_dbus_connection_close_sync(connection_, nullptr, nullptr);
    g_dbus_connection_remove_filter(connection_, filter_);
    g_object_unref(connection_);
  }
  CallWatch(const CallWatch&) = delete;
  CallWatch& operator=(const CallWatch&) = delete;

  // "Interface.Member" of each call seen, with whether it allows asking.
  std::vector<std::pair<std::string, bool>> Calls() {
    std::lock_guard lock(mutex_);
    return calls_;
  }

 private:
  static GDBusMessage* Seen(GDBusConnection*, GDBusMessage* message, gboolean incoming, gpointer self) {
    if (incoming && g_dbus_message_get_message_type(message) == G_DBUS_MESSAGE_TYPE_METHOD_CALL) {
      const char* iface = g_dbus_message_get_interface(message);
      const char* member = g_dbus_message_get_member(message);
      handedOver.load(std::memory_order_acquire);
      auto* watch = static_cast<CallWatch*>(self);
      std::lock_guard lock(watch->mutex_);
      const bool asks = (g_dbus_message_get_flags(message) & G_DBUS_MESSAGE_FLAGS_ALLOW_INTERACTIVE_AUTHORIZATION) != 0;
      if (!watch->closed_)
        watch->calls_.emplace_back(std::string(iface != nullptr ? iface : "") + "." + (member != nullptr ? member : ""),
                                   asks);
    }
    if (!incoming || g_dbus_message_get_message_type(message) != G_DBUS_MESSAGE_TYPE_METHOD_CALL) return message;
    // Left to GDBus, a call would be answered, and a monitor that sends is put off the bus.
    g_object_unref(message);
    return nullptr;
  }

  static inline std::atomic<int> handedOver{0};
  GDBusConnection* connection_ = nullptr;
  guint filter_ = 0;
  std::mutex mutex_;
  std::vector<std::pair<std::string, bool>> calls_;
  bool closed_ = false;
};

// On a desktop whose policy asks before a change (a user outside the network
// administrators' groups), the change must wait for the answer, not be refused.
TEST_F(NmSharingTest, ChangesLetTheDesktopAskForTheRightAndReadsNeverDo) {
  Mock().AddProfile({{"connection", {{"id", Str("Home")}, {"type", Str("802-11-wireless")}}},
                     {"802-11-wireless", {{"mode", Str("ap")}}},
                     {"ipv4", {{"method", Str("manual")}}}},
                    wifi_);
  CallWatch watch(Mock().Address());
  TConnectionManager catalogue(platform_);
  catalogue.Refresh();
  ASSERT_TRUE(catalogue.EnableConnectionSharing(GuidOf(catalogue, "Wired connection 1"), GuidOf(catalogue, "Home")));
  ASSERT_TRUE(catalogue.DisableAllSharing());

  const auto kind = [](const std::string& call) -> std::string {
    if (call == "org.freedesktop.DBus.Properties.Get" || call == "org.freedesktop.DBus.Properties.GetAll") return "read";
    for (const char* change : {".Update", ".Reapply", ".ActivateConnection", ".DeactivateConnection", ".Delete",
                               ".AddConnection", ".AddConnection2"})
      if (call.size() > std::strlen(change) && call.compare(call.size() - std::strlen(change), std::string::npos, change) == 0)
        return "change";
    return "other";
  };
  std::map<std::string, int> seen;
  ASSERT_TRUE(PollUntil([&] {
    seen.clear();
    for (const auto& [call, _] : watch.Calls()) ++seen[call];
    return seen.count("org.freedesktop.NetworkManager.Settings.Connection.Update") != 0 &&
           seen.count("org.freedesktop.NetworkManager.Device.Reapply") != 0;
  })) << "the monitor saw no change among " << testing::PrintToString(seen);
  for (const auto& [call, asks] : watch.Calls()) {
    if (kind(call) != "other") {
      EXPECT_EQ(asks, kind(call) == "change") << call;
    }
  }
}

TEST_F(NmSharingTest, AProfileSharedByAnEarlierRunIsRestoredByTheNextOne) {
  const std::string home = Mock().AddProfile({{"connection", {{"id", Str("Home")}, {"type", Str("802-11-wireless")}}},
                                              {"802-11-wireless", {{"mode", Str("adhoc")}}},
                                              {"ipv4", {{"method", Str("auto")}}}},
                                             wifi_);
  std::string destination;
  {
    TConnectionManager catalogue(platform_);
    catalogue.Refresh();
    destination = GuidOf(catalogue, "Home");
    ASSERT_TRUE(catalogue.EnableConnectionSharing(GuidOf(catalogue, "Wired connection 1"), destination));
  }
  ASSERT_EQ(Method(home), "shared");

  // A new process: its provider noted nothing, the profile still tells.
  NmNetSharing fresh(sysfs_.Root(), proc_.Path());
  Platform next = platform_;
  next.netSharing = &fresh;
  TConnectionManager catalogue(next);
  ASSERT_TRUE(catalogue.DisableAllSharing());
  EXPECT_EQ(Method(home), "auto");
  EXPECT_FALSE(Marked(home));
}

TEST_F(NmSharingTest, AWifiClientProfileIsNeverShared) {
  const std::string cafe = Mock().AddProfile(
      {{"connection", {{"id", Str("Cafe")}, {"type", Str("802-11-wireless")}}}, {"ipv4", {{"method", Str("auto")}}}},
      wifi_);
  TConnectionManager catalogue(platform_);
  catalogue.Refresh();
  const std::string destination = GuidOf(catalogue, "Cafe");
  ASSERT_TRUE(catalogue.EnableConnectionSharing(GuidOf(catalogue, "Wired connection 1"), destination));
  EXPECT_EQ(sharing_->SharingConnectionType(destination), ICSSHARINGTYPE_PRIVATE);
  EXPECT_EQ(Method(cafe), "auto");
  EXPECT_FALSE(Marked(cafe));
}

TEST_F(NmSharingTest, AWifiAdapterWithoutAProfileIsNotedForTheWirelessLibrary) {
  TempDir runtime;
  ScopedEnv env("XDG_RUNTIME_DIR", runtime.Path().string());
  TConnectionManager catalogue(platform_);
  catalogue.Refresh();
  const std::string destination = GuidOf(catalogue, "wlan0");
  const std::string source = GuidOf(catalogue, "Wired connection 1");
  const std::size_t profiles = nm::Connections(Mock().Bus()).size();
  ASSERT_TRUE(catalogue.EnableConnectionSharing(source, destination));
  EXPECT_EQ(sharing_->SharingConnectionType(destination), ICSSHARINGTYPE_PRIVATE);
  // No profile is made for it: the library hosts there, told so by the note.
  EXPECT_EQ(nm::Connections(Mock().Bus()).size(), profiles);
  const auto note = nm::ReadSharingNote();
  ASSERT_TRUE(note.has_value());
  EXPECT_EQ(note->destination, "wlan0");
  EXPECT_EQ(note->source, "eth0");
  EXPECT_EQ(note->table, nm::kClientTable);
  EXPECT_EQ(note->owner, nm::OwnerMark());
  // The same connection on both sides is the source only, and fails.
  ASSERT_TRUE(catalogue.DisableAllSharing());
  EXPECT_FALSE(nm::ReadSharingNote().has_value());
  EXPECT_FALSE(catalogue.EnableConnectionSharing(source, source));
  EXPECT_FALSE(catalogue.EnableConnectionSharing(source, "{00000000-0000-0000-0000-000000000000}"));
}

TEST_F(NmSharingTest, ADeadRunsChangesAreRepairedAtTheNextStartAndALiveOnesAreNot) {
  const std::string boot = nm::OwnerMark().substr(0, nm::OwnerMark().find('/'));
  auto shared = [&](const std::string& name, const std::string& owner) {
    nm::Settings s{{"connection", {{"id", Str(name)}, {"type", Str("802-3-ethernet")}}},
                   {"ipv4", {{"method", Str("shared")}}}};
    nm::SetUserData(s, {{nm::kSharedDeviceKey, "eth9"}, {nm::kPreviousMethodKey, "manual"}, {nm::kOwnerKey, owner}});
    return Mock().AddProfile(s);
  };
  const std::string dead = shared("Dead", boot + "/999999999/1");
  const std::string earlierBoot = shared("Earlier boot", "00000000-0000-0000-0000-000000000000/1/1");
  const std::string live = shared("Live", nm::OwnerMark());

  NmNetSharing next(sysfs_.Root(), proc_.Path());
  next.RepairLeftovers();
  EXPECT_EQ(Method(dead), "manual");
  EXPECT_FALSE(Marked(dead));
  EXPECT_EQ(Method(earlierBoot), "manual");
  EXPECT_EQ(Method(live), "shared");  // another window of ours still shares through it
  EXPECT_TRUE(Marked(live));
}

TEST_F(NmSharingTest, ASourceThatCannotCarryTheClientsIsRefusedWithItsReason) {
  TConnectionManager catalogue(platform_);
  catalogue.Refresh();
  const std::string source = GuidOf(catalogue, "Wired connection 1");
  const std::string destination = GuidOf(catalogue, "wlan0");
  const auto before = AllSettings();
  SetDefaultRoutes({});  // the source reaches nothing beyond its own network
  EXPECT_FALSE(catalogue.EnableConnectionSharing(source, destination));
  EXPECT_EQ(catalogue.LastSharingError(), KS_E_SOURCE_NO_ROUTE);
  EXPECT_EQ(AllSettings(), before);
  EXPECT_FALSE(sharing_->SharingConnectionType(destination).has_value());
}

TEST_F(NmSharingTest, SwitchingOnWaitsForTheDestinationToShareAndNamesWhatStoppedIt) {
  constexpr const char* kUdpHeader = "  sl  local_address rem_address   st tx_queue rx_queue tr tm->when retrnsmt   uid\n";
  constexpr const char* kNoDhcp = "  1: 0100007F:0035 00000000:0000 07 00000000:00000000 00:00000000 00000000     0\n";
  constexpr const char* kDhcp = "  2: 00000000:0043 00000000:0000 07 00000000:00000000 00:00000000 00000000     0\n";
  // What the device does when told to reapply, the kernel's forwarding switch
  // and the bound UDP ports before, what changes 200 ms after the call, and
  // what switching on ends in.
  struct Case {
    const char* what;
    const char* reapply;  // mock code run for Device.Reapply
    const char* forwarding;
    const char* udp;
    const char* laterFile;  // under the fake /proc; null: nothing changes
    std::string laterText;
    HRESULT result;
    std::optional<std::string> ruleset = std::nullopt;
  } cases[] = {
      {"forwarding comes on behind the call's answer", "", "0", kDhcp, "sys/net/ipv4/ip_forward", "1", S_OK},
      {"the DHCP server listens behind the call's answer", "", "1", kNoDhcp, "net/udp",
       std::string(kUdpHeader) + kDhcp, S_OK},
      {"the DHCP server is never heard", "", "1", kNoDhcp, nullptr, "", S_OK},
      {"forwarding kept off", "", "0", kDhcp, nullptr, "", KS_E_FORWARDING_BLOCKED},
      {"another table's chain drops what is forwarded", "", "1", kDhcp, nullptr, "", KS_E_FORWARDING_BLOCKED,
       "table ip filter {\n\tchain FORWARD {\n\t\ttype filter hook forward priority filter; policy drop;\n\t}\n}\n"},
      {"a firewall that lets the destination's clients out", "", "1", kDhcp, nullptr, "", S_OK,
       "table ip filter {\n\tchain FORWARD {\n\t\ttype filter hook forward priority filter; policy drop;\n"
       "\t\tiifname \"eth1\" oifname \"eth0\" accept\n\t}\n}\n"},
      {"the device never comes back up", "self.Set(I, 'State', dbus.UInt32(70))", "1", kDhcp, nullptr, "",
       KS_E_ACTIVATION_TIMEOUT},
      {"NetworkManager cannot start sharing",
       "self.Set(I, 'State', dbus.UInt32(120)); self.Set(I, 'StateReason', (dbus.UInt32(120), dbus.UInt32(18)))", "1",
       kDhcp, nullptr, "", KS_E_FORWARDING_BLOCKED},
      {"the DHCP server fails",
       "self.Set(I, 'State', dbus.UInt32(120)); self.Set(I, 'StateReason', (dbus.UInt32(120), dbus.UInt32(19)))", "1",
       kNoDhcp, nullptr, "", KS_E_DHCP_SERVER_MISSING},
  };
  const std::string device = Mock().AddEthernet("eth1", "eth1", 100);
  const std::string profile = Mock().AddProfile(
      {{"connection", {{"id", Str("Wired 2")}, {"type", Str("802-3-ethernet")}}}, {"ipv4", {{"method", Str("auto")}}}},
      device);
  std::filesystem::create_directories(proc_.Path() / "sys/net/ipv4");
  sharing_->SetWaits(std::chrono::milliseconds(1500), std::chrono::milliseconds(1000));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Mock().SetProperty(device, nm::kDeviceIface, "State", g_variant_new_uint32(100));
    const std::string code = std::string("I = '") + nm::kDeviceIface + "'\n" + c.reapply;
    Mock().Bus().Call(device, kMockIface, "AddMethod",
                      g_variant_new("(sssss)", nm::kDeviceIface, "Reapply", "a{sa{sv}}tu", "", code.c_str()));
    std::ofstream(proc_.Path() / "sys/net/ipv4/ip_forward", std::ios::trunc) << c.forwarding << "\n";
    std::ofstream(proc_.Path() / "net/udp", std::ios::trunc) << kUdpHeader << c.udp;
    ruleset_ = c.ruleset;
    TConnectionManager catalogue(platform_);
    catalogue.Refresh();
    std::atomic<bool> changed{false}, readTwice{false};
    std::thread later;
    if (c.laterFile != nullptr) {
      // The change is made once the wait has read the file as it was, twice:
      // it looked, found it unchanged, and looked again.
      const int watch = inotify_init1(IN_CLOEXEC);
      ASSERT_GE(watch, 0);
      ASSERT_GE(inotify_add_watch(watch, (proc_.Path() / c.laterFile).c_str(), IN_ACCESS), 0);
      later = std::thread([&, watch] {
        int reads = 0;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        char buf[4096];
        while (reads < 2 && std::chrono::steady_clock::now() < deadline) {
          pollfd p{watch, POLLIN, 0};
          if (poll(&p, 1, 100) <= 0) continue;
          for (ssize_t n = read(watch, buf, sizeof buf), at = 0; n > 0 && at < n;) {
            const auto* event = reinterpret_cast<const inotify_event*>(buf + at);
            if ((event->mask & IN_ACCESS) != 0) ++reads;
            at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
          }
        }
        ::close(watch);
        readTwice = reads >= 2;
        // Told before the write: an answer that follows the write may come
        // before this thread runs again.
        changed = true;
        std::ofstream(proc_.Path() / c.laterFile, std::ios::trunc) << c.laterText << "\n";
      });
    }
    const bool done = catalogue.EnableConnectionSharing(GuidOf(catalogue, "Wired connection 1"),
                                                        GuidOf(catalogue, "Wired 2"));
    // It waited for the change rather than answering before it.
    if (later.joinable()) {
      EXPECT_TRUE(changed);
      later.join();
      EXPECT_TRUE(readTwice) << "the wait did not read " << c.laterFile << " before the change";
    }
    EXPECT_EQ(done, c.result == S_OK);
    EXPECT_EQ(catalogue.LastSharingError(), c.result);
    EXPECT_EQ(Method(profile), "shared");  // taken back by the caller, as the window does
    ASSERT_TRUE(catalogue.DisableAllSharing());
    EXPECT_EQ(Method(profile), "auto");
  }
}

TEST(NmOwnerMarkTest, ARunCountsAsEndedOnceKilledEvenBeforeItsParentReapsIt) {
  const pid_t child = Spawn({"/bin/sleep", "60"});
  ASSERT_GT(child, 0);
  auto stat = [&] {
    std::ifstream in("/proc/" + std::to_string(child) + "/stat");
    std::string line;
    std::getline(in, line);
    return line.substr(line.rfind(')') + 2);
  };
  std::istringstream fields(stat());
  std::string field, started;
  for (int i = 3; i <= 22 && fields >> field; ++i) started = field;
  const std::string own = nm::OwnerMark();
  const std::string mark = own.substr(0, own.find('/')) + "/" + std::to_string(child) + "/" + started;
  EXPECT_TRUE(nm::OwnerAlive(mark));
  kill(child, SIGKILL);
  EXPECT_TRUE(PollUntil([&] { return stat().rfind("Z ", 0) == 0; }));
  EXPECT_FALSE(nm::OwnerAlive(mark));
  int status = 0;
  waitpid(child, &status, 0);
  EXPECT_FALSE(nm::OwnerAlive(mark));
}

TEST_F(NmSharingTest, ExternallyManagedDevicesAreListedOnlyWhenTheyCarryTheDefaultRoute) {
  const std::string bridge = Mock().AddEthernet("docker0", "docker0", 100);
  Mock().SetProperty(bridge, nm::kDeviceIface, "Managed", g_variant_new_boolean(FALSE));
  const std::string uplink = Mock().AddEthernet("enp9", "enp9", 10);
  Mock().SetProperty(uplink, nm::kDeviceIface, "Managed", g_variant_new_boolean(FALSE));
  // Let go of while the computer sleeps: still the user's, shown down.
  const std::string asleep = Mock().AddEthernet("enp7", "enp7", 10);
  Mock().SetProperty(asleep, nm::kDeviceIface, "Managed", g_variant_new_boolean(FALSE));
  Mock().SetProperty(asleep, nm::kDeviceIface, "StateReason", g_variant_new("(uu)", 10u, 37u));
  SetDefaultRoutes({"eth0\t00000000\t0101A8C0\t0003\t0\t0\t100\t00000000\t0\t0\t0",
                    "enp9\t00000000\t0102A8C0\t0003\t0\t0\t50\t00000000\t0\t0\t0"});
  TConnectionManager catalogue(platform_);
  catalogue.Refresh();
  std::map<std::string, int> status;
  for (int i = 0; i < catalogue.Connections().Count(); ++i)
    status[catalogue.Connection(i)->Name] = catalogue.Connection(i)->Status;
  EXPECT_EQ(status.count("docker0"), 0u);
  ASSERT_EQ(status.count("enp7"), 1u);
  EXPECT_NE(status["enp7"], NCS_CONNECTED);
  ASSERT_EQ(status.count("enp9"), 1u);
  EXPECT_EQ(status["enp9"], NCS_CONNECTED);
  // It carries the preferred default route: its clients leave there without a table of ours.
  ASSERT_TRUE(catalogue.EnableConnectionSharing(GuidOf(catalogue, "enp9"), GuidOf(catalogue, "wlan0")));
  // Behind another default route it could not be honoured.
  SetDefaultRoutes({"eth0\t00000000\t0101A8C0\t0003\t0\t0\t10\t00000000\t0\t0\t0",
                    "enp9\t00000000\t0102A8C0\t0003\t0\t0\t50\t00000000\t0\t0\t0"});
  catalogue.DisableAllSharing();
  EXPECT_FALSE(catalogue.EnableConnectionSharing(GuidOf(catalogue, "enp9"), GuidOf(catalogue, "wlan0")));
  EXPECT_EQ(catalogue.LastSharingError(), KS_E_SOURCE_NOT_ROUTABLE);
}

TEST(NmSharingAbsentTest, WithoutNetworkManagerOnTheBusTheClassIsNotRegistered) {
  NMTEST_REQUIRE_TOOLS();
  NmMock busOnly(false);
  NmNetSharing sharing("/nonexistent");
  std::shared_ptr<IUnknown> object;
  EXPECT_EQ(sharing.CoCreateInstance(CLSID_NetSharingManager, object), REGDB_E_CLASSNOTREG);
  EXPECT_EQ(object, nullptr);
}

}  // namespace

namespace {

// Every file under root with its contents, to see that nothing changed.
std::map<std::string, std::string> Snapshot(const std::filesystem::path& root) {
  std::map<std::string, std::string> out;
  for (const auto& e : std::filesystem::recursive_directory_iterator(root)) {
    const std::string name = std::filesystem::relative(e.path(), root).string();
    if (e.is_symlink())
      out[name] = "-> " + std::filesystem::read_symlink(e.path()).string();
    else if (e.is_regular_file())
      out[name] = FileText(e.path());
    else
      out[name] = "/";
  }
  return out;
}

}  // namespace

// The Linux platform as the program builds it at start, on a computer whose
// system bus has nobody answering for NetworkManager: it asks the bus that the
// environment names whether NetworkManager is there, and nothing else, and
// leaves the machine's trees as they were.
TEST(NmSharingAbsentTest, BuildingTheLinuxPlatformWithoutNetworkManagerChangesNothing) {
  NMTEST_REQUIRE_TOOLS();
  NmMock busOnly(false);
  FakeSysfs sys;
  sys.AddDevice("pci0000:00/0000:00:19.0", "pci", {{"vendor", "0x8086"}, {"device", "0x100e"}});
  sys.AddInterface({.name = "eth0", .ifindex = 2, .address = kMockWiredMac, .device = "pci0000:00/0000:00:19.0"});
  TempDir proc("kestrune-proc"), autostart("kestrune-autostart");
  std::filesystem::create_directories(proc.Path() / "net" / "ipv4");
  std::ofstream(proc.Path() / "net" / "route") << "Iface\tDestination\tGateway\tFlags\tRefCnt\tUse\tMetric\tMask\tMTU\tWindow\tIRTT\n";
  const auto sysBefore = Snapshot(sys.Root());
  const auto procBefore = Snapshot(proc.Path());

  // Everything said on the bus, as a monitor sees it.
  TempDir watch("kestrune-bus-watch");
  const std::string log = (watch.Path() / "monitor.txt").string();
  const int fd = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  const pid_t monitor = Spawn({FindProgram("dbus-monitor"), "--address", busOnly.Address(), "--monitor"}, fd, fd);
  ::close(fd);
  ASSERT_GT(monitor, 0);
  // It is listening once the bus has told it its name.
  const bool listening = PollUntil([&] { return FileText(log).find("NameAcquired") != std::string::npos; });
  if (listening) {
    // The program's own way in, on this machine's trees, which it only reads;
    // then on copies, which the test can compare.
    EXPECT_EQ(CreatePlatform("linux")->Name(), "linux");
    auto holder = CreateLinuxPlatform({sys.Root().string(), proc.Path().string(), autostart.Path().string()});
    ASSERT_NE(holder->Get().netSharing, nullptr);
    std::shared_ptr<IUnknown> object;
    EXPECT_EQ(holder->Get().netSharing->CoCreateInstance(CLSID_NetSharingManager, object), REGDB_E_CLASSNOTREG);
  }
  // The last question has reached the monitor once a question asked after it has.
  nm::Bus::ConnectSystem()->NameHasOwner("org.kestrune.EndOfTest");
  const bool ended = PollUntil([&] { return FileText(log).find("org.kestrune.EndOfTest") != std::string::npos; });
  kill(monitor, SIGTERM);
  waitpid(monitor, nullptr, 0);
  ASSERT_TRUE(listening) << FileText(log);
  ASSERT_TRUE(ended) << FileText(log);

  const std::string said = FileText(log);
  std::istringstream lines(said);
  int asked = 0;
  std::string line, calls;
  for (bool next = false; std::getline(lines, line);) {
    if (next && line.find("\"org.freedesktop.NetworkManager\"") != std::string::npos) ++asked;
    next = line.rfind("method call", 0) == 0 && line.find("member=NameHasOwner") != std::string::npos;
    if (line.rfind("method call", 0) == 0) calls += line.substr(line.find("member=")) + "\n";
  }
  // Asked by each platform's leftover repair at start, and by the test's own creation.
  EXPECT_EQ(asked, 3) << said;
  EXPECT_EQ(said.find("destination=org.freedesktop.NetworkManager"), std::string::npos) << said;
  EXPECT_EQ(said.find("path=/org/freedesktop/NetworkManager"), std::string::npos) << said;
  for (std::size_t at = 0; (at = calls.find("member=", at)) != std::string::npos; ++at) {
    const std::string member = calls.substr(at + 7, calls.find('\n', at) - at - 7);
    EXPECT_TRUE(member == "Hello" || member == "NameHasOwner" || member == "AddMatch" || member == "RemoveMatch" ||
                member == "GetNameOwner" || member == "BecomeMonitor")
        << member << "\n" << said;
  }
  EXPECT_EQ(Snapshot(sys.Root()), sysBefore);
  EXPECT_EQ(Snapshot(proc.Path()), procBefore);
  EXPECT_TRUE(std::filesystem::is_empty(autostart.Path()));
}
