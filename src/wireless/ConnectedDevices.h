#pragma once
// Devices on the hosted network as the window lists them: the stations the
// wireless library reports, merged with the block list kept in the settings.
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "wireless/WifiStations.h"

namespace kestrune {

struct TDevice {
  std::string hardwareAddress;  // lower case, "aa:bb:cc:dd:ee:ff"
  std::string address;
  std::string hostName;
  std::int64_t since = 0;  // seconds since 1970; 0 for a blocked device not on the network
  bool connected = false;
  bool blocked = false;
  // The host name it gave, else its hardware address.
  std::string Name() const { return hostName.empty() ? hardwareAddress : hostName; }
};

// "AA-BB-cc:dd:ee:ff" and the like as "aa:bb:cc:dd:ee:ff"; empty unless six hex pairs.
std::string NormalizeHardwareAddress(std::string_view text);

// The settings' block list: hardware addresses separated by commas; invalid
// and repeated entries are dropped, the order kept.
std::vector<std::string> ParseBlockList(std::string_view text);
std::string FormatBlockList(const std::vector<std::string>& addresses);

// One row per connected station (by hardware address, the first report wins),
// in the order they joined, then one per blocked device that is not connected.
std::vector<TDevice> MergeDevices(const std::vector<TDevice>& stations, const std::vector<std::string>& blocked);

// Connected devices of now that were not connected before.
std::vector<TDevice> NewlyJoined(const std::vector<TDevice>& before, const std::vector<TDevice>& now);

// The stations of a wireless library that has the station extension.
class TStationSource {
 public:
  explicit TStationSource(TWifiStationFunctions functions);
  ~TStationSource();
  TStationSource(const TStationSource&) = delete;
  TStationSource& operator=(const TStationSource&) = delete;

  bool CanList() const { return FFunctions.Listing(); }
  bool CanBlock() const { return FFunctions.Blocking(); }
  // Every station now; empty when the library cannot list them.
  std::vector<TDevice> List() const;
  // changed runs on a thread of the library whenever the stations may have
  // changed, until Stop() or destruction. False when the library refuses.
  bool Watch(std::function<void()> changed);
  void Stop();
  bool SetBlocked(const std::vector<std::string>& addresses);
  // What SetBlocked does, as a call that holds the library by itself, for a
  // thread that may outlive this source.
  std::function<bool()> BlockCall(const std::vector<std::string>& addresses) const;

 private:
  static void KESTRUNE_WIFI_CALLBACK Changed(void* context);
  TWifiStationFunctions FFunctions;
  std::mutex FMutex;
  std::function<void()> FChanged;
  bool FWatching = false;
};

}  // namespace kestrune
