/*
 * Drives TWifiConnection and TWLanNetwork against a scripted Wi-Fi library whose registry R()
 * supplies the interfaces, entries and result codes each library function returns and records
 * every call with its arguments. The fixture clears that registry around each test and builds the
 * controller with a one-minute monitor interval, then waits for the monitor's first Internet
 * report, so no state event arrives later unasked. Tests set R() fields, call Refresh,
 * ConnectOwnNetwork, SetKey, the profile methods or the registered notification callback directly.
 * They then compare the recorded calls, the rebuilt network list and the texts that receivers
 * logged into a shared Events object.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "ScriptedWifiLibrary.h"
#include "fixtures/Gate.h"
#include "core/Strings.h"
#include "platform/sim/SimInternet.h"
#include "wireless/WifiNetwork.h"
#include "fixtures/PollUntil.h"

using namespace std::chrono_literals;
using kestrune::platform::SimInternet;
using scripted::Call;
using scripted::R;

namespace {

// Long enough that the monitor checks once and then only on a wake-up.
constexpr auto kIdleMonitor = std::chrono::milliseconds(60s);

// What the receivers saw; shared so it outlives a destroyed controller.
struct Events {
  // Receivers may run on the library's or the monitor's thread, so every write to log and every
  // Log read takes this mutex; Log returns a copy made under it.
  std::mutex mutex;
  std::vector<std::string> log;

  void Add(std::string what) {
    std::lock_guard lock(mutex);
    log.push_back(std::move(what));
  }
  std::vector<std::string> Log() {
    std::lock_guard lock(mutex);
    return log;
  }
};

// The non-ASCII notification case expects UTF-8 bytes from this conversion, e.g. é becomes C3 A9.
std::string A(const std::u16string& s) { return kestrune::WideToAnsi(s); }

// Each receiver captures the shared_ptr by value, so the log outlives the controller. Entries are
// prefixed by their kind, and state and security are written as decimal numbers, e.g.
// "found:Fields/0/1".
void AttachAll(TWifiConnection& c, const std::shared_ptr<Events>& ev) {
  c.OnConnected = [ev](const std::u16string& s) { ev->Add("connected:" + A(s)); };
  c.OnDisconnected = [ev](const std::u16string& s) { ev->Add("disconnected:" + A(s)); };
  c.OnNetworkFound = [ev](const std::u16string& s, std::uint8_t state, std::uint8_t security) {
    ev->Add("found:" + A(s) + "/" + std::to_string(state) + "/" + std::to_string(security));
  };
  c.OnInternetStateChange = [ev](std::uint8_t state) { ev->Add("internet:" + std::to_string(state)); };
  c.OnBeforeRefresh = [ev](TWifiConnection*) { ev->Add("before"); };
}

// The defaults are state 1 (listed, not connected) and security 3. Tests pass state 0 for a
// connected entry and security 1 for the kind that the own key is given to.
scripted::Network Net(std::u16string ssid, std::uint32_t state = 1, std::uint32_t security = 3) {
  scripted::Network n;
  n.ssid = std::move(ssid);
  n.state = state;
  n.security = security;
  return n;
}

class WifiNetworkTest : public ::testing::Test {
 protected:
  // R() is shared by every test, so interfaces, results, hooks and calls left by the previous test
  // are cleared first.
  void SetUp() override { R().Reset(); }
  void TearDown() override {
    // The controller goes first, so its UnRegisterNotification call still meets the registry in
    // this test's state rather than a reset one.
    controller.reset();
    R().Reset();
  }

  // Settled: the monitor's first report is in, so it raises no event behind a
  // test's back (the next check is a minute away).
  TWifiConnection& Make(bool settled = true) {
    // With settled, PollUntil waits until GetInternetState leaves 0, the value before any check.
    // After that the next check is a minute away, so state events only come from what the test
    // does.
    controller = std::make_unique<TWifiConnection>(library, internet, kIdleMonitor);
    if (settled && !PollUntil([&] { return controller->GetInternetState() != 0; }))
      ADD_FAILURE() << "the monitor's first check never reported";
    return *controller;
  }
  // A refreshed controller whose calls so far are forgotten.
  TWifiConnection& MakeRefreshed() {
    auto& c = Make();
    c.Refresh();
    // Only the calls of the action under test remain to be compared.
    R().ClearCalls();
    return c;
  }

  // Networks() holds each record's name as a narrow string, in record order, so this is the text
  // side of the list.
  std::vector<std::string> Names() const {
    std::vector<std::string> out;
    for (int i = 0; i < controller->Networks().Count(); ++i) out.push_back(controller->Networks()[i]);
    return out;
  }

  TWifiLibrary library = scripted::Library();
  SimInternet internet;
  std::unique_ptr<TWifiConnection> controller;
};

// --- rebuild -----------------------------------------------------------------

struct RebuildCase {
  const char* name;
  std::vector<scripted::Interface> interfaces;
  std::vector<std::string> names;  // FNetworks texts, in order
  std::string connected;           // FConnectedSSID; ConnectedNetwork names the same record
  std::vector<std::string> keyed;  // records that got the own key
};

// Each case resets R() and builds a new controller, and the controller is dropped at the end of
// the iteration, so no list, key or connected state carries over.
TEST_F(WifiNetworkTest, RebuildListsEntriesInInterfaceThenEntryOrder) {
  const std::vector<RebuildCase> cases = {
      {"blank and empty names are skipped, others kept untrimmed",
       {{u"wlan0", {Net(u"   "), Net(u" \t\r"), Net(u""), Net(u"  Lead"), Net(u"Trail ")}}},
       {"  Lead", "Trail "},
       "",
       {}},
      {"own SSID with security 1 gets the key; other kinds and padded names do not",
       {{u"wlan0", {Net(u"Ostrelay", 1, 1), Net(u"Ostrelay", 1, 2), Net(u" Ostrelay", 1, 1), Net(u"ostrelay", 1, 1)}}},
       {"Ostrelay", "Ostrelay", " Ostrelay", "ostrelay"},
       "",
       {"Ostrelay"}},
      {"the later connected entry wins, across interfaces",
       {{u"wlan0", {Net(u"First", 0), Net(u"Second", 0)}}, {u"wlan1", {Net(u"Third", 0), Net(u"Idle", 1)}}},
       {"First", "Second", "Third", "Idle"},
       "Third",
       {}},
      {"a blank connected entry does not count as connected",
       {{u"wlan0", {Net(u"Real", 0), Net(u"  ", 0)}}},
       {"Real"},
       "Real",
       {}},
      {"no interfaces", {}, {}, "", {}},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.name);
    R().Reset();
    R().interfaces = tc.interfaces;
    auto& c = Make();
    auto ev = std::make_shared<Events>();
    c.OnNetworkFound = [ev](const std::u16string& s, std::uint8_t, std::uint8_t) { ev->Add(A(s)); };
    c.Refresh();

    EXPECT_EQ(Names(), tc.names);
    EXPECT_EQ(c.NetworkCount(), static_cast<int>(tc.names.size()));
    // A skipped blank entry raises no OnNetworkFound, so the event texts match the kept names one
    // for one.
    EXPECT_EQ(ev->Log(), tc.names) << "one event per record, none for skipped entries";
    EXPECT_EQ(c.ConnectedSSID(), tc.connected);
    if (tc.connected.empty()) {
      EXPECT_EQ(c.ConnectedNetwork(), nullptr);
    } else {
      ASSERT_NE(c.ConnectedNetwork(), nullptr);
      EXPECT_EQ(A(c.ConnectedNetwork()->FSSID), tc.connected);
      EXPECT_EQ(c.ConnectedNetwork()->FState, 0);
    }
    // No SetKey is called, so a keyed record carries the controller's starting key "73914".
    std::vector<std::string> keyed;
    for (int i = 0; i < c.Networks().Count(); ++i) {
      const auto* n = c.Network(i);
      ASSERT_NE(n, nullptr);
      EXPECT_EQ(A(n->FSSID), c.Networks()[i]);
      if (!n->FKey.empty()) {
        EXPECT_EQ(n->FKey, u"73914");
        keyed.push_back(A(n->FSSID));
      }
    }
    EXPECT_EQ(keyed, tc.keyed);
    controller.reset();
  }
}

TEST_F(WifiNetworkTest, RebuildCopiesEveryFieldAndUsesOnlyLowBytes) {
  scripted::Network n = Net(u"Fields");
  // Only the low byte of a 32-bit field reaches a byte field: 0x300 gives state 0, 0x201 gives
  // security 1 and 0x1AB gives 0xAB. auxValue and both connect parameters keep all 32 bits.
  n.state = 0x300;      // low byte 0: connected
  n.security = 0x201;   // low byte 1
  n.auxByte = 0x1AB;
  n.auxValue = 0xDEADBEEF;
  n.paramA = 0x11223344;
  n.paramB = 0x55667788;
  // if-A lists nothing, so the single record comes from if-B and carries that interface id.
  R().interfaces = {{u"if-A", {}}, {u"if-B", {n}}};
  auto& c = Make();
  auto ev = std::make_shared<Events>();
  AttachAll(c, ev);
  c.Refresh();

  ASSERT_EQ(c.NetworkCount(), 1);
  const auto* rec = c.Network(0);
  EXPECT_EQ(rec->FInterfaceId, u"if-B");
  EXPECT_EQ(rec->FSSID, u"Fields");
  EXPECT_EQ(rec->FState, 0);
  EXPECT_EQ(rec->FSecurity, 1);
  EXPECT_EQ(rec->FAuxByte, 0xAB);
  EXPECT_EQ(rec->FAuxValue, 0xDEADBEEFu);
  EXPECT_EQ(rec->FConnectParamA, 0x11223344u);
  EXPECT_EQ(rec->FConnectParamB, 0x55667788u);
  EXPECT_EQ(rec->FKey, u"") << "not the own network";
  EXPECT_EQ(c.ConnectedSSID(), "Fields");
  // OnBeforeRefresh comes ahead of the rebuild. A connected entry found by a scan sets
  // ConnectedSSID but raises no connected event.
  EXPECT_EQ(ev->Log(), (std::vector<std::string>{"before", "found:Fields/0/1"}));

  // Each listed interface is asked with the library's own pointer.
  const auto scans = R().CallsOf("GetVisibleNetworkList");
  // There is one scan per listed interface. Each passes the pointer the library handed out in
  // enumeration, not a copy of the id string.
  ASSERT_EQ(scans.size(), 2u);
  EXPECT_EQ(scans[0].idPtr, R().IdPointer(0));
  EXPECT_EQ(scans[1].idPtr, R().IdPointer(1));
  EXPECT_EQ(scans[1].id, u"if-B");
}

TEST_F(WifiNetworkTest, CountsBeyondTheBuffersAreClamped) {
  std::vector<scripted::Network> many;
  for (int k = 0; k < 21; ++k) many.push_back(Net(kestrune::AnsiToWide("N" + std::to_string(k))));
  // The library claims 500 entries here and 9 interfaces below, but its buffers hold 21 entries
  // and four interfaces. The controller reads what the buffers hold: four scans and 21 + 1 + 1 + 1
  // = 24 records.
  scripted::Interface big{u"big", many, 500u, 0};
  R().interfaces = {big, {u"w1", {Net(u"B")}}, {u"w2", {Net(u"C")}}, {u"w3", {Net(u"D")}}};
  R().reportedInterfaceCount = 9;
  auto& c = Make();
  c.Refresh();

  EXPECT_EQ(R().CallsOf("GetVisibleNetworkList").size(), 4u);
  ASSERT_EQ(c.NetworkCount(), 24);
  EXPECT_EQ(c.Networks()[0], "N0");
  EXPECT_EQ(c.Networks()[20], "N20");
  EXPECT_EQ(c.Networks()[21], "B");
  EXPECT_EQ(c.Networks()[23], "D");
}

TEST_F(WifiNetworkTest, NameFillingAllThirtyThreeUnitsEndsAtTheArray) {
  const std::u16string full(33, u'x');
  scripted::Network n = Net(full);
  // The name fills all 33 units with no terminator; the 'Z' placed after the array must not join
  // the name.
  n.padding = u'Z';  // would show up if the name ran past the array
  scripted::Network nonAscii = Net(u"Caf\u00e9 \u00fcber");
  R().interfaces = {{u"wlan0", {n, nonAscii}}};
  auto& c = Make();
  c.Refresh();

  ASSERT_EQ(c.NetworkCount(), 2);
  EXPECT_EQ(c.Network(0)->FSSID, full);
  EXPECT_EQ(c.Networks()[0], std::string(33, 'x'));
  EXPECT_EQ(c.Network(1)->FSSID, u"Caf\u00e9 \u00fcber");
  // FSSID keeps the UTF-16 text, while the Networks() text is UTF-8: é becomes C3 A9 and ü becomes
  // C3 BC.
  EXPECT_EQ(c.Networks()[1], "Caf\xC3\xA9 \xC3\xBC" "ber");
}

TEST_F(WifiNetworkTest, FailedEnumerationGivesAnEmptyListEvenAfterAGoodScan) {
  R().interfaces = {{u"wlan0", {Net(u"Seen", 0)}}};
  auto& c = Make();
  c.Refresh();
  ASSERT_EQ(c.NetworkCount(), 1);
  ASSERT_EQ(c.ConnectedSSID(), "Seen");

  // A failing EnumInterface ends the refresh after that one call. The list, the connected record,
  // ConnectedSSID and the interface list are all emptied, though "before" was still raised.
  R().enumResult = 31;
  R().ClearCalls();
  auto ev = std::make_shared<Events>();
  AttachAll(c, ev);
  c.Refresh();

  EXPECT_EQ(R().CallNames(), (std::vector<std::string>{"EnumInterface"}));
  EXPECT_EQ(c.NetworkCount(), 0);
  EXPECT_TRUE(c.Networks().Empty());
  EXPECT_EQ(c.ConnectedNetwork(), nullptr);
  EXPECT_EQ(c.ConnectedSSID(), "");
  EXPECT_EQ(c.InterfaceList().Count, 0u);
  EXPECT_EQ(ev->Log(), (std::vector<std::string>{"before"}));
  // The stale interface must not be used either.
  EXPECT_FALSE(c.CreateProfile());
  EXPECT_FALSE(c.DeleteProfile());
  EXPECT_EQ(R().CallNames(), (std::vector<std::string>{"EnumInterface"}));
}

TEST_F(WifiNetworkTest, ScanResultIsTheLastInterfacesAndScanHoldsTheLock) {
  R().interfaces = {{u"a", {}, std::nullopt, 5}, {u"b", {}, std::nullopt, 0}};
  auto& c = Make();
  // Every call of a scan finds the lock taken (asked from another thread: the scan's own holds it).
  int calls = 0, unlocked = 0;
  // The hook counts each library call made while ScanNetworks runs and whether WifiLock was free
  // at that moment.
  R().onScanCall = [&] {
    ++calls;
    const bool free = std::async(std::launch::async, [] {
      if (!WifiLock.try_lock()) return false;
      WifiLock.unlock();
      return true;
    }).get();
    if (free) ++unlocked;
  };
  // Each interface's result overwrites the previous one, so a's 5 gives way to b's 0. The three
  // calls made during the scan all found WifiLock held.
  EXPECT_EQ(c.ScanNetworks(), 0u);
  EXPECT_EQ(calls, 3);
  EXPECT_EQ(unlocked, 0);
  R().onScanCall = nullptr;
  R().interfaces = {{u"a", {}, std::nullopt, 0}, {u"b", {}, std::nullopt, 6}};
  EXPECT_EQ(c.ScanNetworks(), 6u);
  // When enumeration fails, its code 2 is returned and no interface is scanned.
  R().enumResult = 2;
  EXPECT_EQ(c.ScanNetworks(), 2u);
  // Free again afterwards.
  EXPECT_TRUE(WifiLock.try_lock());
  WifiLock.unlock();
}

// The simulated machine learns a Wi-Fi link through the controller, which
// asks the library only about interfaces it listed, with the library's own identity.
TEST_F(WifiNetworkTest, InterfaceLinkAsksOnlyWithTheLibrarysOwnIdentity) {
  // Interface {C} scans with result 5, which stands for the library failing for that interface.
  R().interfaces = {{u"{A}", {Net(u"Near", 1)}}, {u"{B}", {Net(u"Near", 1), Net(u"Own", 0)}}, {u"{C}", {}, {}, 5}};
  auto& c = Make();
  // Before a refresh the interface list is empty, so every id answers nullopt without a library
  // call.
  EXPECT_EQ(c.InterfaceLinkUp(u"{B}"), std::nullopt);  // nothing listed before the first scan
  c.Refresh();
  R().ClearCalls();
  struct Case {
    const char16_t* id;
    std::optional<bool> up;
  } cases[] = {
      {u"{A}", false},
      {u"{B}", true},
      {u"{C}", std::nullopt},  // the library's own failure
      {u"{D}", std::nullopt},  // not an interface of the library
      {u"", std::nullopt},
  };
  // {A} has no connected entry, so it answers false; {B} has "Own" at state 0, so it answers true.
  // A failed scan, an unlisted id and an empty id all answer nullopt.
  for (const auto& k : cases) EXPECT_EQ(c.InterfaceLinkUp(k.id), k.up) << kestrune::WideToAnsi(k.id);
  const auto calls = R().Calls();
  // Only {A}, {B} and {C} reach the library, each asked with its own enumerated pointer; {D} and
  // the empty id never cause a call.
  ASSERT_EQ(calls.size(), 3u);
  for (std::size_t i = 0; i < calls.size(); ++i) {
    EXPECT_EQ(calls[i].fn, "GetVisibleNetworkList");
    EXPECT_EQ(calls[i].idPtr, R().IdPointer(i));
  }
}

TEST_F(WifiNetworkTest, RefreshWithoutReceiversAndBeforeRefreshSender) {
  R().interfaces = {{u"wlan0", {Net(u"One"), Net(u"Two", 0)}}};
  auto& c = Make();
  // Refresh must work with no receivers attached.
  c.Refresh();  // nothing attached
  EXPECT_EQ(c.NetworkCount(), 2);
  EXPECT_EQ(c.ConnectedSSID(), "Two");

  TWifiConnection* sender = nullptr;
  c.OnBeforeRefresh = [&](TWifiConnection* s) {
    sender = s;
    // Mark places a marker among the recorded calls, so its position shows the receiver ran before
    // the first library call.
    R().Mark("before");
  };
  R().ClearCalls();
  c.Refresh();
  EXPECT_EQ(sender, &c);
  const auto names = R().CallNames();
  ASSERT_FALSE(names.empty());
  EXPECT_EQ(names.front(), "before") << "raised before the scan";
  EXPECT_EQ(c.NetworkCount(), 2) << "the list is rebuilt, not appended to";
}

// --- join or host ------------------------------------------------------------

TEST_F(WifiNetworkTest, OwnNetworkOnTwoInterfacesJoinsTheLaterOne) {
  scripted::Network first = Net(u"Ostrelay", 1, 1);
  first.paramA = 1;
  first.paramB = 2;
  scripted::Network later = Net(u"Ostrelay", 1, 1);
  later.paramA = 0xA0A0A0A0;
  later.paramB = 0xB0B0B0B0;
  R().interfaces = {{u"wlan0", {first, Net(u"Cafe", 0, 2)}}, {u"wlan1", {later}}};
  auto& c = MakeRefreshed();
  c.SetKey("abcde");  // the key at join time is used, not the one at the scan

  // Cafe, connected on wlan0, is disconnected first. Then the later own record, on wlan1, is
  // connected with its own connect parameters and the key current at this call.
  EXPECT_TRUE(c.ConnectOwnNetwork());
  const auto calls = R().Calls();
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0].fn, "Disconnect");
  EXPECT_EQ(calls[0].id, u"wlan0");
  EXPECT_EQ(calls[1].fn, "Connect");
  EXPECT_EQ(calls[1].id, u"wlan1");
  EXPECT_EQ(calls[1].ssid, u"Ostrelay");
  EXPECT_EQ(calls[1].key, u"abcde");
  EXPECT_EQ(calls[1].security, 1u);
  EXPECT_EQ(calls[1].paramA, 0xA0A0A0A0u);
  EXPECT_EQ(calls[1].paramB, 0xB0B0B0B0u);
  EXPECT_EQ(c.Network(1)->FState, 2) << "the disconnected network is marked";

  // Any failing Connect result makes the join report false.
  R().connectResult = 1;
  EXPECT_FALSE(c.ConnectOwnNetwork());
}

// Hosting must never cut the computer's own connection: the connected
// networks stay, whether hosting then succeeds or is refused.
TEST_F(WifiNetworkTest, OwnSSIDWithOtherSecurityIsLeftAndTheNetworkHostedWithoutDisconnecting) {
  R().interfaces = {{u"wlan0", {Net(u"Ostrelay", 0, 2), Net(u"Other", 1, 1)}}, {u"wlan1", {Net(u"Uplink", 0, 1)}}};
  auto& c = MakeRefreshed();

  // "Ostrelay" is listed only with security 2, which is not the own kind, so there is nothing to
  // join. The network is hosted with AddSsid and the starting key, and no Disconnect is sent.
  EXPECT_TRUE(c.ConnectOwnNetwork());
  auto calls = R().Calls();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].fn, "AddSsid");
  EXPECT_EQ(calls[0].idPtr, R().IdPointer(0)) << "the first interface, by the library's own pointer";
  EXPECT_EQ(calls[0].ssid, u"Ostrelay");
  EXPECT_EQ(calls[0].key, u"73914");

  R().ClearCalls();
  R().addResult = 0x4B530103;  // the adapter carries the computer's Internet
  EXPECT_FALSE(c.ConnectOwnNetwork());
  calls = R().Calls();
  ASSERT_EQ(calls.size(), 1u) << "refused before anything was disconnected";
  EXPECT_EQ(calls[0].fn, "AddSsid");
  EXPECT_EQ(c.LastFailure(), 0x4B530103u);
  // Network 0 (Ostrelay) and network 2 (Uplink) keep state 0 after the refusal, and the refusal
  // code stays readable through LastFailure.
  EXPECT_EQ(c.Network(0)->FState, 0);
  EXPECT_EQ(c.Network(2)->FState, 0);
}

TEST_F(WifiNetworkTest, WithoutAnInterfaceNothingReachesTheLibrary) {
  // The refresh found no interface, so none of the three methods calls the library.
  auto& c = MakeRefreshed();
  EXPECT_FALSE(c.ConnectOwnNetwork());
  EXPECT_FALSE(c.CreateProfile());
  EXPECT_FALSE(c.DeleteProfile());
  EXPECT_TRUE(R().Calls().empty());
}

TEST_F(WifiNetworkTest, SecurityKindIsMappedForConnect) {
  struct Case {
    std::uint8_t kind;
    std::uint32_t sent;
  };
  // Kinds 0 to 3 are passed on unchanged; any other kind, here 4 and 0xFF, is sent as 0.
  const Case cases[] = {{0, 0}, {1, 1}, {2, 2}, {3, 3}, {4, 0}, {0xFF, 0}};
  for (const auto& tc : cases) {
    SCOPED_TRACE(static_cast<int>(tc.kind));
    R().ClearCalls();
    // A record built straight from the library table connects on its own, with no controller or
    // scan behind it.
    TWLanNetwork n(library);
    n.FInterfaceId = u"wlan9";
    n.FSSID = u"Net";
    n.FKey = u"k";
    n.FSecurity = tc.kind;
    n.FConnectParamA = 7;
    n.FConnectParamB = 8;
    EXPECT_TRUE(n.Connect());
    const auto calls = R().CallsOf("Connect");
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].security, tc.sent);
    EXPECT_EQ(calls[0].id, u"wlan9");
    EXPECT_EQ(calls[0].ssid, u"Net");
    EXPECT_EQ(calls[0].key, u"k");
    EXPECT_EQ(calls[0].paramA, 7u);
    EXPECT_EQ(calls[0].paramB, 8u);
  }
}

TEST_F(WifiNetworkTest, FreshNetworkRecordAndDisconnectMarksItWhateverTheLibrarySays) {
  TWLanNetwork n(library);
  // A new record starts with security 3, state 1, an empty name and zero connect parameters.
  EXPECT_EQ(n.FSecurity, 3);
  EXPECT_EQ(n.FState, 1);
  EXPECT_TRUE(n.FSSID.empty());
  EXPECT_EQ(n.FConnectParamA, 0u);

  n.FInterfaceId = u"wlan0";
  n.FState = 0;
  R().disconnectResult = 1168;
  // After Disconnect the record is marked state 2 even though the library returned a failing code.
  n.Disconnect();
  EXPECT_EQ(n.FState, 2);
  const auto calls = R().CallsOf("Disconnect");
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].id, u"wlan0");
}

TEST_F(WifiNetworkTest, DeleteProfileUsesTheFirstInterfaceAndOwnSSID) {
  R().interfaces = {{u"wlan0", {}}, {u"wlan1", {}}};
  auto& c = MakeRefreshed();
  c.SetSSID("Mine");

  // DeleteSsid uses the first interface's enumerated pointer and the SSID at call time. A result
  // of 2 makes the method return false, and both calls are recorded.
  EXPECT_TRUE(c.DeleteProfile());
  R().deleteResult = 2;
  EXPECT_FALSE(c.DeleteProfile());
  const auto calls = R().Calls();
  ASSERT_EQ(calls.size(), 2u);
  for (const auto& call : calls) {
    EXPECT_EQ(call.fn, "DeleteSsid");
    EXPECT_EQ(call.idPtr, R().IdPointer(0));
    EXPECT_EQ(call.ssid, u"Mine");
  }
}

// --- SSID and key ------------------------------------------------------------

TEST_F(WifiNetworkTest, KeyIsStoredOnlyWhenItsTrimmedLengthIsFiveOrThirteen) {
  struct Case {
    const char* value;
    const char* stored;
  };
  // The trimmed length is counted in characters, not bytes. A value that passes is stored with its
  // blanks; " 1234 " trims to four characters and is refused.
  const Case cases[] = {
      {"1234", "73914"},
      {"12345678901234", "73914"},
      {"", "73914"},
      {"   \t ", "73914"},
      {"  abcde  ", "  abcde  "},       // trimmed length 5, kept with its blanks
      {"abcdefghijklm", "abcdefghijklm"},
      {" 1234 ", "73914"},
      {"\xC3\xA4\xC3\xB6\xC3\xBC" "ab", "\xC3\xA4\xC3\xB6\xC3\xBC" "ab"},  // five characters, eight bytes
  };
  auto& c = Make();
  EXPECT_EQ(c.GetKey(), "73914");
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.value);
    // The key is reset to "73914" before each case, so a refused value shows up as that key.
    c.SetKey("73914");
    ASSERT_EQ(c.GetKey(), "73914");
    c.SetKey(tc.value);
    EXPECT_EQ(c.GetKey(), tc.stored);
  }
  c.SetKey("abcde");
  c.SetKey("abcde");
  EXPECT_EQ(c.GetKey(), "abcde");
  c.SetKey("abc");
  EXPECT_EQ(c.GetKey(), "abcde") << "a refused key leaves the previous one";
}

TEST_F(WifiNetworkTest, EmptySSIDIsStoredAndHostedUnchanged) {
  R().interfaces = {{u"wlan0", {}}};
  auto& c = MakeRefreshed();
  // The controller starts with the SSID "Ostrelay". SetSSID stores any value unchecked, even an
  // empty or padded one, and CreateProfile sends it as it is.
  EXPECT_EQ(c.GetSSID(), "Ostrelay");
  c.SetSSID("");
  EXPECT_EQ(c.GetSSID(), "");
  c.SetKey("1234567890abc");

  EXPECT_TRUE(c.CreateProfile());
  const auto calls = R().CallsOf("AddSsid");
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].ssid, u"");
  EXPECT_EQ(calls[0].key, u"1234567890abc");

  c.SetSSID("  spaced ");
  EXPECT_EQ(c.GetSSID(), "  spaced ");
}

// --- notifications -----------------------------------------------------------

struct NotificationRecord {
  // note.Data points at this object's own data, so a record must stay where it was built while a
  // callback can still read it. memcpy copies at most sizeof Name bytes and writes no terminator
  // when the name fills the field.
  TWifiNotification note{};
  TWifiConnectionData data{};

  NotificationRecord(std::uint32_t source, std::uint32_t code, const std::string& name) {
    note.Source = source;
    note.Code = code;
    note.Data = &data;
    std::memcpy(data.Name, name.data(), std::min(name.size(), sizeof data.Name));
  }
};

TEST_F(WifiNetworkTest, NotificationsThroughTheRegisteredCallback) {
  struct Case {
    const char* name;
    std::uint32_t source;
    std::uint32_t code;
    std::string ssid;
    std::vector<std::string> events;
    std::string connectedAfter;  // starting from "Before"
  };
  const std::string full32(32, 'Q');
  // Code 10 raises a connected event and sets ConnectedSSID to the name; code 21 raises a
  // disconnected event and clears it. The high bits of Code are ignored: 0xABCDEF0A counts as 10
  // and 0x7715 as 21, while 0x0A00 matches neither. A source of 0, or one with only its high 16
  // bits set, is ignored.
  const std::vector<Case> cases = {
      {"connected", 0x8, 10, "Alpha", {"connected:Alpha"}, "Alpha"},
      {"code 10 with high bits", 0x8, 0xABCDEF0A, "Beta", {"connected:Beta"}, "Beta"},
      {"disconnected", 0xFFFF, 21, "Alpha", {"disconnected:Alpha"}, ""},
      {"disconnected with high bits", 0x1, 0x7715, "Gamma", {"disconnected:Gamma"}, ""},
      {"other code", 0x8, 11, "Alpha", {}, "Before"},
      {"other code whose high byte is 10", 0x8, 0x0A00, "Alpha", {}, "Before"},
      {"zero source", 0, 10, "Alpha", {}, "Before"},
      {"source with only high bits", 0xFFFF0000, 10, "Alpha", {}, "Before"},
      {"32-byte name without NUL", 0x8, 10, full32, {"connected:" + full32}, full32},
      {"8-bit name converted", 0x8, 10, "Caf\xC3\xA9", {"connected:Caf\xC3\xA9"}, "Caf\xC3\xA9"},
  };
  R().interfaces = {{u"wlan0", {Net(u"Before", 0)}}};
  auto& c = Make();
  const TWifiNotificationCallback cb = R().Callback();
  ASSERT_EQ(cb, &WifiNotificationCallback);
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.name);
    // Each case refreshes first, so it starts from the scanned "Before" whatever the previous case
    // left.
    c.Refresh();
    ASSERT_EQ(c.ConnectedSSID(), "Before");
    auto ev = std::make_shared<Events>();
    AttachAll(c, ev);
    NotificationRecord rec(tc.source, tc.code, tc.ssid);
    // The 'T' bytes would show up in the name if a 32-byte name were read past its field.
    std::memset(rec.data.Tail, 'T', sizeof rec.data.Tail);  // bytes right after the name field
    // The context pointer is arbitrary; the callback reaches the controller through
    // WifiConnectionInstance, as the destruction tests show.
    cb(&rec.note, reinterpret_cast<void*>(0x1234));
    EXPECT_EQ(ev->Log(), tc.events);
    EXPECT_EQ(c.ConnectedSSID(), tc.connectedAfter);
    c.OnNetworkFound = nullptr;
    c.OnBeforeRefresh = nullptr;
  }
}

TEST_F(WifiNetworkTest, NotificationsWithoutTheirRecordsAreIgnored) {
  R().interfaces = {{u"wlan0", {Net(u"Before", 0)}}};
  auto& c = Make();
  c.Refresh();
  auto ev = std::make_shared<Events>();
  AttachAll(c, ev);
  const TWifiNotificationCallback cb = R().Callback();

  // A null notification, or one with null Data, raises nothing and leaves ConnectedSSID unchanged,
  // for both the connect and the disconnect code.
  cb(nullptr, nullptr);
  for (std::uint32_t code : {10u, 21u}) {
    TWifiNotification note{};
    note.Source = 0x8;
    note.Code = code;
    note.Data = nullptr;
    cb(&note, nullptr);
  }
  EXPECT_TRUE(ev->Log().empty());
  EXPECT_EQ(c.ConnectedSSID(), "Before");
}

TEST_F(WifiNetworkTest, NotificationsFromAnotherThreadDuringRefresh) {
  R().interfaces = {{u"wlan0", {Net(u"Scan", 0), Net(u"Other")}}};
  auto& c = Make();
  std::atomic<int> connected{0}, disconnected{0}, found{0};
  c.OnConnected = [&](const std::u16string&) { ++connected; };
  c.OnDisconnected = [&](const std::u16string&) { ++disconnected; };
  c.OnNetworkFound = [&](const std::u16string&, std::uint8_t, std::uint8_t) { ++found; };
  const TWifiNotificationCallback cb = R().Callback();

  constexpr int kRounds = 300;
  // The callback runs 300 connect and disconnect pairs on its own thread while the main thread
  // refreshes 100 times.
  std::thread library([&] {
    NotificationRecord up(0x8, 10, "Air");
    NotificationRecord down(0x8, 21, "Air");
    for (int k = 0; k < kRounds; ++k) {
      cb(&up.note, nullptr);
      cb(&down.note, nullptr);
    }
  });
  for (int k = 0; k < 100; ++k) {
    c.Refresh();
    const std::string now = c.ConnectedSSID();
    // At any moment the connected SSID must be empty, the scanned "Scan", or the notified "Air",
    // never a mix of them.
    EXPECT_TRUE(now.empty() || now == "Scan" || now == "Air") << now;
  }
  library.join();

  EXPECT_EQ(connected.load(), kRounds);
  EXPECT_EQ(disconnected.load(), kRounds);
  // Each refresh keeps two records, so 100 refreshes raise 200 found events; every notification is
  // counted exactly once.
  EXPECT_EQ(found.load(), 200);
  NotificationRecord last(0x8, 10, "Air");
  cb(&last.note, nullptr);
  EXPECT_EQ(c.ConnectedSSID(), "Air");
  c.Refresh();
  // A later refresh rebuilds from the scan, so it overrides the name set by the last notification.
  EXPECT_EQ(c.ConnectedSSID(), "Scan");
}

// --- Internet state ----------------------------------------------------------

TEST_F(WifiNetworkTest, FirstReportRaisesOnceAndRepeatsRaiseNothing) {
  auto gate = std::make_shared<Gate>();
  // The hook blocks the monitor's first check on the gate until the receiver is attached.
  internet.SetCheckHook([gate](const std::string&, std::uint32_t) { gate->Pass(); });
  auto& c = Make(/*settled=*/false);
  EXPECT_EQ(c.GetInternetState(), 0);
  auto ev = std::make_shared<Events>();
  c.OnInternetStateChange = [ev](std::uint8_t s) { ev->Add(std::to_string(s)); };
  gate->Open();

  ASSERT_TRUE(PollUntil([&] { return c.GetInternetState() != 0; }));
  // 1 is the report of a reachable Internet; 0 means no check has reported yet.
  EXPECT_EQ(c.GetInternetState(), 1);
  ASSERT_TRUE(PollUntil([&] { return !ev->Log().empty(); }));
  EXPECT_EQ(ev->Log(), (std::vector<std::string>{"1"}));

  // The monitor now waits a minute; the test plays its part.
  c.SetInternetState(1);
  EXPECT_EQ(ev->Log(), (std::vector<std::string>{"1"}));
  c.SetInternetState(2);
  c.SetInternetState(2);
  EXPECT_EQ(c.GetInternetState(), 2);
  EXPECT_EQ(ev->Log(), (std::vector<std::string>{"1", "2"}));
}

