/*
 * Simulates the service control manager with a map of services keyed by lower-cased name and a map
 * of open handles numbered upward from 0x100. A service's status is never stored: StartService and
 * ControlService call Begin to record a script and the clock time it began, and StatusAt later
 * walks that script against the simulated clock, which only Sleep moves on. Handles refer to
 * services by key, so a service that AddService replaces is seen through handles already open, and
 * one that is removed leaves its handles open but failing. Each interface call takes the one mutex
 * and appends a text record of itself.
 */
#include "platform/sim/SimServiceManager.h"

#include <cstdio>
#include <utility>

namespace kestrune::platform {

namespace {

constexpr std::uint32_t kWin32ShareProcess = 0x20;

std::string Hex(std::uint32_t value) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "0x%X", value);
  return buf;
}

}  // namespace

SimServiceManager::SimServiceManager() = default;
SimServiceManager::~SimServiceManager() = default;

// Lower-cases only A to Z, so "Spooler" and "SPOOLER" share one key while other bytes are compared
// as they are.
std::string SimServiceManager::Key(const std::string& name) {
  std::string key = name;
  for (char& c : key)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return key;
}

// With no script the service's own state shows, with checkPoint and waitHint 0.
ServiceStatus SimServiceManager::StatusAt(const Entry& entry, std::uint64_t now) {
  ServiceStatus status;
  status.serviceType = kWin32ShareProcess;
  status.currentState = entry.service.state;
  std::uint64_t elapsed = now - entry.since;
  // Each step's holdMs is subtracted from the elapsed time until a step still holds it; the last
  // step holds forever. For steps START_PENDING (500 ms) then RUNNING, 300 ms after Begin shows
  // START_PENDING and 700 ms shows RUNNING. A step with holdMs 0 is skipped unless it is the last.
  for (std::size_t i = 0; i < entry.steps.size(); ++i) {
    const SimServiceStep& step = entry.steps[i];
    if (i + 1 == entry.steps.size() || elapsed < step.holdMs) {
      status.currentState = step.state;
      status.checkPoint = step.checkPoint;
      status.waitHint = step.waitHint;
      break;
    }
    elapsed -= step.holdMs;
  }
  return status;
}

void SimServiceManager::Begin(Entry& entry, const std::vector<SimServiceStep>& steps, std::uint32_t finalState) {
  // service.state becomes where the script ends, so once steps are replaced or empty the service
  // rests there.
  entry.service.state = steps.empty() ? finalState : steps.back().state;
  entry.steps = steps;
  entry.since = now_;
}

void SimServiceManager::Record(std::string call) { calls_.push_back(std::move(call)); }

std::string SimServiceManager::NameOf(ServiceHandle handle) const {
  const auto h = handles_.find(handle);
  if (h == handles_.end()) return "?";
  return h->second.manager ? "manager" : h->second.service;
}

// Every bit of right must be granted to the handle; a manager handle is refused like an unknown
// one.
std::uint32_t SimServiceManager::Check(ServiceHandle service, std::uint32_t right, Entry*& entry) {
  const auto h = handles_.find(service);
  if (h == handles_.end() || h->second.manager) return ERROR_INVALID_HANDLE;
  const auto s = services_.find(h->second.service);
  // The service was removed while a handle was open: it is marked for deletion.
  if (s == services_.end()) return ERROR_SERVICE_DOES_NOT_EXIST;
  if ((h->second.access & right) != right) return ERROR_ACCESS_DENIED;
  entry = &s->second;
  return 0;
}

ServiceHandle SimServiceManager::OpenSCManager(const std::string& machineName, std::uint32_t access) {
  std::lock_guard lock(mutex_);
  Record("OpenSCManager(" + machineName + "," + Hex(access) + ")");
  if (openManagerError_ != 0) return FailHandle(openManagerError_);
  // Only the local machine opens; any machine name fails as if the remote machine could not be
  // reached.
  if (!machineName.empty()) return FailHandle(RPC_S_SERVER_UNAVAILABLE);
  const ServiceHandle handle = nextHandle_++;
  handles_[handle] = Handle{true, {}, access};
  return handle;
}

ServiceHandle SimServiceManager::OpenService(ServiceHandle manager, const std::string& serviceName,
                                             std::uint32_t access) {
  std::lock_guard lock(mutex_);
  Record("OpenService(" + serviceName + "," + Hex(access) + ")");
  const auto m = handles_.find(manager);
  if (m == handles_.end() || !m->second.manager) return FailHandle(ERROR_INVALID_HANDLE);
  if ((m->second.access & SC_MANAGER_CONNECT) == 0) return FailHandle(ERROR_ACCESS_DENIED);
  // The handle keeps the lower-case key, so later records name the service in lower case while
  // this record keeps the caller's spelling.
  const auto s = services_.find(Key(serviceName));
  if (s == services_.end()) return FailHandle(ERROR_SERVICE_DOES_NOT_EXIST);
  // Any requested right that the service denies refuses the whole open, even when other rights are
  // allowed.
  if ((access & s->second.service.deniedAccess) != 0) return FailHandle(ERROR_ACCESS_DENIED);
  const ServiceHandle handle = nextHandle_++;
  handles_[handle] = Handle{false, s->first, access};
  return handle;
}

