#pragma once
// A simulated computer for the troubleshooter: the wireless configuration
// service and its interface keys, nothing else unless a test adds it.
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "platform/Registry.h"
#include "platform/sim/SimMachine.h"
#include "platform/sim/SimServiceManager.h"

namespace troubleshooter {

namespace kp = kestrune::platform;

// Interface GUIDs in the registry's enumeration order.
inline constexpr char kFirst[] = "{0A11CE00-0000-4000-8000-000000000001}";
inline constexpr char kSecond[] = "{0B0B0000-0000-4000-8000-000000000002}";

inline std::string InterfaceKey(const std::string& name) {
  return kp::JoinRegistryPath({kp::kWirelessServiceInterfacesKey, name});
}

inline kp::SimService Service(std::uint32_t state) {
  kp::SimService s;
  s.state = state;
  return s;
}

// flags: a DWORD "ControlFlags"; nullopt: the key without the value.
inline void AddInterface(kp::SimMachine& machine, const std::string& name, std::optional<std::uint32_t> flags) {
  if (flags)
    machine.Registry().SetDWord(kp::HKEY_LOCAL_MACHINE, InterfaceKey(name), "ControlFlags", *flags);
  else
    machine.Registry().CreateKey(kp::HKEY_LOCAL_MACHINE, InterfaceKey(name));
}

inline kp::RegistryValue Flags(kp::SimMachine& machine, const std::string& name) {
  return machine.Registry().GetValue(kp::HKEY_LOCAL_MACHINE, InterfaceKey(name), "ControlFlags");
}

// Ends the test program when a step hangs, instead of leaving it to the suite's time limit.
class Watchdog {
 public:
  Watchdog(std::chrono::seconds limit, const char* what)
      : thread_([this, limit, what] {
          std::unique_lock lock(mutex_);
          if (!done_cv_.wait_for(lock, limit, [this] { return done_; })) {
            std::fprintf(stderr, "%s did not end: deadlock\n", what);
            std::_Exit(3);
          }
        }) {}
  ~Watchdog() {
    {
      std::lock_guard lock(mutex_);
      done_ = true;
    }
    done_cv_.notify_all();
    thread_.join();
  }
  Watchdog(const Watchdog&) = delete;
  Watchdog& operator=(const Watchdog&) = delete;

 private:
  std::mutex mutex_;
  std::condition_variable done_cv_;
  bool done_ = false;
  std::thread thread_;
};

}  // namespace troubleshooter