TEST_F(WifiNetworkTest, WakeUpStartsTheNextCheckAndAChangeIsReported) {
  auto& c = Make();
  ASSERT_TRUE(PollUntil([&] { return c.GetInternetState() == 1; }));
  auto ev = std::make_shared<Events>();
  c.OnInternetStateChange = [ev](std::uint8_t s) { ev->Add(std::to_string(s)); };
  internet.SetReachable(false);
  // The wake-up starts a check at once instead of after the minute; the unreachable Internet is
  // reported as 2.
  c.WakeInternetCheck();
  ASSERT_TRUE(PollUntil([&] { return c.GetInternetState() == 2; }));
  ASSERT_TRUE(PollUntil([&] { return !ev->Log().empty(); }));
  EXPECT_EQ(ev->Log(), (std::vector<std::string>{"2"}));
}

// A receiver attached before the first report hears it (FirstReportRaisesOnce...).
TEST_F(WifiNetworkTest, StateIsKeptWithoutAReceiverAndALaterReceiverHearsOnlyChanges) {
  auto& c = Make();  // the first report came while nobody listened
  EXPECT_EQ(c.GetInternetState(), 1);
  auto ev = std::make_shared<Events>();
  c.OnInternetStateChange = [ev](std::uint8_t s) { ev->Add(std::to_string(s)); };
  c.SetInternetState(1);  // the state it already has: nothing to tell
  EXPECT_TRUE(ev->Log().empty());
  c.SetInternetState(2);
  EXPECT_EQ(ev->Log(), (std::vector<std::string>{"2"}));

  // With no receiver the new state is still stored, and nothing is logged.
  c.OnInternetStateChange = nullptr;
  c.SetInternetState(1);
  EXPECT_EQ(c.GetInternetState(), 1);
  EXPECT_EQ(ev->Log(), (std::vector<std::string>{"2"}));
}

