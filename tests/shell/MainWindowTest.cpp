// The main window's logic, driven through its real widgets and actions on the
// simulated machine: detection of source and destination, enabling, the
// start and stop workflows, the client role, the displays they drive, and
// closing, exiting and the end of the session.
#include <gtest/gtest.h>

#include <QAbstractEventDispatcher>
#include <QAction>
#include <QApplication>
#include <QLabel>
#include <QMouseEvent>
#include <QPlainTextEdit>
#include <QSystemTrayIcon>
#include <QTabWidget>
#include <QTest>
#include <QTimer>
#include <QToolButton>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "TestSupport.h"
#include "fixtures/Gate.h"
#include "fixtures/ScopedEnv.h"
#include "platform/FailureCodes.h"
#include "platform/sim/SimNetworkScenario.h"
#include "shell/Unit1.h"
#include "ui/Form1View.h"
#include "ui/OffThreadWait.h"
#include "wireless/WifiNetwork.h"

using kestrune::platform::kDefaultWiredGuid;
using kestrune::platform::kDefaultWirelessGuid;
using kestrune::platform::SimAdapter;
using kestrune::platform::SimNetworkBuilder;
using kestrune::platform::SimSharingRole;
using kestrune::ui::Answer;
using kestrune::ui::Icon;
using testsupport::Connection;
using testsupport::MessageCapture;
using testsupport::WindowHarness;
namespace np = kestrune::platform;

namespace {

// Finds a window action by object name. When it is missing, the test is marked failed but goes on,
// and the caller receives null.
QAction* Act(QWidget* w, const char* name) {
  auto* a = w->findChild<QAction*>(QString::fromLatin1(name));
  if (!a) ADD_FAILURE() << "no action " << name;
  return a;
}

// A label is checked before a plain-text memo of the same name. When neither exists, the test
// fails and the result is an empty string.
QString Text(QWidget* w, const char* name) {
  if (auto* l = w->findChild<QLabel*>(QString::fromLatin1(name))) return l->text();
  if (auto* m = w->findChild<QPlainTextEdit*>(QString::fromLatin1(name))) return m->toPlainText();
  ADD_FAILURE() << "no label or memo " << name;
  return {};
}

void Show(TForm1& form) {
  form.show();
  // Painting needs an exposed window.
  EXPECT_TRUE(QTest::qWaitForWindowExposed(&form));
}

// Triggers the action as the user would: enabling is brought up to date first.
void Trigger(TForm1& form, const char* name) {
  form.UpdateActions();
  QAction* a = Act(&form, name);
  // An ASSERT inside a helper returns only from the helper. A disabled action is therefore never
  // triggered, and the calling test goes on with its remaining checks.
  ASSERT_TRUE(a->isEnabled()) << name;
  a->trigger();
}

// A snapshot of the four workflow actions. The defaulted == lets EXPECT_EQ compare two snapshots,
// and operator<< prints both when they differ.
struct Enabling {
  bool start, stop, connect, disconnect;
  bool operator==(const Enabling&) const = default;
};
std::ostream& operator<<(std::ostream& os, const Enabling& e) {
  return os << "start " << e.start << " stop " << e.stop << " connect " << e.connect << " disconnect " << e.disconnect;
}
Enabling EnablingOf(TForm1& form) {
  // Enabling is refreshed first because the actions are not told about state changes directly.
  form.UpdateActions();
  return {Act(&form, "actStartSharing")->isEnabled(), Act(&form, "actStopSharing")->isEnabled(),
          Act(&form, "actConnect")->isEnabled(), Act(&form, "actDisconnect")->isEnabled()};
}

// True when the simulated sharing service has neither a public nor a private connection.
bool NothingShares(np::SimMachine& m) {
  return m.NetSharing().PublicConnection().empty() && m.NetSharing().PrivateConnection().empty();
}

// The texts of the captured message boxes, in the order they were shown.
std::vector<std::string> Texts(const MessageCapture& boxes) {
  std::vector<std::string> out;
  for (const auto& r : boxes.Requests()) out.push_back(r.text.toStdString());
  return out;
}

// Holds the window's own reachability probe until opened; the other checks
// pass. A held probe goes on after 5 s at the latest, so one that never gets
// here cannot hang the test.
class ProbeHold {
 public:
  explicit ProbeHold(np::SimInternet& internet) : internet_(internet) {
    // Only calls made from inside an off-thread wait are held, which is how the window's own probe
    // is told apart from other checks. Each one waits on the gate for at most 10 s; if that runs
    // out, timedOut_ is set and the probe goes on.
    internet_.SetCheckHook([this](const std::string&, std::uint32_t) {
      if (kestrune::ui::OnOffThreadCall() && !gate_.PassWithin(std::chrono::seconds(10))) timedOut_ = true;
    });
  }
  ~ProbeHold() {
    // The gate is opened before the hook is removed, so a probe still waiting is released while
    // this object is alive.
    Open();
    internet_.SetCheckHook(nullptr);
  }
  void Open() { gate_.Open(); }
  bool Holding() { return gate_.Holding(); }
  // Whether a held probe went on by itself, the gate never opened.
  bool TimedOut() const { return timedOut_; }

