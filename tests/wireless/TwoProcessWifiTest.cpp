// Two computers on one simulated air: a peer process hosts the own network
// through its controller, and this process's controller finds and joins it.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "fixtures/PeerProcess.h"
#include "fixtures/ScopedEnv.h"
#include "fixtures/TempDir.h"
#include "platform/sim/SimInternet.h"
#include "wireless/WifiNetwork.h"
#include "wireless/wifi.h"
#include "fixtures/PollUntil.h"

using namespace std::chrono_literals;

namespace {

// Every wait in this file, for the peer's line, its exit, an event or a scan, is bounded by this
// limit, so a stuck peer fails the test instead of hanging it.
constexpr auto kLimit = 10s;
constexpr char kLibrary[] = KESTRUNE_BIN_DIR "/libwireless.so";
constexpr char kPeer[] = KESTRUNE_BIN_DIR "/kestrune_wifi_peer";

// kestrune_wifi_peer, waited for no longer than the tests' limit.
class Peer : public PeerProcess {
 public:
  // The peer is started with the path of the same library this process loads.
  bool Start() { return PeerProcess::Start(kPeer, kLibrary); }
  std::string ReadLine() { return PeerProcess::ReadLine(kLimit); }
  int Wait() { return PeerProcess::Wait(kLimit); }
};

// Collects event texts from the controller's receivers, which may run on another thread. Add wakes
// all waiters after each append, and WaitFor checks the whole log, so an event recorded before the
// wait began still counts.
class Events {
 public:
  void Add(const std::string& what) {
    std::lock_guard lock(mutex_);
    seen_.push_back(what);
    changed_.notify_all();
  }
  bool WaitFor(const std::string& what) {
    std::unique_lock lock(mutex_);
    // With a predicate, wait_for returns the predicate's last value, so false means the text did
    // not appear within kLimit.
    return changed_.wait_for(lock, kLimit,
                             [&] { return std::find(seen_.begin(), seen_.end(), what) != seen_.end(); });
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::string> seen_;
};

// Each UTF-16 unit becomes one char, which keeps only ASCII intact; the SSIDs compared here are
// plain ASCII.
std::string Narrow(const std::u16string& text) { return std::string(text.begin(), text.end()); }

// An air of the test's own, which the peer finds through the environment.
class TwoProcessWifi : public ::testing::Test {
 protected:
  TempDir dir_{"simair-two"};
  // The air lives in this test's temporary directory, and the peer started later inherits the
  // environment, so both processes share this one air.
  ScopedEnv air_{"KESTRUNE_SIM_AIR", (dir_.Path() / "air").string()};
  ScopedEnv noScript_{"KESTRUNE_SIM_WIFI", nullptr};
};

TEST_F(TwoProcessWifi, JoinsTheNetworkAnotherProcessHostsAndLeavesWhenItEnds) {
  {
    Peer peer;
    ASSERT_TRUE(peer.Start());
    // The "hosting" line means the peer's network already exists on the air before this process
    // scans.
    ASSERT_EQ(peer.ReadLine(), "hosting");

    const auto library = LoadWifiLibrary(kLibrary);
    kestrune::platform::SimInternet internet;
    Events events;
    {
      TWifiConnection wifi(*library, internet);
      wifi.OnConnected = [&](const std::u16string& ssid) { events.Add("connected " + Narrow(ssid)); };
      wifi.OnDisconnected = [&](const std::u16string& ssid) { events.Add("disconnected " + Narrow(ssid)); };
      wifi.SetSSID("KESTRUNE");
      wifi.SetKey("24680");

      // Only the own SSID with security 1 counts, the kind the own key is used for; the result is
      // null until a scan has listed it.
      const auto findOwn = [&]() -> TWLanNetwork* {
        for (int i = 0; i < wifi.NetworkCount(); ++i) {
          TWLanNetwork* n = wifi.Network(i);
          if (n->FSSID == u"KESTRUNE" && n->FSecurity == 1) return n;
        }
        return nullptr;
      };
      wifi.Refresh();
      // One scan may come too early to see the peer's network, so the refresh is repeated every 50
      // ms until it is listed or kLimit passes.
      ASSERT_TRUE(PollUntil([&] { return findOwn() != nullptr; }, kLimit, [&] {
        std::this_thread::sleep_for(50ms);
        wifi.Refresh();
      }));
      const TWLanNetwork* own = findOwn();
      EXPECT_NE(own->FState, 0);

      ASSERT_TRUE(wifi.ConnectOwnNetwork());
      // The connected event arrives through the library's notification, possibly on another
      // thread, so the test waits for it.
      EXPECT_TRUE(events.WaitFor("connected KESTRUNE"));
      wifi.Refresh();
      EXPECT_EQ(wifi.ConnectedSSID(), "KESTRUNE");

      // Closing the peer's input lets it stop hosting and exit.
      peer.CloseInput();
      EXPECT_EQ(peer.Wait(), 0);
      // The host's end must reach this side as a disconnect event, and the next scan no longer
      // lists the network.
      EXPECT_TRUE(events.WaitFor("disconnected KESTRUNE"));
      wifi.Refresh();
      EXPECT_EQ(findOwn(), nullptr);
      EXPECT_EQ(wifi.ConnectedSSID(), "");
    }
  }
}

TEST_F(TwoProcessWifi, AWrongKeyDoesNotJoin) {
  {
    Peer peer;
    ASSERT_TRUE(peer.Start());
    ASSERT_EQ(peer.ReadLine(), "hosting");
    const auto library = LoadWifiLibrary(kLibrary);
    kestrune::platform::SimInternet internet;
    {
      TWifiConnection wifi(*library, internet);
      wifi.SetSSID("KESTRUNE");
      wifi.SetKey("13579");
      wifi.Refresh();
      // No receivers are attached; the refusal shows in the return value and in the empty SSID
      // after a fresh scan.
      EXPECT_FALSE(wifi.ConnectOwnNetwork());
      wifi.Refresh();
      EXPECT_EQ(wifi.ConnectedSSID(), "");
    }
    // The inner block ends first, so the controller is gone before the peer is told to end.
    peer.CloseInput();
    EXPECT_EQ(peer.Wait(), 0);
  }
}

}  // namespace