// --- creation and destruction ------------------------------------------------

TEST_F(WifiNetworkTest, CreateAndDestroyOrder) {
  TWifiConnection* atRegister = nullptr;
  TWifiConnection* atUnregister = nullptr;
  bool monitorRunningAtUnregister = false;
  // At registration WifiConnectionInstance already points at the new controller, so a notification
  // arriving right after registration finds it.
  R().onRegister = [&] { atRegister = WifiConnectionInstance.load(); };
  R().interfaces = {{u"wlan0", {}}};

  auto& c = Make();
  EXPECT_EQ(R().CallNames(), (std::vector<std::string>{"RegisterNotification"}));
  EXPECT_EQ(atRegister, &c);
  EXPECT_EQ(R().Callback(), &WifiNotificationCallback);
  ASSERT_NE(c.CheckThread(), nullptr);
  EXPECT_EQ(c.CheckThread()->Owner(), &c);
  EXPECT_EQ(c.GetSSID(), "Ostrelay");
  EXPECT_EQ(c.GetKey(), "73914");
  EXPECT_EQ(c.NetworkCount(), 0);
  EXPECT_EQ(c.ConnectedNetwork(), nullptr);

  c.Refresh();
  TThreadCheckInternet* monitor = c.CheckThread();
  // The hook checks that the destructor unregisters first, while the instance is still set and the
  // monitor is still running with its owner.
  R().onUnregister = [&] {
    atUnregister = WifiConnectionInstance.load();
    monitorRunningAtUnregister = !monitor->Finished() && monitor->Owner() != nullptr;
  };
  R().ClearCalls();
  auto ev = std::make_shared<Events>();
  AttachAll(*controller, ev);
  controller.reset();

  EXPECT_EQ(R().CallNames(), (std::vector<std::string>{"UnRegisterNotification"}));
  EXPECT_NE(atUnregister, nullptr) << "unregistered before anything else is taken down";
  EXPECT_TRUE(monitorRunningAtUnregister);
  EXPECT_EQ(WifiConnectionInstance.load(), nullptr);

  // A library that calls back late reaches nobody.
  NotificationRecord rec(0x8, 10, "Late");
  // After destruction the instance is null, so a late notification reaches no receiver.
  R().Callback()(&rec.note, nullptr);
  EXPECT_TRUE(ev->Log().empty());
}

