// The NetworkManager wireless library against the mock: what it lists, the
// hosted network it adds and removes, joining an access point, and the
// notifications from its own thread.
#include <gtest/gtest.h>

#include <condition_variable>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <thread>

#include <NetworkManager.h>

#include "NmMock.h"
#include "fixtures/ScopedEnv.h"
#include "fixtures/TempDir.h"
#include "platform/FailureCodes.h"
#include "platform/linux/NmMarks.h"
#include "wireless/wifi.h"

namespace codes = kestrune::platform;

using namespace nmtest;

namespace {

// The value Connect returns when the key cannot be the network's passphrase. It is compared
// exactly, so it must equal what the library returns.
constexpr std::uint32_t kErrInvalidPassword = 86;
// The value DeleteSsid returns when it finds no profile to remove, as in the second delete of the
// hosting test.
constexpr std::uint32_t kErrNotFound = 1168;

// One notification as the callback received it. It keeps the low byte of the code, the connection
// name bounded by the data's fixed name size, and the thread it ran on, so tests can check that
// delivery happens off the test thread.
struct Note {
  std::uint8_t code;
  std::string name;
  std::thread::id thread;
};

// The callback has no context of its own: one recorder for the process.
struct Recorder {
  std::mutex mutex;
  std::condition_variable cv;
  std::deque<Note> notes;

  // Ignores its context argument and reaches the single recorder through Get. It copies the code
  // and the name into a Note before the call returns, then appends the note under the mutex and
  // wakes any caller blocked in Next.
  static void KESTRUNE_WIFI_CALLBACK Callback(const TWifiNotification* n, void*) {
    // Only the low byte is kept, and Next compares against that byte alone.
    Note note{static_cast<std::uint8_t>(n->Code & 0xFF), {}, std::this_thread::get_id()};
    // strnlen stops at kWifiConnectionDataNameSize, so a name that fills the field with no
    // terminator is still read only within the field.
    note.name.assign(n->Data->Name, strnlen(n->Data->Name, kWifiConnectionDataNameSize));
    // The lock is held while pushing, so Next and Clear never see the deque while it is changing.
    std::lock_guard lock(Get().mutex);
    Get().notes.push_back(std::move(note));
    Get().cv.notify_all();
  }
  // A function-local static, built on first use and shared by every test in the process. This is
  // why SetUp and the tests call Clear before they wait.
  static Recorder& Get() {
    static Recorder r;
    return r;
  }
  // The next note with this code, dropping others before it.
  std::optional<Note> Next(std::uint8_t code) {
    // Waits at most kWait. The predicate runs once before any wait, so a note already queued is
    // found without blocking. Each run drains the queue from the front, so notes of other codes
    // ahead of the match are discarded for later calls as well. On timeout the result is empty.
    std::unique_lock lock(mutex);
    std::optional<Note> found;
    cv.wait_for(lock, kWait, [&] {
      while (!notes.empty()) {
        // The note is copied before pop_front destroys the front element.
        Note n = notes.front();
        notes.pop_front();
        if (n.code == code) {
          found = n;
          return true;
        }
      }
      // The queue is empty and nothing matched, so waiting continues until the next notify or the
      // timeout.
      return false;
    });
    return found;
  }
  // Drops notes left from earlier tests or steps, so a later Next cannot match a stale one.
  void Clear() {
    std::lock_guard lock(mutex);
    notes.clear();
  }
};

// Narrows each UTF-16 unit to a char by truncation and stops at the first zero unit, so s must be
// terminated. This is adequate for the ASCII names used here: u"wlan0" gives "wlan0", while a unit
// above 0xFF would lose its high byte.
std::string Text(const char16_t* s) {
  std::string out;
  for (; *s != 0; ++s) out += static_cast<char>(*s);
  return out;
}

// For each test, builds one wired device and one wireless device with seven access points on the
// mock, then loads the wireless library. Tests call through lib_ and check the mock's profiles and
// device state.
class NmWirelessTest : public NmFixture {
 protected:
  void SetUp() override {
    NmFixture::SetUp();
    // Nothing more is set up if the base fixture skipped the test or failed fatally.
    if (IsSkipped() || HasFatalFailure()) return;
    // The wired device gives interface enumeration something it must leave out, as the listing
    // test checks.
    Mock().AddEthernet("eth0", "eth0", 100);
    wifi_ = Mock().AddWifi("wifi0", "wlan0", 30);
    SetCapabilities(wifi_, kTypicalAdapter);
    // HomeNet appears twice under one name, with strengths 70 and 40, so the listing must merge
    // them and keep the stronger value.
    Mock().AddAccessPoint(wifi_, "home1", "HomeNet", "00:11:22:33:44:01", 2, 70, 0x100);
    Mock().AddAccessPoint(wifi_, "home2", "HomeNet", "00:11:22:33:44:02", 2, 40, 0x100);
    Mock().AddAccessPoint(wifi_, "cafe", "Cafe", "00:11:22:33:44:03", 2, 60, 0);
    // Flags is set below on this access point and on OldRouter. Both are then listed as kind 1,
    // although they share the last argument 0 that leaves Cafe at kind 3.
    const std::string adhoc = Mock().AddAccessPoint(wifi_, "adhoc", "Ostrelay", "02:11:22:33:44:04", 1, 90, 0);
    Mock().SetProperty(adhoc, nm::kAccessPointIface, "Flags", g_variant_new_uint32(1));  // WEP
    const std::string wep = Mock().AddAccessPoint(wifi_, "wep", "OldRouter", "00:11:22:33:44:05", 2, 30, 0);
    Mock().SetProperty(wep, nm::kAccessPointIface, "Flags", g_variant_new_uint32(1));
    // This access point has an empty name, which the listing drops. So seven access points yield
    // five networks: this one is gone and HomeNet's pair merges into one.
    Mock().AddAccessPoint(wifi_, "hidden", "", "00:11:22:33:44:06", 2, 50, 0x100);
    Mock().AddAccessPoint(wifi_, "office", "Office", "00:11:22:33:44:07", 2, 20, 0x200);  // 802.1X

    // Loaded only after the mock is populated. The recorder is cleared so notes from a previous
    // test cannot satisfy this one.
    lib_ = LoadWifiLibrary(KESTRUNE_NM_WIRELESS_LIBRARY);
    Recorder::Get().Clear();
  }

