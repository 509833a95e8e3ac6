#pragma once
// The simulated machine's services. Starting and stopping a service walks it
// through a scripted sequence of statuses on the machine's own clock, which
// only the waits (Sleep) move on, so tests of long waits take no real time.
// Every member may be called from any thread.
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "platform/ServiceManager.h"

namespace kestrune::platform {

// One status on a service's way; it lasts holdMs on the simulated clock
// before the next one, and the last one of a script lasts.
struct SimServiceStep {
  std::uint32_t state = SERVICE_STOPPED;
  std::uint32_t checkPoint = 0;
  std::uint32_t waitHint = 0;
  std::uint32_t holdMs = 0;
};

struct SimService {
  std::uint32_t state = SERVICE_STOPPED;
  // The ways through starting and stopping; empty: running, or stopped, at once.
  // A script may end in a state other than its aim (a service that falls back).
  std::vector<SimServiceStep> startSteps{};
  std::vector<SimServiceStep> stopSteps{};
  // StartService fails with this code (for example ERROR_SERVICE_DISABLED).
  std::uint32_t startError = 0;
  // Rights OpenService refuses with ERROR_ACCESS_DENIED (a user without
  // administrator rights may query but not start or stop).
  std::uint32_t deniedAccess = 0;
  // Status queries fail with this code.
  std::uint32_t queryError = 0;
};

class SimServiceManager : public IServiceManager {
 public:
  SimServiceManager();
  ~SimServiceManager() override;

  ServiceHandle OpenSCManager(const std::string& machineName, std::uint32_t access) override;
  ServiceHandle OpenService(ServiceHandle manager, const std::string& serviceName, std::uint32_t access) override;
  bool QueryServiceStatus(ServiceHandle service, ServiceStatus& status) override;
  bool StartService(ServiceHandle service) override;
  bool ControlService(ServiceHandle service, std::uint32_t control, ServiceStatus& status) override;
  bool CloseServiceHandle(ServiceHandle handle) override;
  std::uint64_t TickCount() override;
  // Moves the simulated clock on, then tells OnSleep.
  void Sleep(std::uint32_t milliseconds) override;

  // Scenario set-up. Names ignore ASCII case; adding replaces a service of that name.
  void AddService(const std::string& name, SimService service);
  bool RemoveService(const std::string& name);
  // The manager cannot be opened: OpenSCManager fails with code (0: it opens).
  void FailOpenManager(std::uint32_t code);

  // Inspection. The status the service shows now on the simulated clock;
  // a service that does not exist shows state 0.
  ServiceStatus Status(const std::string& name) const;
  std::uint32_t State(const std::string& name) const { return Status(name).currentState; }
  // Every call in order: "OpenSCManager(<machine>,<access>)", "OpenService(<name>,<access>)",
  // "QueryServiceStatus(<name>)", "StartService(<name>)", "ControlService(<name>,<control>)",
  // "CloseServiceHandle(<name>)" or "CloseServiceHandle(manager)"; access in hexadecimal.
  std::vector<std::string> Calls() const;
  void ClearCalls();
  int OpenHandleCount() const;
  // The milliseconds of every Sleep so far.
  std::vector<std::uint32_t> Sleeps() const;
  // Runs after each Sleep, outside the machine's lock; lets a test act during a wait.
  void SetOnSleep(std::function<void(std::uint32_t)> onSleep);

 private:
  struct Entry {
    SimService service;
    // The script being walked and when it began.
    std::vector<SimServiceStep> steps;
    std::uint64_t since = 0;
  };
  struct Handle {
    bool manager = false;
    std::string service;  // the key in services_
    std::uint32_t access = 0;
  };

  static std::string Key(const std::string& name);
  // Where the entry's script has got to at the time now.
  static ServiceStatus StatusAt(const Entry& entry, std::uint64_t now);
  // Begins a script from the status the service shows now; lock held.
  void Begin(Entry& entry, const std::vector<SimServiceStep>& steps, std::uint32_t finalState);
  // The open service handle with the right, or a failure code.
  std::uint32_t Check(ServiceHandle service, std::uint32_t right, Entry*& entry);
  void Record(std::string call);
  // What a call's record names the handle by; lock held.
  std::string NameOf(ServiceHandle handle) const;

  mutable std::mutex mutex_;
  std::map<std::string, Entry> services_;
  std::map<ServiceHandle, Handle> handles_;
  ServiceHandle nextHandle_ = 0x100;
  std::uint32_t openManagerError_ = 0;
  std::uint64_t now_ = 0;
  std::vector<std::string> calls_;
  std::vector<std::uint32_t> sleeps_;
  std::function<void(std::uint32_t)> onSleep_;
};

}  // namespace kestrune::platform