 private:
  np::SimInternet& internet_;
  Gate gate_;
  // Atomic because the hook writes it on the probe's thread while the test thread reads it.
  std::atomic<bool> timedOut_{false};
};

// Counts the reachability probes the window makes itself.
class ProbeCounter {
 public:
  explicit ProbeCounter(np::SimInternet& internet) : internet_(internet) {
    internet_.SetCheckHook([this](const std::string&, std::uint32_t) {
      // Only off-thread calls are counted. The counter is atomic because the hook runs on the
      // probe's thread.
      if (kestrune::ui::OnOffThreadCall()) ++count_;
    });
  }
  ~ProbeCounter() { internet_.SetCheckHook(nullptr); }
  int Count() const { return count_; }

 private:
  np::SimInternet& internet_;
  std::atomic<int> count_{0};
};

// Paint events that reach the window or any of its widgets.
class PaintCounter : public QObject {
 public:
  // The filter is installed on the whole application, so it also sees paint events of child
  // widgets.
  explicit PaintCounter(QWidget* window) : window_(window) { qApp->installEventFilter(this); }
  ~PaintCounter() override { qApp->removeEventFilter(this); }
  int Count() const { return count_; }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::Paint) {
      auto* w = qobject_cast<QWidget*>(watched);
      // Paint events of other top-level windows, such as message boxes, are not counted. The
      // filter returns false, so every event still reaches its widget.
      if (w != nullptr && (w == window_ || window_->isAncestorOf(w))) ++count_;
    }
    return false;
  }

 private:
  QWidget* window_;
  int count_ = 0;
};

}  // namespace