  // Unregisters before the library object is destroyed, so no further callback reaches Recorder.
  // lib_ is reset before the base fixture tears down the mock it talks to.
  void TearDown() override {
    if (lib_) lib_->UnRegisterNotification();
    lib_.reset();
    NmFixture::TearDown();
  }

  // Claims AP, ad hoc, both WEP ciphers, CCMP and RSN, so every hosting path can succeed by
  // default. The capabilities test narrows this one case at a time.
  static constexpr std::uint32_t kTypicalAdapter =
      NM_WIFI_DEVICE_CAP_AP | NM_WIFI_DEVICE_CAP_ADHOC | NM_WIFI_DEVICE_CAP_CIPHER_WEP40 |
      NM_WIFI_DEVICE_CAP_CIPHER_WEP104 | NM_WIFI_DEVICE_CAP_CIPHER_CCMP | NM_WIFI_DEVICE_CAP_RSN;

  // Writes the property on the mock device's wireless interface, where the library reads it on its
  // next call.
  void SetCapabilities(const std::string& device, std::uint32_t caps) {
    Mock().SetProperty(device, nm::kWirelessIface, "WirelessCapabilities", g_variant_new_uint32(caps));
  }

  // Zeroes interfaces_ and refills it, returning the names in the library's order, which the
  // sharing test depends on. The entries stay in interfaces_ until the next enumeration.
  std::vector<std::string> InterfaceNames() {
    std::memset(&interfaces_, 0, sizeof interfaces_);
    EXPECT_EQ(lib_->EnumInterface(&interfaces_), 0u);
    std::vector<std::string> out;
    for (std::uint32_t i = 0; i < interfaces_.Count; ++i) out.push_back(Text(interfaces_.Entries[i].Id));
    return out;
  }

