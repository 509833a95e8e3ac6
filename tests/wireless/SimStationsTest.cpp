// The station extension of the simulated wireless library: the devices joined
// to this process's hosted network, told as they come and go (on changes of
// the air folder and on the end of a joined process, never on a timer), and a
// block list that puts a device off and keeps it off.
#include <gtest/gtest.h>

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/Strings.h"
#include "fixtures/FileText.h"
#include "fixtures/TempDir.h"
#include "wireless/WifiStations.h"
#include "wireless/wifi.h"

// Handed to posix_spawnp, so the child gets this process's environment.
extern char** environ;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// Counts the library's "stations changed" calls.
struct Changes {
  // Note is registered with this object as its context. count only grows, so a test takes Now()
  // before acting and then waits for a larger value.
  std::mutex mutex;
  std::condition_variable cv;
  int count = 0;
  static void KESTRUNE_WIFI_CALLBACK Note(void* context) {
    auto* self = static_cast<Changes*>(context);
    std::lock_guard lock(self->mutex);
    ++self->count;
    self->cv.notify_all();
  }
  int Now() {
    std::lock_guard lock(mutex);
    return count;
  }
  // Returns false if five seconds pass with no further call, which the ASSERT around it turns into
  // a failure.
  bool WaitBeyond(int seen) {
    std::unique_lock lock(mutex);
    return cv.wait_for(lock, 5s, [&] { return count > seen; });
  }
};

struct Station {
  std::string mac, address, name;
  std::int64_t since;
};

class SimStations : public ::testing::Test {
 protected:
  // Gives each test a fresh air folder and a two-interface scenario, then hosts HOSTED on
  // wlan-host with an empty block list. Every test therefore starts with one host and no joined
  // devices.
  void SetUp() override {
    setenv("KESTRUNE_SIM_AIR", air_.c_str(), 1);
    std::ofstream(dir_.Path() / "scenario.txt") << "interface=wlan-host\ninterface=wlan-joiner\n";
    setenv("KESTRUNE_SIM_WIFI", (dir_.Path() / "scenario.txt").c_str(), 1);
    setenv("KESTRUNE_SIM_HOSTNAME", "tablet", 1);
    // KESTRUNE_BIN_DIR is joined to the file name by string-literal concatenation, so it must be a
    // string-literal macro.
    lib_ = LoadWifiLibrary(KESTRUNE_BIN_DIR "/libwireless.so");
    stations_ = StationFunctionsOf(*lib_);
    // Both the listing and the blocking parts must be present, since every test uses both.
    ASSERT_TRUE(stations_.Listing());
    ASSERT_TRUE(stations_.Blocking());
    ASSERT_EQ(stations_.SetBlockedStations(""), 0u);
    ASSERT_EQ(lib_->AddSsid(u"wlan-host", u"HOSTED", u"73914"), 0u);
    // Registered last, so the notifications counted come only from what a test does after SetUp.
    ASSERT_EQ(stations_.RegisterStationNotification(&Changes::Note, &changes_), 0u);
  }
  void TearDown() override {
    // Unregistering first means no station notification reaches changes_ while the joiner and host
    // disconnect.
    stations_.RegisterStationNotification(nullptr, nullptr);
    lib_->Disconnect(u"wlan-joiner");
    lib_->Disconnect(u"wlan-host");
    stations_.SetBlockedStations("");
    stations_ = {};
    lib_.reset();
    for (const char* name : {"KESTRUNE_SIM_AIR", "KESTRUNE_SIM_WIFI", "KESTRUNE_SIM_HOSTNAME"}) unsetenv(name);
  }

  std::vector<Station> List() {
    auto list = std::make_unique<TWifiStationList>();
    // A nonzero result fails the test, but the entries in Count are still copied.
    EXPECT_EQ(stations_.EnumStations(list.get()), 0u);
    std::vector<Station> out;
    for (std::uint32_t i = 0; i < list->Count; ++i) {
      const auto& e = list->Entries[i];
      out.push_back({e.HardwareAddress, e.Address, e.HostName, e.ConnectedSince});
    }
    return out;
  }

  // Joins the hosted network from the other interface.
  std::uint32_t JoinFromOtherInterface() {
    TWifiNetworkList list{};
    EXPECT_EQ(lib_->GetVisibleNetworkList(u"wlan-joiner", &list), 0u);
    for (std::uint32_t i = 0; i < list.Count; ++i) {
      const auto& e = list.Entries[i];
      if (std::u16string(e.SSID) == u"HOSTED")
        return lib_->Connect(u"wlan-joiner", e.SSID, u"73914", e.Security & 0xFF, e.ConnectParamA, e.ConnectParamB);
    }
    // When HOSTED is not listed, 1168 is returned without calling Connect.
    return 1168;
  }

  bool JoinerConnected() {
    TWifiNetworkList list{};
    lib_->GetVisibleNetworkList(u"wlan-joiner", &list);
    for (std::uint32_t i = 0; i < list.Count; ++i)
      if (std::u16string(list.Entries[i].SSID) == u"HOSTED") return (list.Entries[i].State & 0xFF) == 0;
    return false;
  }

  TempDir dir_{"kestrune-stations"};
  fs::path air_ = dir_.Path() / "air";
  std::unique_ptr<TWifiLibrary> lib_;
  TWifiStationFunctions stations_;
  Changes changes_;
};