TEST(MainWindow, DetectsSourceAndDestination) {
  const std::string g1 = SimNetworkBuilder::GuidFor(1), g2 = SimNetworkBuilder::GuidFor(2),
                    g3 = SimNetworkBuilder::GuidFor(3);
  struct Case {
    const char* what;
    std::vector<SimAdapter> connections;
    std::string storedSource, storedDest;
    std::string source, dest;  // expected current GUIDs
    bool sourceConnected, canShare;
    // Taken together, the cases show that the probe runs only when a connected source and a
    // wireless destination were both found, and it is expected exactly when sharing becomes
    // possible.
    bool probed;  // the reachability probe ran
  } cases[] = {
      {"wired LAN and Wi-Fi",
       {Connection(1, "LAN", true, false), Connection(2, "WiFi", true, true, np::NCS_MEDIA_DISCONNECTED)},
       "", "", g1, g2, true, true, true},
      {"two non-physical sources: the later",
       {Connection(1, "VPN 1", false, false), Connection(2, "VPN 2", false, false), Connection(3, "WiFi", true, true)},
       "", "", g2, g3, true, true, true},
      {"a physical LAN after a non-physical one wins at once",
       {Connection(1, "VPN", false, false), Connection(2, "LAN", true, false), Connection(3, "LAN 3", true, false),
        Connection(4, "WiFi", true, true)},
       "", "", g2, SimNetworkBuilder::GuidFor(4), true, true, true},
      {"stored source unplugged: kept, no detection",
       {Connection(1, "LAN", true, false), Connection(2, "LAN 2", true, false, np::NCS_MEDIA_DISCONNECTED),
        Connection(3, "WiFi", true, true)},
       g2, "", g2, g3, false, false, false},
      {"stored source gone: detected instead",
       {Connection(1, "LAN", true, false), Connection(2, "WiFi", true, true)}, SimNetworkBuilder::GuidFor(99), "",
       g1, g2, true, true, true},
      {"the last wireless connection, a connected one never as source",
       {Connection(1, "WiFi 1", true, true), Connection(2, "LAN", true, false), Connection(3, "WiFi 2", true, true)},
       "", "", g2, g3, true, true, true},
      {"stored destination",
       {Connection(1, "LAN", true, false), Connection(2, "WiFi 1", true, true), Connection(3, "WiFi 2", true, true)},
       "", g2, g1, g2, true, true, true},
      {"no wireless connection", {Connection(1, "LAN", true, false)}, "", "", g1, "", true, false, false},
      {"no connected source", {Connection(1, "LAN", true, false, np::NCS_MEDIA_DISCONNECTED), Connection(2, "WiFi", true, true)},
       "", "", "", g2, false, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // A fresh harness for each case, so no detection state carries over between cases.
    WindowHarness h(false);
    SimNetworkBuilder builder(h.machine.Registry(), h.machine.IpHelper(), h.machine.NetSharing());
    for (const auto& a : c.connections) builder.Add(a);
    // The settings are written before the form is made, so the stored GUIDs are already there when
    // the window first detects. An empty value means nothing is stored.
    testsupport::WriteFile(h.Settings(), "[System]\r\nSourceGUID=" + c.storedSource + "\r\nDestGUID=" + c.storedDest + "\r\n");
    auto form = h.MakeForm();
    // Counting begins once the form exists, so the probes counted are those of the first show.
    ProbeCounter probes(h.machine.Internet());
    Show(*form);
    EXPECT_EQ(form->CurrentSourceGuid(), c.source);
    EXPECT_EQ(form->CurrentDestGuid(), c.dest);
    EXPECT_EQ(form->SourceConnected(), c.sourceConnected);
    EXPECT_EQ(form->CanShare(), c.canShare);
    EXPECT_EQ(probes.Count() > 0, c.probed);
    // Start is enabled exactly when sharing is possible; connect and disconnect, the client role,
    // exactly when it is not. Stop is never enabled because nothing was started.
    EXPECT_EQ(EnablingOf(*form), (Enabling{c.canShare, false, !c.canShare, !c.canShare}));
    EXPECT_EQ(form->SourceGuid(), c.storedSource);  // detection never stores its choice
    if (!c.source.empty()) {
      // The expected source is always one of the case's connections when it is non-empty, so the
      // found iterator is never the end.
      const auto& a = *std::find_if(c.connections.begin(), c.connections.end(), [&](auto& x) { return x.guid == c.source; });
      EXPECT_EQ(Text(form.get(), "mmoSrcConnDescription"), QString::fromStdString(a.connectionName + " - " + a.deviceName));
      EXPECT_EQ(Text(form.get(), "lblWiredStatus"), c.sourceConnected ? "Connected" : "Disconnected");
    }
    if (c.dest.empty()) {
      EXPECT_EQ(Text(form.get(), "lblWirelessStatus"), "Not found.");
      EXPECT_EQ(Text(form.get(), "mmoWirelessDescription"), "Please make sure the Wi-Fi switch is turned on.");
    }
    EXPECT_EQ(Text(form.get(), "lblStartSharing"),
              c.canShare ? "Your current connection is available for broadcasting wifi signal,\nclick the button below "
                           "to start wifi now."
                         : "Your current connection is not available for sharing your Internet.");
    // Without a source, a connected Wi-Fi destination is the computer's only way out: the hint says so.
    const bool wifiOnly = c.source.empty() && std::any_of(c.connections.begin(), c.connections.end(), [&](auto& x) {
      return x.guid == c.dest && x.status == np::NCS_CONNECTED;
    });
    // There are three hints: sharing is possible, the Wi-Fi adapter is the only way out, or
    // neither, which leaves the hint empty.
    EXPECT_EQ(Text(form.get(), "lblInternetSharedHint"),
              c.canShare ? "Your Internet has been already connected via your wired connection."
              : wifiOnly ? "This computer reaches the Internet only through its wireless adapter, which would have to "
                           "host the network: sharing would cut the computer off."
                         : "");
  }
}

TEST(MainWindow, UnreachableInternetLeavesOnlyTheClientRole) {
  WindowHarness h;
  h.machine.Internet().SetReachable(false);
  auto form = h.MakeForm();
  Show(*form);
  // Source and destination are still found; only the probe fails, so sharing is ruled out.
  EXPECT_EQ(form->CurrentSourceGuid(), kDefaultWiredGuid);
  EXPECT_EQ(form->CurrentDestGuid(), kDefaultWirelessGuid);
  EXPECT_FALSE(form->CanShare());
  // Only connect and disconnect are enabled: the window offers the client role alone.
  EXPECT_EQ(EnablingOf(*form), (Enabling{false, false, true, true}));
  // The state follows the next refresh, not the Internet by itself.
  h.machine.Internet().SetReachable(true);
  EXPECT_FALSE(form->CanShare());
  Trigger(*form, "actRefresh2");
  EXPECT_TRUE(form->CanShare());
  EXPECT_EQ(EnablingOf(*form), (Enabling{true, false, false, false}));
}

TEST(MainWindow, EnablingFollowsTheStateWhenTheLoopGoesIdle) {
  WindowHarness h;
  auto form = h.MakeForm();
  QAction* start = Act(form.get(), "actStartSharing");
  EXPECT_FALSE(start->isEnabled());
  form->show();  // the catalogue is loaded now; the action is not told directly
  ASSERT_TRUE(form->CanShare());
  // Emitting aboutToBlock stands in for the event loop going idle. That is the moment the window
  // brings its actions up to date, so without it start would stay disabled.
  emit QAbstractEventDispatcher::instance()->aboutToBlock();
  EXPECT_TRUE(start->isEnabled());
}

TEST(MainWindow, StartAndStopSharing) {
  WindowHarness h;
  // Someone else's sharing, the other way round: the start switches it off first.
  h.machine.NetSharing().UpdateConnection(kDefaultWiredGuid, [](auto& c) { c.role = SimSharingRole::Private; });
  h.machine.NetSharing().UpdateConnection(kDefaultWirelessGuid, [](auto& c) { c.role = SimSharingRole::Public; });
  auto form = h.MakeForm();
  Show(*form);
  // Waits until the monitor reports state 1. The sharing panel checked after the start shows
  // "Connected to Internet" only once that state is known.
  ASSERT_TRUE(testsupport::WaitFor([&] { return form->Wifi()->GetInternetState() == 1; }));

  MessageCapture boxes;
  std::vector<bool> busyDuringBox;
  // Records for each message box whether the wait cursor is showing while the box is up.
  boxes.OnShow([&](const auto&) {
    busyDuringBox.push_back(QApplication::overrideCursor() && QApplication::overrideCursor()->shape() == Qt::WaitCursor);
  });
  Trigger(*form, "actStartSharing");
  EXPECT_EQ(Texts(boxes), std::vector<std::string>{"Wi-Fi started successfully!"});
  EXPECT_EQ(boxes.Requests()[0].icon, Icon::Information);
  EXPECT_EQ(boxes.Requests()[0].title, "Message");
  EXPECT_EQ(h.machine.NetSharing().PublicConnection(), kDefaultWiredGuid);
  EXPECT_EQ(h.machine.NetSharing().PrivateConnection(), kDefaultWirelessGuid);
  EXPECT_EQ(h.wireless.Hosted(), std::vector<std::u16string>{u"KESTRUNE"});
  // IndexOf is at least 0 when the simulated wireless log contains this exact call, with the
  // adapter, SSID and key.
  EXPECT_GE(h.wireless.IndexOf("AddSsid(sim-wlan0,KESTRUNE,73914)"), 0);
  EXPECT_TRUE(form->SharingActive());
  EXPECT_EQ(EnablingOf(*form), (Enabling{false, true, false, false}));
  EXPECT_EQ(form->View()->PanelText(TForm1View::kSharingPanel), "Internet Sharing Enabled");
  EXPECT_EQ(form->View()->PanelText(TForm1View::kInternetPanel), "Connected to Internet");
  // The hosted network is found by the refresh after the start.
  EXPECT_EQ(Text(form.get(), "lblSignalFound"), "Signal [KESTRUNE] found nearby");

  // Source lost: the sharing panel goes blank, but stopping stays possible.
  h.machine.NetSharing().UpdateConnection(kDefaultWiredGuid, [](auto& c) { c.status = np::NCS_MEDIA_DISCONNECTED; });
  Trigger(*form, "actRefresh2");
  EXPECT_FALSE(form->CanShare());
  EXPECT_TRUE(form->SharingActive());
  EXPECT_EQ(form->View()->PanelText(TForm1View::kSharingPanel), "");
  // Losing the source makes sharing impossible, so the client actions come back, while stop stays
  // enabled because sharing is still active.
  EXPECT_EQ(EnablingOf(*form), (Enabling{false, true, true, true}));
  // The source is connected again so that the stop below runs against a normal source.
  h.machine.NetSharing().UpdateConnection(kDefaultWiredGuid, [](auto& c) { c.status = np::NCS_CONNECTED; });

  Trigger(*form, "actStopSharing");
  EXPECT_EQ(Texts(boxes), (std::vector<std::string>{"Wi-Fi started successfully!", "Wi-Fi stopped successfully!"}));
  EXPECT_TRUE(NothingShares(h.machine));
  EXPECT_TRUE(h.wireless.Hosted().empty());
  EXPECT_FALSE(form->SharingActive());
  EXPECT_EQ(EnablingOf(*form), (Enabling{true, false, false, false}));
  EXPECT_EQ(form->View()->PanelText(TForm1View::kSharingPanel), "Ready for Sharing");
  EXPECT_EQ(busyDuringBox, (std::vector<bool>{true, true}));
  EXPECT_EQ(QApplication::overrideCursor(), nullptr);
}

TEST(MainWindow, StartThatFailsInSharingSaysWhyAndSharesNothing) {
  const struct {
    np::HRESULT fault;
    std::string box;
  } cases[] = {
      {np::E_FAIL, "Internet sharing could not be switched on."},
      {np::KS_E_DHCP_SERVER_MISSING,
       "Internet sharing could not be switched on.\n\n"
       "The DHCP server for the clients (dnsmasq) is not installed or could not start."},
      {np::E_ACCESSDENIED,
       "Internet sharing could not be switched on.\n\n"
       "The system's policy does not let you change network connections."},
      {np::KS_E_FORWARDING_BLOCKED,
       "Internet sharing could not be switched on.\n\nThe system does not forward the clients' traffic."},
      {np::KS_E_ACTIVATION_TIMEOUT,
       "Internet sharing could not be switched on.\n\nThe network connection did not come up in time."},
  };
  // Each fault is armed after Show, so detection runs normally and only the switch-on of the
  // private side fails. Generic E_FAIL gets no reason line after the common first sentence.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.box);
    WindowHarness h;
    // The source already shares publicly, so a failed start must also leave that connection
    // without a role.
    h.machine.NetSharing().UpdateConnection(kDefaultWiredGuid, [](auto& c) { c.role = SimSharingRole::Public; });
    auto form = h.MakeForm();
    Show(*form);
    auto faults = h.machine.NetSharing().Faults();
    faults.enablePrivate = c.fault;
    h.machine.NetSharing().SetFaults(faults);
    MessageCapture boxes;
    Trigger(*form, "actStartSharing");
    EXPECT_EQ(Texts(boxes), std::vector<std::string>{c.box});
    EXPECT_TRUE(NothingShares(h.machine));
    // No AddSsid call: a failed sharing step ends the start before the Wi-Fi network is hosted.
    EXPECT_EQ(h.wireless.IndexOf("AddSsid"), -1);
    EXPECT_FALSE(form->SharingActive());
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);
  }
}