  // Returns a pointer into interfaces_, so after the next InterfaceNames or FirstInterface call it
  // points at the new contents. Returns null when enumeration fails or finds no device.
  const char16_t* FirstInterface() {
    std::memset(&interfaces_, 0, sizeof interfaces_);
    if (lib_->EnumInterface(&interfaces_) != 0 || interfaces_.Count == 0) return nullptr;
    return interfaces_.Entries[0].Id;
  }

  // Keys the list by SSID text. The EXPECT inside the loop reports any name listed twice, which
  // would otherwise silently overwrite the earlier entry.
  std::map<std::string, TWifiNetworkEntry> Visible(const char16_t* id) {
    TWifiNetworkList list;
    std::memset(&list, 0, sizeof list);
    EXPECT_EQ(lib_->GetVisibleNetworkList(id, &list), 0u);
    std::map<std::string, TWifiNetworkEntry> out;
    for (std::uint32_t i = 0; i < list.Count; ++i) {
      EXPECT_FALSE(out.count(Text(list.Entries[i].SSID))) << "listed twice: " << Text(list.Entries[i].SSID);
      out[Text(list.Entries[i].SSID)] = list.Entries[i];
    }
    return out;
  }

  // Our profiles by id, with their settings.
  std::map<std::string, nm::Settings> Profiles() {
    // Reads every connection on the mock bus and skips those whose settings cannot be read.
    // Profiles sharing an id collapse into one entry, the last one read, which is why two tests
    // count ids by hand.
    std::map<std::string, nm::Settings> out;
    for (const auto& path : nm::Connections(Mock().Bus()))
      if (auto s = nm::ConnectionSettings(Mock().Bus(), path))
        out[nm::AsString(nm::SettingValue(*s, "connection", "id"))] = *s;
    return out;
  }

