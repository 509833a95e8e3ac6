/*
 * Looks up the optional hosting-beside functions by name in a loaded library, leaving each null
 * when the library has no handle or lacks that symbol.
 */
#include "wireless/WifiBeside.h"

#include <dlfcn.h>

TWifiBesideFunctions BesideFunctionsOf(const TWifiLibrary& library) {
  TWifiBesideFunctions functions;
  if (!library.Handle) return functions;
  void* handle = library.Handle.get();
  functions.CanHostBeside = reinterpret_cast<TCanHostBeside>(dlsym(handle, "CanHostBeside"));
  functions.AddApInterface = reinterpret_cast<TAddApInterface>(dlsym(handle, "AddApInterface"));
  functions.Handle = library.Handle;
  return functions;
}
