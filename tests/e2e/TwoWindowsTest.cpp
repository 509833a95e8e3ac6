// Two computers with the real main window on one simulated air: a peer
// process starts Wi-Fi through its window; this process's window, on a
// computer without an Internet source, finds the network and joins it.
#include <gtest/gtest.h>

#include <QAction>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QLabel>
#include <QPushButton>
#include <QThread>
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <system_error>
#include <vector>

#include "core/Strings.h"
#include "fixtures/PeerProcess.h"
#include "fixtures/TempDir.h"
#include "platform/sim/SimMachine.h"
#include "platform/sim/SimNetworkScenario.h"
#include "shell/Unit1.h"
#include "ui/Form1View.h"
#include "ui/MessageBox.h"
#include "wireless/WifiNetwork.h"
#include "wireless/wifi.h"
#include "fixtures/QtTestMain.h"
#include "fixtures/PollUntil.h"

namespace fs = std::filesystem;
using kestrune::platform::SimAdapter;
using kestrune::platform::SimMachine;
using kestrune::platform::SimNetworkBuilder;

namespace {

constexpr int kLimitMs = 10000;
// A sanitizer build of the peer takes a while before its window is up.
constexpr int kPeerStartMs = 60000;
constexpr char kLibrary[] = KESTRUNE_BIN_DIR "/libwireless.so";
constexpr char kPeer[] = KESTRUNE_BIN_DIR "/kestrune_window_peer";
constexpr char kSignalFound[] = "Signal [KESTRUNE] found nearby";

// Turns the event loop until done() holds or timeoutMs passes; returns done().
bool WaitFor(const std::function<bool()>& done, int timeoutMs = kLimitMs) {
  return PollUntil(done, std::chrono::milliseconds(timeoutMs), TurnEventLoop);
}

// kestrune_window_peer; this process's window keeps handling its events
// while the test waits for the peer to end.
class WindowPeer : public PeerProcess {
 public:
  bool Start() { return PeerProcess::Start(kPeer, kLibrary); }
  std::string ReadLine(int timeoutMs) { return PeerProcess::ReadLine(std::chrono::milliseconds(timeoutMs)); }
  // One command of the peer's devices protocol and its one-line answer.
  std::string Ask(const std::string& command) {
    if (!WriteLine(command)) return "(peer input closed)";
    return ReadLine(kLimitMs);
  }
  // The rows of the peer's "Connected devices" window, one text per row:
  // "<hw>|<name>|<address>|<since>|<state>".
  std::vector<std::string> Devices() {
    std::vector<std::string> rows;
    if (!WriteLine("devices")) return rows;
    for (std::string line = ReadLine(kLimitMs); line.rfind("device ", 0) == 0; line = ReadLine(kLimitMs))
      rows.push_back(line.substr(7));
    return rows;
  }
  int Wait(int timeoutMs) {
    return PeerProcess::Wait(std::chrono::milliseconds(timeoutMs), TurnEventLoop);
  }
};

// What the joiner's controller reports from the wireless library's thread.
class Events {
 public:
  void Add(std::string what) {
    std::lock_guard lock(mutex_);
    seen_.push_back(std::move(what));
  }
  bool Has(const std::string& what) const { return Count(what) > 0; }
  int Count(const std::string& what) const {
    std::lock_guard lock(mutex_);
    return static_cast<int>(std::count(seen_.begin(), seen_.end(), what));
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> seen_;
};

// Answers every box with OK and keeps its text.
class Prompts {
 public:
  Prompts() {
    previous_ = kestrune::ui::SetMessagePrompt([this](const kestrune::ui::MessageRequest& r) {
      texts_.push_back(r.text.toStdString());
      return kestrune::ui::Answer::Ok;
    });
  }
  ~Prompts() { kestrune::ui::SetMessagePrompt(std::move(previous_)); }
  Prompts(const Prompts&) = delete;
  Prompts& operator=(const Prompts&) = delete;
  const std::vector<std::string>& Texts() const { return texts_; }