TEST(MainWindow, WifiFailuresAreReported) {
  struct Case {
    const char* what;
    const char* action;
    std::uint32_t failAdd;
    bool failDelete;
    bool startFirst;
    std::string box;
    Icon icon;
  } cases[] = {
      {"start, hosting refused", "actStartSharing", 87, false, false, "Wi-Fi could not be started!", Icon::Error},
      {"start, hosting refused with a reason", "actStartSharing", np::kWifiErrWepUnsupported, false, false,
       "Wi-Fi could not be started!\n\nThis adapter does not support 5-character keys. Choose a 13-character key "
       "in Options.",
       Icon::Error},
      {"stop, removal refused", "actStopSharing", 0, true, true, "Wi-Fi could not be stopped!", Icon::Error},
      {"client connect", "actConnect", 0, false, false, "Done! Please wait a few seconds to finish the connecting...",
       Icon::Information},
      {"client connect refused", "actConnect", 87, false, false, "Could not connect to the wifi router!", Icon::Error},
      {"client disconnect refused", "actDisconnect", 0, true, false, "Could not disconnect!", Icon::Error},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    WindowHarness h;
    // The client actions are enabled only while the Internet is unreachable, so those cases make
    // it unreachable before the form is shown.
    const bool client = std::string(c.action) == "actConnect" || std::string(c.action) == "actDisconnect";
    if (client) h.machine.Internet().SetReachable(false);
    auto form = h.MakeForm();
    Show(*form);
    MessageCapture boxes;
    // The stop case needs sharing to be running. The start happens before any fault is armed, so
    // it succeeds.
    if (c.startFirst) Trigger(*form, "actStartSharing");
    if (c.failAdd != 0) h.wireless.FailAddSsid(c.failAdd);
    if (c.failDelete) h.wireless.FailDeleteSsid(5);
    Trigger(*form, c.action);
    // The last box is the one under test; in the stop case the start's success box comes first.
    ASSERT_FALSE(boxes.Requests().empty());
    EXPECT_EQ(boxes.Requests().back().text.toStdString(), c.box);
    EXPECT_EQ(boxes.Requests().back().icon, c.icon);
    EXPECT_EQ(boxes.Requests().back().title, "Message");
    // Even when removal is refused, the window no longer counts sharing as active, and the sharing
    // roles are checked only for the hosting workflows.
    EXPECT_FALSE(form->SharingActive());
    if (!client) {
      EXPECT_TRUE(NothingShares(h.machine));
    }
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);
  }
}

