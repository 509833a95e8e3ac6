/*
 * Implements the error recording shared by every service manager, and a manager for a system that
 * has none of these services. Failure codes go to a thread-local slot, so LastError on one thread
 * never sees another thread's failure. AbsentServiceManager hands out manager handles from a
 * counter and tracks the open ones in a set under a mutex. It never hands out a service handle, so
 * every call on a service fails.
 */
#include "platform/ServiceManager.h"

#include <chrono>
#include <thread>

namespace kestrune::platform {

namespace {

// Starts at 0 on each thread. Only failures write it, so a success leaves the previous code in
// place.
thread_local std::uint32_t tLastError = 0;

}  // namespace

// The four transitional states (2, 3, 5 and 6) count as pending; stopped, running and paused do
// not.
bool IsPendingServiceState(std::uint32_t state) {
  return state == SERVICE_START_PENDING || state == SERVICE_STOP_PENDING || state == SERVICE_CONTINUE_PENDING ||
         state == SERVICE_PAUSE_PENDING;
}

std::uint32_t IServiceManager::LastError() const { return tLastError; }

bool IServiceManager::Fail(std::uint32_t code) {
  tLastError = code;
  return false;
}

ServiceHandle IServiceManager::FailHandle(std::uint32_t code) {
  tLastError = code;
  return 0;
}

bool AbsentServiceManager::IsOpenManager(ServiceHandle handle) {
  std::lock_guard lock(mutex_);
  return managers_.count(handle) != 0;
}

ServiceHandle AbsentServiceManager::OpenSCManager(const std::string& machineName, std::uint32_t) {
  // Any named machine fails as if its manager could not be reached (1722), and no handle number is
  // used up.
  if (!machineName.empty()) return FailHandle(RPC_S_SERVER_UNAVAILABLE);
  std::lock_guard lock(mutex_);
  // Handles count up from 1 and are never reused: opening twice gives 1 and 2, and after closing 1
  // the next open gives 3.
  const ServiceHandle handle = next_++;
  managers_.insert(handle);
  return handle;
}

ServiceHandle AbsentServiceManager::OpenService(ServiceHandle manager, const std::string&, std::uint32_t) {
  // The error tells the two cases apart: an open manager reports the service missing (1060), while
  // an unknown or closed handle reports a bad handle (6).
  return FailHandle(IsOpenManager(manager) ? ERROR_SERVICE_DOES_NOT_EXIST : ERROR_INVALID_HANDLE);
}

// No service handle is ever handed out, so every call on one is on a bad handle.
bool AbsentServiceManager::QueryServiceStatus(ServiceHandle, ServiceStatus&) { return Fail(ERROR_INVALID_HANDLE); }
bool AbsentServiceManager::StartService(ServiceHandle) { return Fail(ERROR_INVALID_HANDLE); }
bool AbsentServiceManager::ControlService(ServiceHandle, std::uint32_t, ServiceStatus&) {
  return Fail(ERROR_INVALID_HANDLE);
}

bool AbsentServiceManager::CloseServiceHandle(ServiceHandle handle) {
  std::lock_guard lock(mutex_);
  // Closing a handle that is not open, including a second close of the same handle, fails with 6.
  if (managers_.erase(handle) == 0) return Fail(ERROR_INVALID_HANDLE);
  return true;
}

std::uint64_t AbsentServiceManager::TickCount() {
  using namespace std::chrono;
  // The steady clock's epoch is unspecified, so only differences between two ticks are meaningful.
  return static_cast<std::uint64_t>(duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

void AbsentServiceManager::Sleep(std::uint32_t milliseconds) {
  std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
}

}  // namespace kestrune::platform