 private:
  std::vector<std::string> texts_;
  kestrune::ui::MessagePrompt previous_;
};

// The second computer has no Internet source of its own: a Wi-Fi adapter only,
// and the Internet out of reach.
class TwoWindows : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("KESTRUNE_SIM_AIR", (air_.Path() / "air").c_str(), 1);
    unsetenv("KESTRUNE_SIM_WIFI");
    SimAdapter wireless;
    wireless.guid = kestrune::platform::kDefaultWirelessGuid;
    wireless.connectionName = "Wireless Network Connection";
    wireless.deviceName = "USB 802.11n Wireless LAN Adapter";
    wireless.pnpInstanceId = "USB\\VID_0BDA&PID_8176\\00E04C000001";
    wireless.mediaSubType = 2;
    wireless.type = kestrune::platform::IF_TYPE_IEEE80211;
    wireless.addresses = {{"0.0.0.0", "0.0.0.0"}};
    wireless.operStatus = kestrune::platform::MIB_IF_OPER_STATUS_DISCONNECTED;
    wireless.status = kestrune::platform::NCS_MEDIA_DISCONNECTED;
    SimNetworkBuilder(machine_.Registry(), machine_.IpHelper(), machine_.NetSharing()).Add(wireless);
    machine_.Internet().SetReachable(false);
    machine_.System().SetExecutablePath((program_.Path() / "kestrune").string());
    library_ = LoadWifiLibrary(kLibrary);
  }
  void TearDown() override { unsetenv("KESTRUNE_SIM_AIR"); }

  // The window as the program shows it at start; the test's loop is not the window's to end.
  std::unique_ptr<TForm1> ShowJoiner() {
    auto form = std::make_unique<TForm1>(machine_.Get(), *library_);
    form->OnTerminate = [] {};
    form->show();
    return form;
  }

  // The controller's connection events, besides the window's own handlers.
  static void Watch(TWifiConnection& wifi, Events& events) {
    auto connected = wifi.OnConnected.Get();
    wifi.OnConnected = [connected, &events](const std::u16string& ssid) {
      if (connected) connected(ssid);
      events.Add("connected " + kestrune::WideToAnsi(ssid));
    };
    auto disconnected = wifi.OnDisconnected.Get();
    wifi.OnDisconnected = [disconnected, &events](const std::u16string& ssid) {
      if (disconnected) disconnected(ssid);
      events.Add("disconnected " + kestrune::WideToAnsi(ssid));
    };
  }

  // Refreshes as the user would until the peer's network is reported.
  static bool RefreshUntilSignalFound(TForm1& form) {
    const QString expected = QString::fromLatin1(kSignalFound);
    return WaitFor([&] {
      form.View()->sBitBtn2->click();
      return form.View()->lblSignalFound->text() == expected;
    });
  }

  // Networks on the air: one file per hosted network.
  int HostedNetworkFiles() const {
    int n = 0;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(air_.Path() / "air", ec)) {
      const std::string name = entry.path().filename().string();
      if (name.rfind("host-", 0) == 0 && entry.path().extension() == ".net") ++n;
    }
    return n;
  }

  TempDir air_;
  TempDir program_;
  SimMachine machine_;
  std::unique_ptr<TWifiLibrary> library_;
};