TEST(MainWindow, ClientJoinsTheVisibleRouterAndLeavesIt) {
  WindowHarness h;
  h.machine.Internet().SetReachable(false);
  // The scan shows one network named KESTRUNE, which matches the controller's name, so the window
  // reports the signal and offers to join it.
  h.wireless.SetNetworks({{u"KESTRUNE", 1, 1}});
  auto form = h.MakeForm();
  Show(*form);
  MessageCapture boxes;
  Trigger(*form, "actRefresh2");  // the first scan compared with the controller's initial name
  EXPECT_EQ(Text(form.get(), "lblSignalFound"), "Signal [KESTRUNE] found nearby");
  Trigger(*form, "actConnect");
  // Joining uses Connect with the key and never hosts: no AddSsid appears in the log.
  EXPECT_GE(h.wireless.IndexOf("Connect(sim-wlan0,KESTRUNE,73914,1)"), 0);
  EXPECT_EQ(h.wireless.IndexOf("AddSsid"), -1);
  // Joining left a profile, and removing it takes this computer off the router.
  Trigger(*form, "actDisconnect");
  EXPECT_EQ(Texts(boxes), (std::vector<std::string>{"Done! Please wait a few seconds to finish the connecting...",
                                                     "Disconnected successfully!"}));
  EXPECT_GE(h.wireless.IndexOf("DeleteSsid(sim-wlan0,KESTRUNE)"), 0);
  EXPECT_TRUE(NothingShares(h.machine));
}

TEST(MainWindow, StatusBarAndInternetGroup) {
  WindowHarness h;
  std::unique_ptr<TForm1> form;
  testsupport::MonitorGate gate(h.machine.Internet());  // goes first, so a failed check cannot leave the monitor stuck
  form = h.MakeForm();
  Show(*form);
  // A forced paint brings the panels up to date. The monitor is still held, so the Internet panel
  // reads "Unavailable".
  form->View()->StatusBar1->repaint();
  EXPECT_EQ(form->View()->PanelText(TForm1View::kSharingPanel), "Ready for Sharing");
  EXPECT_EQ(form->View()->PanelText(TForm1View::kInternetPanel), "Unavailable");
  EXPECT_EQ(Text(form.get(), "lblInternetStatus"), "Internet Status");

  // The monitor's result reaches the Home page at once; the status bar waits for its next paint.
  gate.Open();
  ASSERT_TRUE(testsupport::WaitFor([&] { return Text(form.get(), "lblInternetStatus") == "Internet is connected."; }));
  EXPECT_EQ(form->LastInternetState(), 1);
  // No paint has happened since the monitor answered, so the panel keeps its old text.
  EXPECT_EQ(form->View()->PanelText(TForm1View::kInternetPanel), "Unavailable");
  h.machine.Internet().SetReachable(false);
  form->Wifi()->WakeInternetCheck();
  ASSERT_TRUE(testsupport::WaitFor([&] { return Text(form.get(), "lblInternetStatus") == "Internet is disconnected."; }));
  EXPECT_EQ(form->View()->PanelText(TForm1View::kInternetPanel), "Unavailable");
  EXPECT_TRUE(form->CanShare());  // not recomputed by the monitor

  // A refresh recomputes the state from the disconnected Internet. The Internet panel says so, and
  // the sharing panel goes blank because sharing is no longer possible.
  Trigger(*form, "actRefresh2");
  EXPECT_EQ(form->View()->PanelText(TForm1View::kInternetPanel), "Internet Disconnected");
  EXPECT_EQ(form->View()->PanelText(TForm1View::kSharingPanel), "");
  h.machine.Internet().SetReachable(true);
  form->Wifi()->WakeInternetCheck();
  // The refresh must see the monitor's new answer, so the test waits for it first.
  ASSERT_TRUE(testsupport::WaitFor([&] { return form->LastInternetState() == 1; }));
  Trigger(*form, "actRefresh2");
  EXPECT_EQ(form->View()->PanelText(TForm1View::kInternetPanel), "Connected to Internet");
  EXPECT_EQ(form->View()->PanelText(TForm1View::kSharingPanel), "Ready for Sharing");
}

