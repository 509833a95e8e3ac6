#pragma once
// An optional extension of the wireless library, our own: hosting on a virtual
// access point beside the network an adapter is joined to, so that a computer
// whose only way out is that network keeps it. A library without these
// functions still loads; such a computer then cannot share.
#include <cstdint>
#include <memory>

#include "wireless/wifi.h"

extern "C" {

// 0 when the adapter's radio can host beside the network it is joined to now;
// else why not (platform/FailureCodes.h).
typedef std::uint32_t (*TCanHostBeside)(const char16_t* interfaceId);
// Makes the virtual access point beside the adapter (0, or why not). The
// library lists it among its interfaces from then on; DeleteSsid on either
// interface removes it.
typedef std::uint32_t (*TAddApInterface)(const char16_t* interfaceId);

}  // extern "C"

// The extension's functions of a loaded library; each null when it lacks them.
struct TWifiBesideFunctions {
  TCanHostBeside CanHostBeside = nullptr;
  TAddApInterface AddApInterface = nullptr;
  // Keeps the library mapped while the functions are in use.
  std::shared_ptr<void> Handle;
  bool Available() const { return CanHostBeside != nullptr && AddApInterface != nullptr; }
};

// The extension of a library loaded by LoadWifiLibrary (nothing for a table a
// test filled in by hand).
TWifiBesideFunctions BesideFunctionsOf(const TWifiLibrary& library);
