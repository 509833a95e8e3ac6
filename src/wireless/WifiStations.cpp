/*
 * Looks up the optional station functions by name in an already opened library, leaving any absent
 * symbol null.
 */
#include "wireless/WifiStations.h"

#include <dlfcn.h>

TWifiStationFunctions StationFunctionsOf(const TWifiLibrary& library) {
  TWifiStationFunctions functions;
  // Without a handle every function stays null, so Listing and Blocking both report false.
  if (!library.Handle) return functions;
  void* handle = library.Handle.get();
  functions.EnumStations = reinterpret_cast<TEnumStations>(dlsym(handle, "EnumStations"));
  functions.RegisterStationNotification =
      reinterpret_cast<TRegisterStationNotification>(dlsym(handle, "RegisterStationNotification"));
  functions.SetBlockedStations = reinterpret_cast<TSetBlockedStations>(dlsym(handle, "SetBlockedStations"));
  functions.Handle = library.Handle;
  return functions;
}