TEST(MainWindow, NavigationAndTheConnectPage) {
  WindowHarness h;
  // The stored SSID and password are what the connect page is expected to show.
  testsupport::WriteFile(h.Settings(), "[System]\r\nSSID=Cafe\r\nPassword=abc\r\n");
  auto form = h.MakeForm();
  Show(*form);
  auto* pages = form->findChild<QTabWidget*>(QStringLiteral("PageControl1"));
  auto* btnHotspotTab = form->findChild<QToolButton*>(QStringLiteral("btnHotspotTab"));
  auto* btnConnectToHotspot = form->findChild<QToolButton*>(QStringLiteral("btnConnectToHotspot"));
  ASSERT_TRUE(pages && btnHotspotTab && btnConnectToHotspot);
  EXPECT_EQ(pages->currentIndex(), 0);
  Trigger(*form, "actConnectToHotspot");
  EXPECT_EQ(pages->currentIndex(), 2);
  EXPECT_TRUE(btnConnectToHotspot->isChecked());
  // The key the controller refused is still what the page shows.
  EXPECT_EQ(Text(form.get(), "lblSSID"), "Cafe");
  EXPECT_EQ(Text(form.get(), "lblPassword"), "abc");
  // The controller's key stays at its default, unlike the page's text.
  EXPECT_EQ(form->Wifi()->GetKey(), "73914");
  Trigger(*form, "actHome");
  EXPECT_EQ(pages->currentIndex(), 0);
  // The divider right of the Home button leads to the settings page.
  QWidget* topBar = form->findChild<QWidget*>(QStringLiteral("TopBar"));
  ASSERT_NE(topBar, nullptr);
  QWidget* divider = nullptr;
  // Picks the direct child of the top bar that lies nearest to the right of btnHome.
  for (auto* w : topBar->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly))
    if (w->geometry().left() > form->findChild<QToolButton*>(QStringLiteral("btnHome"))->geometry().right() &&
        (!divider || w->geometry().left() < divider->geometry().left()))
      divider = w;
  ASSERT_NE(divider, nullptr);
  // The divider is a plain widget, not a tool button, so the test shows that a click on it alone
  // switches the page.
  ASSERT_EQ(qobject_cast<QToolButton*>(divider), nullptr);
  // A synthetic press and release at local point (1, 1), sent straight to the divider without
  // moving any real pointer.
  QMouseEvent press(QEvent::MouseButtonPress, QPointF(1, 1), divider->mapToGlobal(QPointF(1, 1)), Qt::LeftButton,
                    Qt::LeftButton, Qt::NoModifier);
  QMouseEvent release(QEvent::MouseButtonRelease, QPointF(1, 1), divider->mapToGlobal(QPointF(1, 1)), Qt::LeftButton,
                      Qt::NoButton, Qt::NoModifier);
  QApplication::sendEvent(divider, &press);
  QApplication::sendEvent(divider, &release);
  // Index 1 is the settings page, and its tab button becomes checked along with it.
  EXPECT_EQ(pages->currentIndex(), 1);
  EXPECT_TRUE(btnHotspotTab->isChecked());
}

TEST(MainWindow, ClosingHidesWithOneBalloonAndTheTrayOpensAgain) {
  WindowHarness h;
  auto form = h.MakeForm();
  Show(*form);
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    // close() returns false: the close is refused and the window hides to the tray instead of
    // ending the run.
    EXPECT_FALSE(form->close());
    EXPECT_FALSE(form->isVisible());
    // The balloon count stays at 1 in the second round too, so it is shown only on the first hide.
    EXPECT_EQ(form->BalloonsShown(), 1);
    EXPECT_EQ(form->TrayIconTag(), 1);
    EXPECT_EQ(h.terminations, 0);
    // Opening from the tray reloads the catalogue.
    h.machine.NetSharing().UpdateConnection(kDefaultWiredGuid, [&](auto& c) {
      // The source's status is changed while the window is hidden: unplugged in round 0, connected
      // in round 1. SourceConnected after reopening shows that the catalogue was loaded again.
      c.status = round == 0 ? np::NCS_MEDIA_DISCONNECTED : np::NCS_CONNECTED;
    });
    Act(form.get(), "mniOpenMainWindow")->trigger();
    EXPECT_TRUE(form->isVisible());
    EXPECT_EQ(form->SourceConnected(), round == 1);
  }
}

TEST(MainWindow, ExitAsksAndNoKeepsTheNextCloseFinal) {
  for (const Answer answer : {Answer::Yes, Answer::No}) {
    SCOPED_TRACE(answer == Answer::Yes ? "yes" : "no");
    WindowHarness h;
    auto form = h.MakeForm();
    Show(*form);
    MessageCapture boxes(answer);
    Trigger(*form, "actExit");
    ASSERT_EQ(boxes.Requests().size(), 1u);
    EXPECT_EQ(boxes.Requests()[0].text,
              "All other devices connected to your computer will be disconnected. Do you want to exit?");
    EXPECT_EQ(boxes.Requests()[0].icon, Icon::Question);
    EXPECT_EQ(boxes.Requests()[0].buttons, kestrune::ui::Buttons::YesNo);
    // Yes ends the run at once. No leaves the window open but marks the next close as final.
    EXPECT_EQ(h.terminations, answer == Answer::Yes ? 1 : 0);
    if (answer == Answer::No) {
      EXPECT_TRUE(form->isVisible());
      EXPECT_TRUE(form->close());  // the close box now ends the run, without a question
      EXPECT_EQ(h.terminations, 1);
      EXPECT_EQ(boxes.Requests().size(), 1u);
    }
    // Neither answer hides the window to the tray, so no balloon is ever shown.
    EXPECT_EQ(form->BalloonsShown(), 0);
  }
}