TEST_F(WifiNetworkTest, DestroyLeavesANewerInstanceAlone) {
  auto older = std::make_unique<TWifiConnection>(library, internet, kIdleMonitor);
  auto& newer = Make();
  ASSERT_EQ(WifiConnectionInstance.load(), &newer);
  // Destroying a controller clears WifiConnectionInstance only if it still points at that
  // controller.
  older.reset();
  EXPECT_EQ(WifiConnectionInstance.load(), &newer);

  auto ev = std::make_shared<Events>();
  newer.OnConnected = [ev](const std::u16string& s) { ev->Add(A(s)); };
  NotificationRecord rec(0x8, 10, "Still");
  R().Callback()(&rec.note, nullptr);
  EXPECT_EQ(ev->Log(), (std::vector<std::string>{"Still"}));
}

TEST_F(WifiNetworkTest, DestroyWaitsForACallbackUnderWay) {
  auto& c = Make();
  TWifiConnection* raw = &c;  // the unique_ptr is emptied before the destructor runs
  auto entered = std::make_shared<Gate>();
  auto release = std::make_shared<Gate>();
  std::atomic<bool> destroyed{false};
  std::atomic<bool> destroyedWhileInside{true};
  // The receiver waits on release after the destructor has begun, then reads whether destruction
  // had already finished.
  c.OnConnected = [&, entered, release](const std::u16string&) {
    entered->Open();
    release->Pass();
    destroyedWhileInside = destroyed.load();
    // Touches the controller after the destructor has begun.
    (void)raw->ConnectedSSID();
  };
  std::atomic<bool> unregistered{false};
  R().onUnregister = [&] { unregistered = true; };

  std::thread library([cb = R().Callback()] {
    NotificationRecord rec(0x8, 10, "Busy");
    cb(&rec.note, nullptr);
  });
  // The callback is known to be inside the receiver before the destructor starts on its own
  // thread.
  entered->Pass();
  std::thread closer([&] {
    controller.reset();
    destroyed = true;
  });
  // Unregistering shows the destructor is under way; only then is the receiver let go.
  ASSERT_TRUE(PollUntil([&] { return unregistered.load(); }));
  release->Open();
  library.join();
  closer.join();
  // destroyed was still false inside the receiver, so the destructor did not finish until the
  // callback under way had returned.
  EXPECT_FALSE(destroyedWhileInside.load());
  EXPECT_TRUE(destroyed.load());
}

TEST_F(WifiNetworkTest, IncompleteTableIsRefusedBeforeAnythingStarts) {
  TWifiLibrary partial = scripted::Library();
  partial.DeleteSsid = nullptr;
  try {
    // A table missing DeleteSsid makes the constructor throw EWifiLibraryError naming the
    // function, before any library call is made and before the instance is set.
    TWifiConnection c(partial, internet, kIdleMonitor);
    FAIL() << "accepted a table without DeleteSsid";
  } catch (const EWifiLibraryError& e) {
    EXPECT_NE(std::string(e.what()).find("DeleteSsid"), std::string::npos) << e.what();
  }
  EXPECT_TRUE(R().Calls().empty());
  EXPECT_EQ(WifiConnectionInstance.load(), nullptr);
}

}  // namespace
