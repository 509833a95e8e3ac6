/*
 * Builds the platform bundle the program runs on. CreatePlatform picks a backend by name, or by
 * KESTRUNE_PLATFORM when no name is given. "sim" yields a simulated machine loaded with its
 * default scenario. "linux" yields a LinuxPlatform, which owns every facility as a member and
 * points its Platform at them.
 */
#include <cstdlib>
#include <stdexcept>

#include "platform/Com.h"
#include "platform/Platform.h"
#include "platform/Registry.h"
#include "platform/ServiceManager.h"
#include "platform/linux/LinuxAutostart.h"
#include "platform/linux/LinuxInternet.h"
#include "platform/linux/LinuxIpHelper.h"
#include "platform/linux/LinuxRegistry.h"
#include "platform/linux/LinuxSystemInfo.h"
#include "platform/linux/NmNetSharing.h"
#include "platform/sim/SimMachine.h"

namespace kestrune::platform {

namespace {

class LinuxPlatform : public PlatformHolder {
 public:
  // Members are built in declaration order. The two registry backends come before registry_, so
  // both exist when they are mounted. Every pointer placed in platform_ points into this object
  // and stays valid only while the holder lives.
  explicit LinuxPlatform(const LinuxRoots& roots)
      : internet_(roots.proc, roots.sys),
        networkKeys_(roots.sys),
        autostart_(roots.autostart),
        ipHelper_(roots.sys),
        netSharing_(CreateLinuxNetSharing(roots.sys, roots.proc)) {
    // Further keys get backends of their own beside the network keys.
    registry_.Mount(HKEY_LOCAL_MACHINE, kNetworkClassKey, networkKeys_);
    // CompositeRegistry routes each key to the longest matching prefix, so keys under the Run path
    // go to the autostart backend and keys under the network class key go to sysfs.
    registry_.Mount(HKEY_LOCAL_MACHINE, kRunKey, autostart_);
    platform_.internet = &internet_;
    platform_.system = &system_;
    platform_.registry = &registry_;
    platform_.ipHelper = &ipHelper_;
    // The sharing provider is owned through netSharing_; the bundle only borrows its raw pointer.
    platform_.netSharing = netSharing_.get();
    platform_.com = &com_;
    platform_.services = &services_;
  }
  const Platform& Get() const override { return platform_; }
  std::string Name() const override { return "linux"; }

 private:
  LinuxInternet internet_;
  LinuxSystemInfo system_;
  LinuxRegistry networkKeys_;
  LinuxAutostartRegistry autostart_;
  CompositeRegistry registry_;
  LinuxIpHelper ipHelper_;
  std::unique_ptr<INetSharingProvider> netSharing_;
  NoComRuntime com_;
  AbsentServiceManager services_;
  Platform platform_;
};

}  // namespace

std::unique_ptr<PlatformHolder> CreateLinuxPlatform(const LinuxRoots& roots) {
  return std::make_unique<LinuxPlatform>(roots);
}

std::unique_ptr<PlatformHolder> CreatePlatform(const std::string& name) {
  std::string chosen = name;
  if (chosen.empty()) {
    const char* env = std::getenv("KESTRUNE_PLATFORM");
    // A variable that is set but empty counts as unset and selects "linux".
    chosen = (env != nullptr && *env != '\0') ? env : "linux";
  }
  if (chosen == "sim") {
    auto machine = std::make_unique<SimMachine>();
    machine->LoadDefaultScenario();
    // A non-empty KESTRUNE_SIM_STATE is handed to the simulated sharing provider's
    // RecordSharingTo; an unset or empty one records nothing.
    if (const char* record = std::getenv("KESTRUNE_SIM_STATE"); record != nullptr && *record != '\0')
      machine->NetSharing().RecordSharingTo(record);
    return machine;
  }
  if (chosen == "linux") return CreateLinuxPlatform(LinuxRoots{});
  // Names compare exactly, so "Linux" or "SIM" throw.
  throw std::invalid_argument("Unknown platform \"" + chosen + "\" (KESTRUNE_PLATFORM must be sim or linux)");
}

}  // namespace kestrune::platform
