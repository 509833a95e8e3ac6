#pragma once
// One named service of a computer's service manager: its state, and starting
// or stopping it with a wait until it gets there.
//
// Every operation opens the manager and the service afresh and closes both
// before it returns, errors included: the service first, then the manager.
// A manager or service that cannot be opened, and a failed state query, raise
// kestrune::EOSError with the system's code and text.
#include <cstdint>
#include <stdexcept>
#include <string>

namespace kestrune::platform {
class IServiceManager;
}

enum class TServiceState {
  ssStopped,
  ssStartPending,
  ssStopPending,
  ssRunning,
  ssContinuePending,
  ssPausePending,
  ssPaused,
};

class TServiceControl {
 public:
  // The longest Start or Stop waits for the service, on the manager's clock.
  static constexpr std::uint32_t kMaxWaitMs = 30000;

  // An empty machine name is this computer. The manager must outlive this object.
  TServiceControl(kestrune::platform::IServiceManager& services, std::string serviceName, std::string machineName);

  // The manager's state number (1 stopped ... 7 paused).
  std::uint32_t GetCurrentState();
  // GetCurrentState as a TServiceState; a number outside 1 to 7 raises
  // EServiceStateError instead of being read past the table.
  TServiceState GetStatus();
  // Asks the service to start and waits while it starts; true when it runs at the end.
  // A service that cannot be started (disabled, running already) gives false at once.
  bool Start();
  // Asks the service to stop and waits while it stops; true when it is stopped
  // at the end, so a service that was not running gives true.
  bool Stop();

  const std::string& ServiceName() const { return FServiceName; }
  const std::string& MachineName() const { return FMachineName; }

 private:
  struct Session;

  kestrune::platform::IServiceManager& FServices;
  std::string FMachineName;
  std::string FServiceName;
};

// A state number the service manager should never report.
class EServiceStateError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};