TEST(MainWindow, MinimizeToTrayTakesBackAnUnansweredExit) {
  WindowHarness h;
  auto form = h.MakeForm();
  Show(*form);
  MessageCapture boxes(Answer::No);
  Trigger(*form, "actExit");
  // With No, the exit request stays pending.
  ASSERT_TRUE(form->ExitRequested());
  Act(form.get(), "mniMinimizeToTray1")->trigger();
  EXPECT_FALSE(form->isVisible());
  EXPECT_EQ(h.terminations, 0);
  EXPECT_EQ(form->BalloonsShown(), 1);
  // Hiding to the tray clears the pending exit, so a later close hides again instead of ending the
  // run.
  EXPECT_FALSE(form->ExitRequested());
}

TEST(MainWindow, EndOfSessionAgreesAndCleansUpOnlyWhenTheSessionEndsUs) {
  WindowHarness h;
  // A folder at the settings path makes every attempt to save them fail.
  std::filesystem::create_directory(h.Settings());  // the settings cannot be written
  auto form = h.MakeForm();
  Show(*form);
  {
    // This inner capture takes the start's success box, so the outer capture below starts out
    // empty.
    MessageCapture boxes;
    Trigger(*form, "actStartSharing");
  }
  ASSERT_FALSE(NothingShares(h.machine));
  // The ordinary close hides the window to the tray and shows one balloon.
  form->close();
  ASSERT_EQ(form->BalloonsShown(), 1);

  MessageCapture boxes;  // any box would show up here
  form->HandleQueryEndSession();
  // Another program may still cancel the log-off: nothing has ended yet.
  EXPECT_TRUE(form->ExitRequested());
  EXPECT_EQ(h.terminations, 0);
  EXPECT_FALSE(NothingShares(h.machine));
  EXPECT_EQ(h.wireless.Hosted().size(), 1u);
  ASSERT_NE(form->Wifi(), nullptr);

  // The session ends the program: its close goes through without a question.
  form->show();
  EXPECT_TRUE(form->close());
  EXPECT_EQ(h.terminations, 1);
  // The save failure at shutdown goes to stderr; no message box is shown while the session ends.
  testing::internal::CaptureStderr();
  form->Shutdown();
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_TRUE(boxes.Requests().empty());
  EXPECT_EQ(form->BalloonsShown(), 1);
  EXPECT_TRUE(NothingShares(h.machine));
  EXPECT_TRUE(h.wireless.Hosted().empty());
  EXPECT_NE(err.find("Unable to write to " + h.Settings().string()), std::string::npos) << err;
  // After shutdown all four workflow actions stay disabled.
  EXPECT_EQ(EnablingOf(*form), (Enabling{false, false, false, false}));
}

TEST(MainWindow, CancelledLogOffThenExitShowsTheFailureAgain) {
  WindowHarness h;
  std::filesystem::create_directory(h.Settings());
  auto form = h.MakeForm();
  Show(*form);
  // A log-off that is queried but never carried out, as though another program had cancelled it.
  form->HandleQueryEndSession();
  MessageCapture boxes(Answer::Yes);
  Trigger(*form, "actExit");
  form->Shutdown();
  // Once the user exits on their own, the save failure is shown in a box again, after the exit
  // question.
  EXPECT_EQ(Texts(boxes), (std::vector<std::string>{
                              "All other devices connected to your computer will be disconnected. Do you want to exit?",
                              "Unable to write to " + h.Settings().string()}));
}

TEST(MainWindow, TerminationSignalCleansUpAtOnceWithoutAnyBox) {
  // Runs once with settings that can be written and once with a folder in their place.
  for (const bool writable : {true, false}) {
    SCOPED_TRACE(writable ? "settings writable" : "settings a folder");
    WindowHarness h;
    if (!writable) std::filesystem::create_directory(h.Settings());
    auto form = h.MakeForm();
    Show(*form);
    {
      MessageCapture boxes;
      Trigger(*form, "actStartSharing");
    }
    ASSERT_FALSE(NothingShares(h.machine));
    MessageCapture boxes;
    testing::internal::CaptureStderr();
    form->HandleTerminationSignal();
    const std::string err = testing::internal::GetCapturedStderr();
    // The signal path never asks and never shows a box, whether or not the save fails.
    EXPECT_TRUE(boxes.Requests().empty());
    EXPECT_EQ(h.terminations, 1);
    EXPECT_TRUE(NothingShares(h.machine));
    EXPECT_TRUE(h.wireless.Hosted().empty());
    // The controller is released during the cleanup, so Wifi() returns null.
    EXPECT_EQ(form->Wifi(), nullptr);
    EXPECT_EQ(err.find("Unable to write to " + h.Settings().string()) != std::string::npos, !writable) << err;
    // Every workflow is off now; the actions the window always offers are not.
    EXPECT_EQ(EnablingOf(*form), (Enabling{false, false, false, false}));
    for (const char* always : {"actRefresh2", "actHome", "actHotspotTab", "actConnectToHotspot", "actOptions",
                               "actWriteToUs", "actAbout", "actExit", "actTroubleShooter"})
      EXPECT_TRUE(Act(form.get(), always)->isEnabled()) << always;
    if (writable) {
      // When the settings can be written, they are saved with the hosted SSID.
      EXPECT_NE(FileText(h.Settings()).find("SSID=KESTRUNE\r\n"), std::string::npos);
    }
    // Destroying the form after the cleanup shows no box either.
    form.reset();
    EXPECT_TRUE(boxes.Requests().empty());
  }
}