TEST_F(TwoWindows, OneStartsWifiTheOtherFindsItJoinsAndIsLeftWhenTheHostExits) {
  WindowPeer peer;
  ASSERT_TRUE(peer.Start());
  ASSERT_EQ(peer.ReadLine(kPeerStartMs), "started");

  Events events;
  Prompts prompts;
  {
    auto form = ShowJoiner();
    TForm1View& view = *form->View();
    ASSERT_NE(form->Wifi(), nullptr);
    Watch(*form->Wifi(), events);

    // Nothing of its own to share: only the client role is open.
    form->UpdateActions();
    EXPECT_FALSE(form->CanShare());
    EXPECT_FALSE(view.actStartSharing->isEnabled());
    EXPECT_TRUE(view.btnConnect->isEnabled());

    view.actConnectToHotspot->trigger();
    ASSERT_TRUE(RefreshUntilSignalFound(*form)) << view.lblSignalFound->text().toStdString();

    form->UpdateActions();
    ASSERT_TRUE(view.btnConnect->isEnabled());
    view.btnConnect->click();
    EXPECT_EQ(prompts.Texts(), std::vector<std::string>{"Done! Please wait a few seconds to finish the connecting..."});
    ASSERT_TRUE(WaitFor([&] { return events.Has("connected KESTRUNE"); }));
    EXPECT_EQ(form->Wifi()->ConnectedSSID(), "KESTRUNE");

    // The host leaves through its window's Exit: its shutdown takes the network
    // off the air and switches sharing off (the peer checks both), and the
    // joiner is left.
    peer.CloseInput();
    EXPECT_EQ(peer.Wait(kPeerStartMs), 0);
    EXPECT_TRUE(WaitFor([&] { return events.Has("disconnected KESTRUNE"); }));
    EXPECT_EQ(form->Wifi()->ConnectedSSID(), "");
    view.sBitBtn2->click();
    EXPECT_EQ(view.lblSignalFound->text(), QString());

    form->Shutdown();
  }
}

TEST_F(TwoWindows, AWindowWithAnotherKeyFindsTheNetworkButDoesNotJoin) {
  {
    std::ofstream settings(program_.Path() / "setup.ini");
    settings << "[System]\nPassword=13579\n";
  }
  WindowPeer peer;
  ASSERT_TRUE(peer.Start());
  ASSERT_EQ(peer.ReadLine(kPeerStartMs), "started");

  Events events;
  Prompts prompts;
  {
    auto form = ShowJoiner();
    TForm1View& view = *form->View();
    ASSERT_NE(form->Wifi(), nullptr);
    Watch(*form->Wifi(), events);
    ASSERT_EQ(form->Password(), "13579");

    ASSERT_TRUE(RefreshUntilSignalFound(*form));
    form->UpdateActions();
    view.btnConnect->click();
    ASSERT_EQ(prompts.Texts().size(), 1u);
    EXPECT_EQ(prompts.Texts()[0].rfind("Could not connect to the wifi router!", 0), 0u) << prompts.Texts()[0];
    QCoreApplication::processEvents();
    EXPECT_FALSE(events.Has("connected KESTRUNE"));
    EXPECT_EQ(form->Wifi()->ConnectedSSID(), "");
    // Joining failed; it must not have put up a network of its own instead.
    EXPECT_EQ(HostedNetworkFiles(), 1);
    form->Shutdown();
  }
  peer.CloseInput();
  EXPECT_EQ(peer.Wait(kPeerStartMs), 0);
}

