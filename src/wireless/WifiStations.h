#pragma once
// An optional extension of the wireless library, our own: the devices joined
// to the networks this process hosts, a notification when they change, and a
// block list the radio enforces. A library without these functions still
// loads; the program then learns about devices another way or not at all.
#include <cstddef>
#include <cstdint>

#include "wireless/wifi.h"

extern "C" {

constexpr std::uint32_t kWifiMaxStations = 64;
constexpr std::size_t kWifiHardwareAddressSize = 18;
constexpr std::size_t kWifiStationAddressSize = 46;
constexpr std::size_t kWifiHostNameSize = 64;

struct TWifiStation {
  char HardwareAddress[kWifiHardwareAddressSize];  // "02:1a:2b:3c:4d:5e", NUL-ended
  char Address[kWifiStationAddressSize];           // IPv4 or IPv6 text; empty while unknown
  char HostName[kWifiHostNameSize];                // UTF-8 as the device gave it; may be empty
  std::int64_t ConnectedSince;                     // seconds since 1970 (UTC)
};

struct TWifiStationList {
  std::uint32_t Count;
  std::uint32_t Reserved;
  TWifiStation Entries[kWifiMaxStations];
};

// Called on a thread of the library's own whenever the list may have changed.
typedef void(KESTRUNE_WIFI_CALLBACK* TWifiStationsChanged)(void* context);

// Every device joined to a network this process hosts.
typedef std::uint32_t (*TEnumStations)(TWifiStationList* list);
// One receiver at a time; a null callback ends the notifications and returns
// only when no call of the old one is under way.
typedef std::uint32_t (*TRegisterStationNotification)(TWifiStationsChanged callback, void* context);
// The whole block list at once, hardware addresses separated by commas: those
// devices are put off the hosted networks and not let back on.
typedef std::uint32_t (*TSetBlockedStations)(const char* hardwareAddresses);

}  // extern "C"

static_assert(offsetof(TWifiStation, ConnectedSince) == 128);
static_assert(sizeof(TWifiStation) == 136);
static_assert(offsetof(TWifiStationList, Entries) == 8);

// The extension's functions of a loaded library; each null when it lacks them.
struct TWifiStationFunctions {
  TEnumStations EnumStations = nullptr;
  TRegisterStationNotification RegisterStationNotification = nullptr;
  TSetBlockedStations SetBlockedStations = nullptr;
  // Keeps the library mapped while the functions are in use.
  std::shared_ptr<void> Handle;
  bool Listing() const { return EnumStations != nullptr && RegisterStationNotification != nullptr; }
  bool Blocking() const { return SetBlockedStations != nullptr; }
};

// The extension of a library loaded by LoadWifiLibrary (nothing for a table a
// test filled in by hand).
TWifiStationFunctions StationFunctionsOf(const TWifiLibrary& library);