TEST(MainWindow, StartedMinimizedLoadsTheCatalogueWhenOpened) {
  WindowHarness h;
  testsupport::WriteFile(h.Settings(), "[System]\r\nStartMinimized=1\r\n");
  auto form = h.MakeForm();
  // Started minimized, the window stays hidden and only the tray icon shows.
  ASSERT_TRUE(form->StartMinimized());
  EXPECT_FALSE(form->isVisible());
  EXPECT_TRUE(form->TrayIcon()->isVisible());
  // The catalogue is not loaded yet, so no source has been detected.
  EXPECT_TRUE(form->CurrentSourceGuid().empty());
  Act(form.get(), "mniOpenMainWindow")->trigger();
  EXPECT_TRUE(form->isVisible());
  EXPECT_EQ(form->CurrentSourceGuid(), kDefaultWiredGuid);
}

TEST(MainWindow, StartAndStopOnTheSimulatedAir) {
  WindowHarness h;
  // Loads the built wireless library, so hosting goes through it to the simulated air folder
  // instead of the in-process fake.
  const auto loaded = LoadWifiLibrary(std::string(KESTRUNE_BIN_DIR) + "/libwireless.so");
  h.library = *loaded;
  const std::filesystem::path air = h.dir.Path() / "air";
  const ScopedEnv airEnv("KESTRUNE_SIM_AIR", air.string());
  const ScopedEnv noScript("KESTRUNE_SIM_WIFI", nullptr);
  // Reads each .net file in the air folder. Each file stands for one network hosted there, and a
  // missing folder yields an empty list through the error code.
  const auto hostedHere = [&] {
    std::vector<std::string> found;
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator(air, ec))
      if (e.path().extension() == ".net") found.push_back(FileText(e.path()));
    return found;
  };
  {
    auto form = h.MakeForm();
    // As the program does: the simulated wireless connection follows the controller's link.
    h.machine.SetWirelessLinkQuery(WirelessLinkOf(*form));
    Show(*form);
    EXPECT_EQ(Text(form.get(), "lblWirelessStatus"), "Disconnected");
    MessageCapture boxes;
    Trigger(*form, "actStartSharing");
    EXPECT_EQ(Texts(boxes), std::vector<std::string>{"Wi-Fi started successfully!"});
    EXPECT_EQ(Text(form.get(), "lblWirelessStatus"), "Connected");
    const auto files = hostedHere();
    ASSERT_EQ(files.size(), 1u);
    // The hosted file carries the SSID and key on lines of their own.
    EXPECT_NE(files[0].find("ssid=KESTRUNE\n"), std::string::npos) << files[0];
    EXPECT_NE(files[0].find("key=73914\n"), std::string::npos) << files[0];
    Trigger(*form, "actStopSharing");
    EXPECT_TRUE(hostedHere().empty());
    EXPECT_TRUE(NothingShares(h.machine));
    EXPECT_EQ(Text(form.get(), "lblWirelessStatus"), "Disconnected");
    // Started again and left running: closing the program takes the network down.
    Trigger(*form, "actStartSharing");
    EXPECT_EQ(hostedHere().size(), 1u);
    form->Shutdown();
    // The link query is cleared while the form still exists, before the block ends and destroys
    // it.
    h.machine.SetWirelessLinkQuery({});
  }
  // Shutdown took the network down: no .net file is left, and no connection shares.
  EXPECT_TRUE(hostedHere().empty());
  EXPECT_TRUE(NothingShares(h.machine));
}

// A slow probe keeps the workflow synchronous for its caller, but the window
// goes on painting meanwhile under the busy cursor.
TEST(MainWindow, TheWindowKeepsPaintingWhileTheProbeRuns) {
  WindowHarness h;
  auto form = h.MakeForm();
  Show(*form);
  ProbeHold hold(h.machine.Internet());
  PaintCounter paints(form.get());
  QTimer repaints;
  // Asks for a repaint every 10 ms, so paint events keep coming while the workflow waits on the
  // probe.
  QObject::connect(&repaints, &QTimer::timeout, form.get(), [&] { form->update(); });
  repaints.start(10);
  // The probe is let go once the window has painted twice while it is held.
  bool held = false, busy = false;
  int paintsAtHold = -1, paintsWhileHeld = 0;
  QTimer watch;
  // Every 5 ms, once the probe is held, the callback records how many paints came before it was
  // held. After two more paints it records whether the wait cursor is up, then releases the probe.
  // These timers can fire only if the workflow keeps the event loop running while it waits.
  QObject::connect(&watch, &QTimer::timeout, [&] {
    if (!hold.Holding()) return;
    held = true;
    if (paintsAtHold < 0) paintsAtHold = paints.Count();
    paintsWhileHeld = paints.Count() - paintsAtHold;
    if (paintsWhileHeld < 2) return;
    busy = QApplication::overrideCursor() != nullptr && QApplication::overrideCursor()->shape() == Qt::WaitCursor;
    watch.stop();
    hold.Open();
  });
  watch.start(5);
  // Trigger returns only once the refresh is over, the held probe included.
  Trigger(*form, "actRefresh2");
  watch.stop();
  // A timeout would mean the timers never fired during the wait, so the probe went on by itself
  // after 10 s.
  EXPECT_FALSE(hold.TimedOut()) << "the window did not paint while the probe was held";
  EXPECT_TRUE(held) << "the probe ran before the window could do anything else";
  EXPECT_GE(paintsWhileHeld, 2);
  EXPECT_TRUE(busy);
  // Its answer is there when the workflow returns.
  EXPECT_TRUE(form->CanShare());
  EXPECT_EQ(QApplication::overrideCursor(), nullptr);
}