// The host's "Connected devices" window lists the joiner as a row as soon as
// it joins (nothing in the host looks again on a timer: the row comes from the
// library's notification); "Block" puts it off the network and keeps it off
// after the host's list is written to its settings; "Unblock" lets it back on.
TEST_F(TwoWindows, TheHostListsTheJoinerAndBlocksAndUnblocksIt) {
  WindowPeer peer;
  ASSERT_TRUE(peer.Start());
  ASSERT_EQ(peer.ReadLine(kPeerStartMs), "started");
  ASSERT_EQ(peer.Ask("open"), "ok");
  EXPECT_EQ(peer.Devices(), std::vector<std::string>{});
  EXPECT_EQ(peer.Ask("count"), "count 0 devices");

  // The name the joiner gives the host.
  setenv("KESTRUNE_SIM_HOSTNAME", "joiner-phone", 1);
  Events events;
  Prompts prompts;
  {
    auto form = ShowJoiner();
    TForm1View& view = *form->View();
    ASSERT_NE(form->Wifi(), nullptr);
    Watch(*form->Wifi(), events);
    view.actConnectToHotspot->trigger();
    ASSERT_TRUE(RefreshUntilSignalFound(*form));
    form->UpdateActions();
    view.btnConnect->click();
    ASSERT_TRUE(WaitFor([&] { return events.Count("connected KESTRUNE") == 1; }));

    const auto parts = [](const std::string& row) {
      std::vector<std::string> fields;
      std::size_t start = 0;
      for (std::size_t bar; (bar = row.find('|', start)) != std::string::npos; start = bar + 1)
        fields.push_back(row.substr(start, bar - start));
      fields.push_back(row.substr(start));
      return fields;
    };
    // Within a second of the join the row is there: no look on a timer is due that soon.
    std::vector<std::string> row;
    QElapsedTimer shown;
    shown.start();
    ASSERT_TRUE(WaitFor([&] {
      const auto rows = peer.Devices();
      if (rows.size() == 1) row = parts(rows[0]);
      return row.size() == 5 && row[4] == "Connected";
    })) << "no row for the joiner";
    EXPECT_LT(shown.elapsed(), 1000);
    const std::string hardwareAddress = row[0];
    const std::string firstAddress = row[2];
    EXPECT_EQ(row[1], "joiner-phone");
    EXPECT_EQ(firstAddress.rfind("192.168.137.", 0), 0u) << firstAddress;
    EXPECT_FALSE(row[3].empty());
    EXPECT_EQ(peer.Ask("count"), "count 1 device");
    EXPECT_EQ(peer.Ask("balloon"), "balloon joiner-phone joined your network.");

    // Blocked: the joiner is put off, the row stays to be unblocked, the list is kept.
    ASSERT_EQ(peer.Ask("block " + hardwareAddress), "ok");
    EXPECT_TRUE(WaitFor([&] { return events.Has("disconnected KESTRUNE"); }));
    EXPECT_TRUE(WaitFor([&] {
      const auto rows = peer.Devices();
      return rows.size() == 1 && rows[0] == hardwareAddress + "|" + hardwareAddress + "||" + "|Blocked";
    })) << (peer.Devices().empty() ? "" : peer.Devices()[0]);
    EXPECT_EQ(peer.Ask("count"), "count 0 devices");
    EXPECT_EQ(peer.Ask("settings"), "settings HardwareAddresses=" + hardwareAddress);

    // It is not let back on.
    form->UpdateActions();
    view.btnConnect->click();
    EXPECT_EQ(prompts.Texts().back().rfind("Could not connect to the wifi router!", 0), 0u) << prompts.Texts().back();
    QCoreApplication::processEvents();
    EXPECT_EQ(events.Count("connected KESTRUNE"), 1);
    EXPECT_EQ(form->Wifi()->ConnectedSSID(), "");

    // Unblocked: it joins again, under a new address, and is a connected row again.
    ASSERT_EQ(peer.Ask("unblock " + hardwareAddress), "ok");
    EXPECT_EQ(peer.Ask("settings"), "settings HardwareAddresses=");
    form->UpdateActions();
    view.btnConnect->click();
    ASSERT_TRUE(WaitFor([&] { return events.Count("connected KESTRUNE") == 2; }));
    ASSERT_TRUE(WaitFor([&] {
      const auto rows = peer.Devices();
      if (rows.size() == 1) row = parts(rows[0]);
      // The record of the new join may reach the list a moment after its state.
      return row.size() == 5 && row[4] == "Connected" && row[2] != firstAddress;
    })) << (row.size() == 5 ? row[2] + " " + row[4] : std::string("no row"));
    EXPECT_EQ(row[0], hardwareAddress);

    // Leaving empties the list.
    view.btnDisconnect1->click();
    EXPECT_TRUE(WaitFor([&] { return peer.Devices().empty(); }));
    form->Shutdown();
  }
  unsetenv("KESTRUNE_SIM_HOSTNAME");
  peer.CloseInput();
  EXPECT_EQ(peer.Wait(kPeerStartMs), 0);
}

}  // namespace
