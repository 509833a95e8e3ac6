#pragma once
// The service manager facility: just what the troubleshooter asks of the
// system's services. Handles are numbers, 0 for none. A call that fails
// returns 0 or false and leaves its code for LastError on the calling thread,
// as the system's own functions do; the caller raises the OS error from it.
#include <cstdint>
#include <mutex>
#include <set>
#include <string>

namespace kestrune::platform {

using ServiceHandle = std::uintptr_t;

// Access rights, the stop control and the states, with the platform's numbers.
inline constexpr std::uint32_t SC_MANAGER_CONNECT = 0x0001;
inline constexpr std::uint32_t SERVICE_QUERY_STATUS = 0x0004;
inline constexpr std::uint32_t SERVICE_START = 0x0010;
inline constexpr std::uint32_t SERVICE_STOP = 0x0020;
inline constexpr std::uint32_t SERVICE_CONTROL_STOP = 1;

inline constexpr std::uint32_t SERVICE_STOPPED = 1;
inline constexpr std::uint32_t SERVICE_START_PENDING = 2;
inline constexpr std::uint32_t SERVICE_STOP_PENDING = 3;
inline constexpr std::uint32_t SERVICE_RUNNING = 4;
inline constexpr std::uint32_t SERVICE_CONTINUE_PENDING = 5;
inline constexpr std::uint32_t SERVICE_PAUSE_PENDING = 6;
inline constexpr std::uint32_t SERVICE_PAUSED = 7;

inline constexpr std::uint32_t ERROR_ACCESS_DENIED = 5;
inline constexpr std::uint32_t ERROR_INVALID_HANDLE = 6;
inline constexpr std::uint32_t ERROR_SERVICE_ALREADY_RUNNING = 1056;
inline constexpr std::uint32_t ERROR_SERVICE_DISABLED = 1058;
inline constexpr std::uint32_t ERROR_SERVICE_DOES_NOT_EXIST = 1060;
inline constexpr std::uint32_t ERROR_SERVICE_CANNOT_ACCEPT_CTRL = 1061;
inline constexpr std::uint32_t ERROR_SERVICE_NOT_ACTIVE = 1062;
inline constexpr std::uint32_t RPC_S_SERVER_UNAVAILABLE = 1722;

struct ServiceStatus {
  std::uint32_t serviceType = 0;
  std::uint32_t currentState = 0;
  std::uint32_t controlsAccepted = 0;
  std::uint32_t win32ExitCode = 0;
  std::uint32_t serviceSpecificExitCode = 0;
  std::uint32_t checkPoint = 0;
  std::uint32_t waitHint = 0;  // milliseconds until the next check point is due
};

bool IsPendingServiceState(std::uint32_t state);

class IServiceManager {
 public:
  virtual ~IServiceManager() = default;

  // An empty machine name is this computer.
  virtual ServiceHandle OpenSCManager(const std::string& machineName, std::uint32_t access) = 0;
  virtual ServiceHandle OpenService(ServiceHandle manager, const std::string& serviceName, std::uint32_t access) = 0;
  virtual bool QueryServiceStatus(ServiceHandle service, ServiceStatus& status) = 0;
  virtual bool StartService(ServiceHandle service) = 0;
  // status is filled in also when the service cannot take the control (for
  // example one that is not running), as far as the service is known.
  virtual bool ControlService(ServiceHandle service, std::uint32_t control, ServiceStatus& status) = 0;
  virtual bool CloseServiceHandle(ServiceHandle handle) = 0;

  // The code of the calling thread's last failed call.
  std::uint32_t LastError() const;

  // The clock and the sleep that waits for a service run on: the simulated
  // machine's services move on its own clock, so their waits take no real time.
  virtual std::uint64_t TickCount() = 0;
  virtual void Sleep(std::uint32_t milliseconds) = 0;

 protected:
  // Records code for LastError; returns the failure value of the call.
  static bool Fail(std::uint32_t code);
  static ServiceHandle FailHandle(std::uint32_t code);
};

// A system without these services (Linux): the manager of this computer
// opens, every service is absent, and time is real.
class AbsentServiceManager : public IServiceManager {
 public:
  ServiceHandle OpenSCManager(const std::string& machineName, std::uint32_t access) override;
  ServiceHandle OpenService(ServiceHandle manager, const std::string& serviceName, std::uint32_t access) override;
  bool QueryServiceStatus(ServiceHandle service, ServiceStatus& status) override;
  bool StartService(ServiceHandle service) override;
  bool ControlService(ServiceHandle service, std::uint32_t control, ServiceStatus& status) override;
  bool CloseServiceHandle(ServiceHandle handle) override;
  std::uint64_t TickCount() override;
  void Sleep(std::uint32_t milliseconds) override;

 private:
  bool IsOpenManager(ServiceHandle handle);

  std::mutex mutex_;
  std::set<ServiceHandle> managers_;
  ServiceHandle next_ = 1;
};

}  // namespace kestrune::platform