TEST_F(SimStations, AJoinAndALeaveAreToldAndListed) {
  EXPECT_TRUE(List().empty());
  int seen = changes_.Now();
  // Whole seconds are taken before joining, so since must fall between this value and the time
  // read after the join.
  const auto before = static_cast<std::int64_t>(std::time(nullptr));
  ASSERT_EQ(JoinFromOtherInterface(), 0u);
  ASSERT_TRUE(changes_.WaitBeyond(seen));
  auto list = List();
  ASSERT_EQ(list.size(), 1u);
  // 17 characters: six two-digit groups and five colons.
  EXPECT_EQ(list[0].mac.size(), 17u);
  EXPECT_EQ(list[0].mac.rfind("02:", 0), 0u) << list[0].mac;
  EXPECT_EQ(list[0].address.rfind("192.168.137.", 0), 0u) << list[0].address;
  EXPECT_EQ(list[0].name, "tablet");
  EXPECT_GE(list[0].since, before);
  EXPECT_LE(list[0].since, static_cast<std::int64_t>(std::time(nullptr)));

  // The count is taken again before disconnecting, so only a notification from the leave satisfies
  // the wait.
  seen = changes_.Now();
  ASSERT_EQ(lib_->Disconnect(u"wlan-joiner"), 0u);
  ASSERT_TRUE(changes_.WaitBeyond(seen));
  EXPECT_TRUE(List().empty());
}

TEST_F(SimStations, ABlockedDeviceIsPutOffAndNotLetBackOnUntilUnblocked) {
  ASSERT_EQ(JoinFromOtherInterface(), 0u);
  ASSERT_EQ(List().size(), 1u);
  const std::string mac = List()[0].mac;
  const std::string firstAddress = List()[0].address;

  // Spelled in capitals with blanks around it: the same device.
  std::string spelled = " " + mac + " ";
  for (char& c : spelled) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  // Worked example: the list is "02:00:00:00:00:01," followed by the joined address in capitals
  // with blanks around it. The first entry never joined, the second names the joined device, and
  // both parse, so the device is put off at once.
  ASSERT_EQ(stations_.SetBlockedStations(("02:00:00:00:00:01," + spelled).c_str()), 0u);
  EXPECT_FALSE(JoinerConnected());
  EXPECT_TRUE(List().empty());
  // A blocked device that tries again is refused with 5 and stays unlisted.
  EXPECT_EQ(JoinFromOtherInterface(), 5u);
  EXPECT_TRUE(List().empty());

  // Something that is no list of addresses changes nothing.
  EXPECT_EQ(stations_.SetBlockedStations("02:00:00:00:00:01;rm -rf"), 87u);
  // The refused list left the earlier block in force, so the join is still refused.
  EXPECT_EQ(JoinFromOtherInterface(), 5u);

  // Keeping only …01 unblocks the joined device, so it can join again.
  ASSERT_EQ(stations_.SetBlockedStations("02:00:00:00:00:01"), 0u);
  ASSERT_EQ(JoinFromOtherInterface(), 0u);
  ASSERT_EQ(List().size(), 1u);
  EXPECT_EQ(List()[0].mac, mac);
  // A new lease, the same device.
  EXPECT_NE(List()[0].address, firstAddress);
}

TEST_F(SimStations, ADeviceWhoseProcessEndsIsToldAndGoesOthersAreNotListed) {
  // A joiner in another process, as its library would record it.
  pid_t pid = 0;
  char arg0[] = "sleep", arg1[] = "30";
  char* argv[] = {arg0, arg1, nullptr};
  // The child sleeps for 30 seconds, giving a live pid for the record to name. Killing it later is
  // what ends the station.
  ASSERT_EQ(posix_spawnp(&pid, "sleep", nullptr, nullptr, argv, environ), 0);
  std::string hostFile;
  // The host's own .net file name is what a station record gives as host= to belong to this host.
  for (const auto& entry : fs::directory_iterator(air_))
    if (entry.path().extension() == ".net") hostFile = entry.path().filename().string();
  ASSERT_FALSE(hostFile.empty());
  int seen = changes_.Now();
  // Writing the record into the air folder is enough to raise a change, with no timer involved.
  std::ofstream(air_ / ("sta-" + std::to_string(pid) + "-x.sta"))
      << "host=" << hostFile << "\nmac=02:00:00:00:00:77\naddress=192.168.137.77\nname=\nsince=1\npid=" << pid
      << "\nstarted=0\n";
  // Records of another host, and of a process long gone, are not this host's devices.
  std::ofstream(air_ / "sta-999999-y.sta") << "host=host-1-0.net\nmac=02:00:00:00:00:78\npid=" << getpid() << "\n";
  ASSERT_TRUE(changes_.WaitBeyond(seen));
  auto list = List();
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0].mac, "02:00:00:00:00:77");
  EXPECT_EQ(list[0].name, "");

  // The process dies without removing its record: that alone is told.
  seen = changes_.Now();
  kill(pid, SIGKILL);
  // Reaping the child means the pid no longer names a live process, so the record now belongs to a
  // process that has ended.
  waitpid(pid, nullptr, 0);
  ASSERT_TRUE(changes_.WaitBeyond(seen));
  EXPECT_TRUE(List().empty());
  // The library removes the stale record itself.
  EXPECT_FALSE(fs::exists(air_ / ("sta-" + std::to_string(pid) + "-x.sta")));
}

TEST_F(SimStations, NothingIsToldWhileNothingChanges) {
  const int seen = changes_.Now();
  // With no file changes and no process ending during this wait, the count must stay where it was.
  std::this_thread::sleep_for(400ms);
  EXPECT_EQ(changes_.Now(), seen);
}

}  // namespace