  // Owned here, so TearDown controls when it is destroyed.
  std::unique_ptr<TWifiLibrary> lib_;
  // Storage for the enumerations. Pointers from FirstInterface refer into it.
  TWifiInterfaceList interfaces_{};
  // The mock's handle for wlan0, used to set properties and read DeviceState.
  std::string wifi_;
};

TEST_F(NmWirelessTest, ListsTheWifiDevicesAndTheirNetworksWithTheirKinds) {
  const char16_t* id = FirstInterface();
  ASSERT_NE(id, nullptr);
  EXPECT_EQ(interfaces_.Count, 1u);  // the wired device is no wireless interface
  EXPECT_EQ(Text(id), "wlan0");

  const auto networks = Visible(id);
  // One entry per name: the hidden network has none, HomeNet's second access point adds none.
  ASSERT_EQ(networks.size(), 5u);
  // A key of 5 or 13 characters opens kind 1 (WEP or WPA personal), never 802.1X.
  const std::map<std::string, std::uint32_t> kinds = {
      {"HomeNet", 1}, {"Cafe", 3}, {"Ostrelay", 1}, {"OldRouter", 1}, {"Office", 2}};
  // Checks the low byte of each network's Security against its expected kind.
  for (const auto& [name, kind] : kinds) {
    ASSERT_EQ(networks.count(name), 1u) << name;
    EXPECT_EQ(networks.at(name).Security & 0xFF, kind) << name;
    // A network that is not joined has a nonzero low State byte. The connect test shows it drops
    // to 0 once the network is joined.
    EXPECT_NE(networks.at(name).State & 0xFF, 0u) << name;
  }
  EXPECT_EQ(networks.at("HomeNet").AuxByte & 0xFF, 70u);  // the stronger access point stands for both

  TWifiNetworkList list;
  // The wired device's name is refused with an error rather than answered with an empty list.
  EXPECT_NE(lib_->GetVisibleNetworkList(u"eth0", &list), 0u);
}

TEST_F(NmWirelessTest, AddSsidHostsASharedNetworkAndDeleteSsidRemovesOnlyOurs) {
  // A profile of the user's own with the same name is left alone.
  Mock().AddProfile({{"connection", {{"id", Str("Ostrelay")}, {"type", Str("802-11-wireless")}}}});
  // Registered before hosting, so the completion note raised by AddSsid is captured.
  ASSERT_EQ(lib_->RegisterNotification(&Recorder::Callback), 0u);
  const char16_t* id = FirstInterface();
  ASSERT_NE(id, nullptr);

  // The five-character key is stored as a WEP key with key-mgmt "none", as the checks below show.
  ASSERT_EQ(lib_->AddSsid(id, u"Ostrelay", u"73914"), 0u);
  auto profiles = Profiles();
  // Our profile's id is the SSID with a prefix, so it does not collide with the user's "Ostrelay"
  // added above.
  ASSERT_EQ(profiles.count("KESTRUNE Ostrelay"), 1u);
  const nm::Settings& s = profiles.at("KESTRUNE Ostrelay");
  EXPECT_EQ(nm::AsString(nm::SettingValue(s, "ipv4", "method")), "shared");
  EXPECT_EQ(nm::AsString(nm::SettingValue(s, "802-11-wireless", "mode")), "ap");
  EXPECT_EQ(nm::AsBytes(nm::SettingValue(s, "802-11-wireless", "ssid")), "Ostrelay");
  EXPECT_EQ(nm::AsString(nm::SettingValue(s, "802-11-wireless-security", "key-mgmt")), "none");
  EXPECT_EQ(nm::AsString(nm::SettingValue(s, "802-11-wireless-security", "wep-key0")), "73914");
  // Read right after AddSsid returns, with no polling, so the device must already be in state 100
  // by then.
  EXPECT_EQ(Mock().DeviceState(wifi_), 100u);
  const auto up = Recorder::Get().Next(kWifiCodeConnectionComplete);
  ASSERT_TRUE(up.has_value());
  EXPECT_EQ(up->name, "Ostrelay");
  // Delivered on a thread other than the test thread.
  EXPECT_NE(up->thread, std::this_thread::get_id());

  // Hosting again replaces our profile instead of adding a second one.
  ASSERT_EQ(lib_->AddSsid(id, u"Ostrelay", u"1234567890abc"), 0u);
  // The 13-character key is now stored as psk in the same profile, not in a second one.
  profiles = Profiles();
  EXPECT_EQ(nm::AsString(nm::SettingValue(profiles.at("KESTRUNE Ostrelay"), "802-11-wireless-security", "psk")),
            "1234567890abc");
  // Counted by hand because Profiles would collapse duplicate ids and hide a second profile.
  std::size_t ours = 0;
  for (const auto& path : nm::Connections(Mock().Bus()))
    if (auto p = nm::ConnectionSettings(Mock().Bus(), path))
      ours += nm::AsString(nm::SettingValue(*p, "connection", "id")) == "KESTRUNE Ostrelay";
  EXPECT_EQ(ours, 1u);

  // Cleared so the Next below finds this delete's disconnect and not an older note.
  Recorder::Get().Clear();
  ASSERT_EQ(lib_->DeleteSsid(id, u"Ostrelay"), 0u);
  profiles = Profiles();
  EXPECT_EQ(profiles.count("KESTRUNE Ostrelay"), 0u);
  // The user's own profile named "Ostrelay" survives the delete.
  EXPECT_EQ(profiles.count("Ostrelay"), 1u);
  // The device leaves the state it reached while hosting.
  EXPECT_NE(Mock().DeviceState(wifi_), 100u);
  const auto down = Recorder::Get().Next(kWifiCodeDisconnected);
  ASSERT_TRUE(down.has_value());
  EXPECT_EQ(down->name, "Ostrelay");
  // With our profile gone, a second delete reports kErrNotFound.
  EXPECT_EQ(lib_->DeleteSsid(id, u"Ostrelay"), kErrNotFound);
}

TEST_F(NmWirelessTest, AddSsidRefusesWhatCannotBeHosted) {
  const char16_t* id = FirstInterface();
  ASSERT_NE(id, nullptr);
  struct Case {
    const char16_t* ssid;
    const char16_t* key;
  };
  // The key cases are 7 characters with spaces and 4 characters: neither length is accepted.
  const Case cases[] = {
      {u"", u"73914"},                                   // no name
      {u"ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456", u"73914"},  // 33 bytes
      {u"Ostrelay", u" 73914 "},                         // neither a WEP key nor a WPA one
      {u"Ostrelay", u"1234"},
  };
  // Each case fails on the default adapter, which can host both key kinds.
  for (const auto& c : cases) {
    EXPECT_NE(lib_->AddSsid(id, c.ssid, c.key), 0u) << Text(c.ssid) << " / " << Text(c.key);
  }
  // A refused call leaves no profile behind.
  EXPECT_TRUE(Profiles().empty());
  // An interface name the mock does not have is refused.
  EXPECT_NE(lib_->AddSsid(u"wlan9", u"Ostrelay", u"73914"), 0u);
}

TEST_F(NmWirelessTest, HostingFollowsTheAdaptersCapabilitiesAndTheKey) {
  constexpr std::uint32_t ap = NM_WIFI_DEVICE_CAP_AP, adhoc = NM_WIFI_DEVICE_CAP_ADHOC;
  constexpr std::uint32_t wep = NM_WIFI_DEVICE_CAP_CIPHER_WEP40 | NM_WIFI_DEVICE_CAP_CIPHER_WEP104;
  constexpr std::uint32_t wpa2 = NM_WIFI_DEVICE_CAP_CIPHER_CCMP | NM_WIFI_DEVICE_CAP_RSN;
  struct Case {
    const char* what;
    std::uint32_t caps;
    const char16_t* key;
    std::uint32_t result;
    const char* mode;
    const char* keyMgmt;
  };
  const Case cases[] = {
      {"13 characters on an AP-capable adapter", ap | adhoc | wep | wpa2, u"1234567890abc", 0, "ap", "wpa-psk"},
      {"5 characters where WEP remains", ap | adhoc | wep | wpa2, u"73914", 0, "ap", "none"},
      {"ad hoc only, WEP", adhoc | wep | wpa2, u"73914", 0, "adhoc", "none"},
      {"ad hoc only with IBSS RSN, WPA2", adhoc | wpa2 | NM_WIFI_DEVICE_CAP_IBSS_RSN, u"1234567890abc", 0, "adhoc",
       "wpa-psk"},
      {"ad hoc only without IBSS RSN, WPA2", adhoc | wep | wpa2, u"1234567890abc", codes::kWifiErrSecurityUnsupported,
       nullptr, nullptr},
      {"5 characters without WEP", ap | adhoc | wpa2, u"73914", codes::kWifiErrWepUnsupported, nullptr, nullptr},
      {"neither AP nor ad hoc", wep | wpa2, u"1234567890abc", codes::kWifiErrCannotHost, nullptr, nullptr},
  };
  const char16_t* id = FirstInterface();
  ASSERT_NE(id, nullptr);
  // All cases share one device and change only its capabilities. Each success is deleted at the
  // end of its iteration, so the next case starts without our profile.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    SetCapabilities(wifi_, c.caps);
    // ASSERT stops the loop at the first wrong result, since later cases assume the earlier
    // profile was removed.
    ASSERT_EQ(lib_->AddSsid(id, u"Ostrelay", c.key), c.result);
    const auto profiles = Profiles();
    // Cases with no mode expect a refusal and no profile.
    if (c.mode == nullptr) {
      EXPECT_EQ(profiles.count("KESTRUNE Ostrelay"), 0u);
      continue;
    }
    ASSERT_EQ(profiles.count("KESTRUNE Ostrelay"), 1u);
    const nm::Settings& s = profiles.at("KESTRUNE Ostrelay");
    EXPECT_EQ(nm::AsString(nm::SettingValue(s, "802-11-wireless", "mode")), c.mode);
    EXPECT_EQ(nm::AsString(nm::SettingValue(s, "802-11-wireless-security", "key-mgmt")), c.keyMgmt);
    // A WPA key must be limited to RSN with CCMP pairing, not just marked wpa-psk.
    if (std::string(c.keyMgmt) == "wpa-psk") {
      EXPECT_EQ(nm::AsStrings(nm::SettingValue(s, "802-11-wireless-security", "proto")), std::vector<std::string>{"rsn"});
      EXPECT_EQ(nm::AsStrings(nm::SettingValue(s, "802-11-wireless-security", "pairwise")),
                std::vector<std::string>{"ccmp"});
    }
    // What a second computer sees of it: kind 1, so its window joins with the key.
    EXPECT_EQ(lib_->DeleteSsid(id, u"Ostrelay"), 0u);
  }
}