bool SimServiceManager::QueryServiceStatus(ServiceHandle service, ServiceStatus& status) {
  std::lock_guard lock(mutex_);
  Record("QueryServiceStatus(" + NameOf(service) + ")");
  Entry* entry = nullptr;
  if (const std::uint32_t error = Check(service, SERVICE_QUERY_STATUS, entry)) return Fail(error);
  if (entry->service.queryError != 0) return Fail(entry->service.queryError);
  status = StatusAt(*entry, now_);
  return true;
}

bool SimServiceManager::StartService(ServiceHandle service) {
  std::lock_guard lock(mutex_);
  Record("StartService(" + NameOf(service) + ")");
  Entry* entry = nullptr;
  if (const std::uint32_t error = Check(service, SERVICE_START, entry)) return Fail(error);
  // startError is checked before the state, so a failing service fails this way even while
  // running.
  if (entry->service.startError != 0) return Fail(entry->service.startError);
  // Only a service whose status is STOPPED right now on the clock starts; one still walking its
  // stop script is reported as running.
  if (StatusAt(*entry, now_).currentState != SERVICE_STOPPED) return Fail(ERROR_SERVICE_ALREADY_RUNNING);
  Begin(*entry, entry->service.startSteps, SERVICE_RUNNING);
  return true;
}

bool SimServiceManager::ControlService(ServiceHandle service, std::uint32_t control, ServiceStatus& status) {
  std::lock_guard lock(mutex_);
  Record("ControlService(" + NameOf(service) + "," + std::to_string(control) + ")");
  Entry* entry = nullptr;
  const std::uint32_t right = control == SERVICE_CONTROL_STOP ? SERVICE_STOP : 0xFFFFFFFFu;
  if (const std::uint32_t error = Check(service, right, entry)) return Fail(error);
  const ServiceStatus now = StatusAt(*entry, now_);
  // The caller gets the status from before the control even when the control fails.
  status = now;
  if (now.currentState == SERVICE_STOPPED) return Fail(ERROR_SERVICE_NOT_ACTIVE);
  if (IsPendingServiceState(now.currentState)) return Fail(ERROR_SERVICE_CANNOT_ACCEPT_CTRL);
  Begin(*entry, entry->service.stopSteps, SERVICE_STOPPED);
  // After a successful stop the status is the stop script's first step at time now.
  status = StatusAt(*entry, now_);
  return true;
}

bool SimServiceManager::CloseServiceHandle(ServiceHandle handle) {
  std::lock_guard lock(mutex_);
  // Recorded before the erase so the record can still name the handle; a second close of the same
  // handle fails.
  Record("CloseServiceHandle(" + NameOf(handle) + ")");
  if (handles_.erase(handle) == 0) return Fail(ERROR_INVALID_HANDLE);
  return true;
}

std::uint64_t SimServiceManager::TickCount() {
  std::lock_guard lock(mutex_);
  return now_;
}

void SimServiceManager::Sleep(std::uint32_t milliseconds) {
  // The callback is copied under the lock and run after it is released, so it may call back into
  // this object without deadlocking on the mutex.
  std::function<void(std::uint32_t)> onSleep;
  {
    std::lock_guard lock(mutex_);
    now_ += milliseconds;
    sleeps_.push_back(milliseconds);
    onSleep = onSleep_;
  }
  if (onSleep) onSleep(milliseconds);
}

void SimServiceManager::AddService(const std::string& name, SimService service) {
  std::lock_guard lock(mutex_);
  Entry entry;
  entry.service = std::move(service);
  // A new entry has no script, so its status is the given state from now on.
  entry.since = now_;
  services_[Key(name)] = std::move(entry);
}

bool SimServiceManager::RemoveService(const std::string& name) {
  std::lock_guard lock(mutex_);
  // Open handles to the service stay counted by OpenHandleCount; they fail until a service of that
  // name is added again.
  return services_.erase(Key(name)) != 0;
}

void SimServiceManager::FailOpenManager(std::uint32_t code) {
  std::lock_guard lock(mutex_);
  openManagerError_ = code;
}

ServiceStatus SimServiceManager::Status(const std::string& name) const {
  std::lock_guard lock(mutex_);
  const auto s = services_.find(Key(name));
  if (s == services_.end()) return {};
  return StatusAt(s->second, now_);
}

std::vector<std::string> SimServiceManager::Calls() const {
  std::lock_guard lock(mutex_);
  return calls_;
}

void SimServiceManager::ClearCalls() {
  std::lock_guard lock(mutex_);
  calls_.clear();
}

int SimServiceManager::OpenHandleCount() const {
  std::lock_guard lock(mutex_);
  return static_cast<int>(handles_.size());
}

std::vector<std::uint32_t> SimServiceManager::Sleeps() const {
  std::lock_guard lock(mutex_);
  return sleeps_;
}

void SimServiceManager::SetOnSleep(std::function<void(std::uint32_t)> onSleep) {
  std::lock_guard lock(mutex_);
  onSleep_ = std::move(onSleep);
}

}  // namespace kestrune::platform
