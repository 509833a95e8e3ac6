/*
 * Queries, starts and stops one service through a service-manager interface. Each public operation
 * builds a Session that opens the manager and then the service with only the rights that operation
 * needs. THandle closes each handle in its destructor, and the members are destroyed in reverse
 * order, so the service always closes before the manager. Start and Stop send one request and pass
 * the status that follows to WaitFor, which polls until the target state is reached or a stop
 * condition occurs. Failed opens and failed queries become EOSError through RaiseLastOSError.
 */
#include "support/ServiceControl.h"

#include <algorithm>

#include "core/Errors.h"
#include "platform/IpHelper.h"
#include "platform/ServiceManager.h"

namespace platform = kestrune::platform;
using platform::ServiceHandle;
using platform::ServiceStatus;

namespace {

// A service that names no wait is asked again after this long, not in a tight loop.
constexpr std::uint32_t kMinPollMs = 100;

// GetStatus indexes this table with the state number minus one, so the order must follow the
// numbers 1 to 7.
constexpr TServiceState kStateTable[7] = {
    TServiceState::ssStopped,         TServiceState::ssStartPending, TServiceState::ssStopPending,
    TServiceState::ssRunning,         TServiceState::ssContinuePending, TServiceState::ssPausePending,
    TServiceState::ssPaused,
};

[[noreturn]] void RaiseLastOSError(const platform::IServiceManager& services) {
  const std::uint32_t code = services.LastError();
  throw kestrune::EOSError(code, platform::SysErrorMessage(code));
}

class THandle {
 public:
  THandle(platform::IServiceManager& services, ServiceHandle handle) : services_(services), handle_(handle) {}
  // Zero marks a handle that was never opened, so a failed open is never closed.
  ~THandle() {
    if (handle_ != 0) services_.CloseServiceHandle(handle_);
  }
  THandle(const THandle&) = delete;
  THandle& operator=(const THandle&) = delete;
  ServiceHandle Get() const { return handle_; }

 private:
  platform::IServiceManager& services_;
  ServiceHandle handle_;
};

// Waits while the service is on its way to target: until it gets there, its
// check point goes back, a query fails, it settles in another state, or the
// time is up. Returns the last state read.
std::uint32_t WaitFor(platform::IServiceManager& services, ServiceHandle service, ServiceStatus status,
                      std::uint32_t target) {
  // The 30-second budget counts from here, after the status passed in was read.
  const std::uint64_t begin = services.TickCount();
  while (status.currentState != target) {
    // A state that is neither the target nor pending means the service has settled elsewhere, so
    // waiting longer cannot help.
    if (!platform::IsPendingServiceState(status.currentState)) break;
    const std::uint64_t elapsed = services.TickCount() - begin;
    if (elapsed >= TServiceControl::kMaxWaitMs) break;
    const std::uint32_t checkPoint = status.checkPoint;
    const std::uint64_t left = TServiceControl::kMaxWaitMs - elapsed;
    // The loop sleeps for the wait hint, but at least 100 ms and at most the time left. With a
    // hint of 0 and 200 ms left it sleeps 100 ms; with a hint of 5000 and 1200 ms left it sleeps
    // 1200 ms.
    services.Sleep(static_cast<std::uint32_t>(std::min<std::uint64_t>(std::max(status.waitHint, kMinPollMs), left)));
    ServiceStatus next;
    if (!services.QueryServiceStatus(service, next)) break;
    status = next;
    // A check point that goes back means the service's progress report restarted, so the loop
    // stops instead of waiting on it.
    if (status.checkPoint < checkPoint) break;
  }
  return status.currentState;
}

}  // namespace

// The manager and the service, open for one operation; closed in reverse order.
struct TServiceControl::Session {
  Session(platform::IServiceManager& services, const std::string& machine, const std::string& name,
          std::uint32_t access)
      : manager(services, services.OpenSCManager(machine, platform::SC_MANAGER_CONNECT)),
        service(services, manager.Get() != 0 ? services.OpenService(manager.Get(), name, access) : 0) {
    if (manager.Get() == 0) RaiseLastOSError(services);
    if (service.Get() == 0) RaiseLastOSError(services);
  }
  THandle manager;
  THandle service;
};

TServiceControl::TServiceControl(platform::IServiceManager& services, std::string serviceName,
                                 std::string machineName)
    : FServices(services), FMachineName(std::move(machineName)), FServiceName(std::move(serviceName)) {}

std::uint32_t TServiceControl::GetCurrentState() {
  const Session s(FServices, FMachineName, FServiceName, platform::SERVICE_QUERY_STATUS);
  ServiceStatus status;
  if (!FServices.QueryServiceStatus(s.service.Get(), status)) RaiseLastOSError(FServices);
  return status.currentState;
}

TServiceState TServiceControl::GetStatus() {
  const std::uint32_t state = GetCurrentState();
  // Zero or anything above seven would read outside kStateTable.
  if (state < 1 || state > 7)
    throw EServiceStateError("The service \"" + FServiceName + "\" reports the unknown state " +
                             std::to_string(state));
  return kStateTable[state - 1];
}

bool TServiceControl::Start() {
  const Session s(FServices, FMachineName, FServiceName, platform::SERVICE_START | platform::SERVICE_QUERY_STATUS);
  ServiceStatus status;
  // A refused start is an ordinary false answer, not an exception.
  if (!FServices.StartService(s.service.Get())) return false;
  if (!FServices.QueryServiceStatus(s.service.Get(), status)) RaiseLastOSError(FServices);
  // The answer is true only if the service reached the running state within kMaxWaitMs.
  return WaitFor(FServices, s.service.Get(), status, platform::SERVICE_RUNNING) == platform::SERVICE_RUNNING;
}

bool TServiceControl::Stop() {
  const Session s(FServices, FMachineName, FServiceName, platform::SERVICE_STOP | platform::SERVICE_QUERY_STATUS);
  ServiceStatus status;
  // When the stop request fails, the status the call reported decides the answer, so a service
  // that was already stopped gives true.
  if (!FServices.ControlService(s.service.Get(), platform::SERVICE_CONTROL_STOP, status))
    return status.currentState == platform::SERVICE_STOPPED;
  if (!FServices.QueryServiceStatus(s.service.Get(), status)) RaiseLastOSError(FServices);
  return WaitFor(FServices, s.service.Get(), status, platform::SERVICE_STOPPED) == platform::SERVICE_STOPPED;
}