TEST_F(NmWirelessTest, ProfilesAreFoundByTheirMarkNotTheirName) {
  // A dead run's hotspot under an older name, a live one's, and the user's own.
  const std::string boot = nm::OwnerMark().substr(0, nm::OwnerMark().find('/'));
  // Adds a profile with both user-data keys, the hotspot interface and the owner, like the ones
  // the library marks.
  auto marked = [&](const std::string& name, const std::string& owner) {
    nm::Settings s{{"connection", {{"id", Str(name)}, {"type", Str("802-11-wireless")}}}};
    nm::SetUserData(s, {{nm::kHotspotKey, "wlan0"}, {nm::kOwnerKey, owner}});
    return Mock().AddProfile(s);
  };
  // Same first field as our mark, different later fields.
  marked("KESTRUNE Before", boot + "/999999999/1");
  // Our mark with only its last field replaced by 0.
  marked("KESTRUNE Elsewhere", nm::OwnerMark().substr(0, nm::OwnerMark().rfind('/')) + "/0");
  // Carries both keys, but its owner is not in mark form.
  marked("Lookalike", "not-a-mark");
  // An unmarked profile with the same id as a marked one, standing for the user's own.
  Mock().AddProfile({{"connection", {{"id", Str("KESTRUNE Before")}, {"type", Str("802-11-wireless")}}}});
  ASSERT_EQ(Profiles().size(), 3u);  // the two "KESTRUNE Before" share an entry

  // The first use after the dead run removes its profiles, whatever their name.
  const char16_t* id = FirstInterface();
  ASSERT_NE(id, nullptr);
  // Profiles with user data count as ours. All three marked ones, Lookalike included, must be gone
  // after enumeration.
  std::size_t user = 0, ours = 0;
  for (const auto& path : nm::Connections(Mock().Bus()))
    if (auto s = nm::ConnectionSettings(Mock().Bus(), path)) (nm::UserData(*s).empty() ? user : ours) += 1;
  EXPECT_EQ(user, 1u);  // the user's own "KESTRUNE Before" stays
  EXPECT_EQ(ours, 0u);  // a start time that does not match is a dead process too

  // A network hosted under one name is removed when asked under another.
  ASSERT_EQ(lib_->AddSsid(id, u"Ostrelay", u"73914"), 0u);
  // Removal goes by the mark, so a different name still removes the hosted profile.
  ASSERT_EQ(lib_->DeleteSsid(id, u"RenamedSince"), 0u);
  EXPECT_EQ(Profiles().count("KESTRUNE Ostrelay"), 0u);
  // The user's unmarked "KESTRUNE Before" is untouched.
  EXPECT_EQ(Profiles().count("KESTRUNE Before"), 1u);
}

TEST_F(NmWirelessTest, WhileSharingTheDestinationHostsAndTheSourceNever) {
  // The sharing note lives under XDG_RUNTIME_DIR, so a temporary directory keeps it out of the
  // real one.
  TempDir runtime;
  ScopedEnv env("XDG_RUNTIME_DIR", runtime.Path().string());
  const std::string usb = Mock().AddWifi("wifi1", "wlan1", 30);
  SetCapabilities(usb, kTypicalAdapter);
  // Without a note, interfaces come in their plain order.
  EXPECT_EQ(InterfaceNames(), (std::vector<std::string>{"wlan0", "wlan1"}));

  // A note with our own mark naming wlan1 as destination and eth0 as source moves wlan1 to the
  // front.
  nm::WriteSharingNote({nm::OwnerMark(), "wlan1", "eth0", nm::kClientTable});
  EXPECT_EQ(InterfaceNames(), (std::vector<std::string>{"wlan1", "wlan0"}));
  // Entries[0] is now wlan1, so hosting lands there.
  ASSERT_EQ(lib_->AddSsid(interfaces_.Entries[0].Id, u"Ostrelay", u"1234567890abc"), 0u);
  const nm::Settings hotspot = Profiles().at("KESTRUNE Ostrelay");
  EXPECT_EQ(nm::AsString(nm::SettingValue(hotspot, "connection", "interface-name")), "wlan1");
  // Its clients are routed out through the source's table.
  const nm::Variant rules = nm::SettingValue(hotspot, "ipv4", "routing-rules");
  ASSERT_TRUE(rules);
  // Two rules are expected, and the first carries the client table.
  ASSERT_EQ(g_variant_n_children(rules.get()), 2u);
  GVariant* first = g_variant_get_child_value(rules.get(), 0);
  guint32 table = 0;
  EXPECT_TRUE(g_variant_lookup(first, "table", "u", &table));
  // g_variant_get_child_value returns a new reference, released here.
  g_variant_unref(first);
  EXPECT_EQ(table, nm::kClientTable);
  ASSERT_EQ(lib_->DeleteSsid(interfaces_.Entries[0].Id, u"Ostrelay"), 0u);

  // The adapter that carries the source is neither listed nor hosted on.
  nm::WriteSharingNote({nm::OwnerMark(), "wlan1", "wlan0", 0});
  EXPECT_EQ(InterfaceNames(), std::vector<std::string>{"wlan1"});
  // Naming the source adapter explicitly gets its own refusal code.
  EXPECT_EQ(lib_->AddSsid(u"wlan0", u"Ostrelay", u"1234567890abc"), codes::kWifiErrUplinkAdapter);
  // Another process's note changes nothing here.
  nm::WriteSharingNote({"someone-else", "wlan1", "wlan0", 0});
  EXPECT_EQ(InterfaceNames(), (std::vector<std::string>{"wlan0", "wlan1"}));
}

TEST_F(NmWirelessTest, ConnectJoinsTheAccessPointAndRaisesCompletion) {
  ASSERT_EQ(lib_->RegisterNotification(&Recorder::Callback), 0u);
  const char16_t* id = FirstInterface();
  ASSERT_NE(id, nullptr);
  auto networks = Visible(id);
  ASSERT_EQ(networks.count("HomeNet"), 1u);
  // Copied, since the next Visible call replaces the map; ConnectParamA and ConnectParamB are
  // passed back to Connect unchanged.
  const TWifiNetworkEntry home = networks.at("HomeNet");

  // A WEP-sized key is no WPA passphrase: refused before anything is added.
  EXPECT_EQ(lib_->Connect(id, u"HomeNet", u"73914", 2, home.ConnectParamA, home.ConnectParamB), kErrInvalidPassword);
  // The refusal comes before any profile is written.
  EXPECT_TRUE(Profiles().empty());

  ASSERT_EQ(lib_->Connect(id, u"HomeNet", u"correct horse", 2, home.ConnectParamA, home.ConnectParamB), 0u);
  const auto up = Recorder::Get().Next(kWifiCodeConnectionComplete);
  ASSERT_TRUE(up.has_value());
  EXPECT_EQ(up->name, "HomeNet");
  networks = Visible(id);
  // Only the joined network shows State 0; Cafe stays nonzero.
  EXPECT_EQ(networks.at("HomeNet").State & 0xFF, 0u);
  EXPECT_NE(networks.at("Cafe").State & 0xFF, 0u);

  EXPECT_EQ(lib_->Disconnect(id), 0u);
  const auto down = Recorder::Get().Next(kWifiCodeDisconnected);
  ASSERT_TRUE(down.has_value());
  EXPECT_EQ(down->name, "HomeNet");
  // After the disconnect, HomeNet shows a nonzero State again.
  EXPECT_NE(Visible(id).at("HomeNet").State & 0xFF, 0u);

  // Leaving the network removes the profile the join made.
  EXPECT_EQ(lib_->DeleteSsid(id, u"HomeNet"), 0u);
  EXPECT_TRUE(Profiles().empty());
}

TEST_F(NmWirelessTest, NoNotificationAfterUnregisterReturns) {
  ASSERT_EQ(lib_->RegisterNotification(&Recorder::Callback), 0u);
  const char16_t* id = FirstInterface();
  ASSERT_NE(id, nullptr);
  ASSERT_EQ(lib_->AddSsid(id, u"Ostrelay", u"73914"), 0u);
  ASSERT_TRUE(Recorder::Get().Next(kWifiCodeConnectionComplete).has_value());
  // Once this returns, the delete below must raise nothing.
  lib_->UnRegisterNotification();
  Recorder::Get().Clear();
  // This delete would raise a disconnect note if the callback were still registered.
  ASSERT_EQ(lib_->DeleteSsid(id, u"Ostrelay"), 0u);
  // Registered again, the library reports the next change and only that one.
  ASSERT_EQ(lib_->RegisterNotification(&Recorder::Callback), 0u);
  ASSERT_EQ(lib_->AddSsid(id, u"Ostrelay", u"73914"), 0u);
  Recorder& r = Recorder::Get();
  // Waits for any note at all rather than a specific code, so a stray one is not skipped.
  ASSERT_TRUE(PollUntil([&] {
    std::lock_guard lock(r.mutex);
    return !r.notes.empty();
  }));
  std::lock_guard lock(r.mutex);
  // The first note must be the new completion. A disconnect here would come from the unregistered
  // period.
  EXPECT_EQ(r.notes.front().code, kWifiCodeConnectionComplete) << "a notification from while unregistered";
}

TEST(WirelessLibraryPathTest, TheEnvironmentChoosesTheLibrary) {
  // The variable is saved and restored at the end, so other tests see the environment unchanged.
  const char* old = std::getenv("KESTRUNE_WIRELESS_LIBRARY");
  const std::string saved = old != nullptr ? old : "";
  unsetenv("KESTRUNE_WIRELESS_LIBRARY");
  EXPECT_EQ(WirelessLibraryPath("/opt/k/"), "/opt/k/libwireless.so");
  setenv("KESTRUNE_WIRELESS_LIBRARY", "", 1);
  // An empty value counts as unset, giving the default name under the base directory.
  EXPECT_EQ(WirelessLibraryPath("/opt/k/"), "/opt/k/libwireless.so");
  setenv("KESTRUNE_WIRELESS_LIBRARY", "/opt/k/nm/libwireless.so", 1);
  // A set value is used as the whole path, ignoring the base directory.
  EXPECT_EQ(WirelessLibraryPath("/opt/k/"), "/opt/k/nm/libwireless.so");
  if (old != nullptr)
    setenv("KESTRUNE_WIRELESS_LIBRARY", saved.c_str(), 1);
  else
    unsetenv("KESTRUNE_WIRELESS_LIBRARY");
}

}  // namespace
