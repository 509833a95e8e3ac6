/*
 * Drives TServiceControl against SimServiceManager, a simulated service manager. The simulated
 * manager logs every call as text, counts open handles and records each sleep on a simulated clock
 * instead of really waiting. A test registers SimService values with set states, start or stop
 * step sequences, or one failure field set. It then runs a control operation and checks the
 * returned value, any EOSError code, the exact call log and that no handle is left open. The
 * helpers below build those services and the setup functions stored in the table-driven cases.
 */
#include <gtest/gtest.h>

#include <functional>
#include <numeric>
#include <string>
#include <vector>

#include "core/Errors.h"
#include "platform/sim/SimServiceManager.h"
#include "support/ServiceControl.h"

using namespace kestrune::platform;

namespace {

using Calls = std::vector<std::string>;

// Sums every sleep the control asked the simulated clock for. The 0u seed makes std::accumulate
// add in unsigned int.
std::uint32_t TotalSleep(const SimServiceManager& m) {
  const auto sleeps = m.Sleeps();
  return std::accumulate(sleeps.begin(), sleeps.end(), 0u);
}

// Only the state is set; every other field keeps its default.
SimService InState(std::uint32_t state) {
  SimService s;
  s.state = state;
  return s;
}

// A stopped service with one of its failures set to code.
SimService Failing(std::uint32_t SimService::*failure, std::uint32_t code) {
  // The pointer to member picks which failure field gets the code. For example,
  // &SimService::queryError with ERROR_ACCESS_DENIED makes only the status query fail.
  SimService s;
  s.*failure = code;
  return s;
}

// Captures the service by value, so a case table can hold the setup and apply it to a fresh
// manager. The service is registered as "wzcsvc", the name the handle test opens.
std::function<void(SimServiceManager&)> With(SimService service) {
  return [service](SimServiceManager& m) { m.AddService("wzcsvc", service); };
}

}  // namespace

TEST(ServiceControl, StatusFollowsTheManagersSevenStates) {
  const TServiceState expected[] = {TServiceState::ssStopped,      TServiceState::ssStartPending,
                                    TServiceState::ssStopPending,  TServiceState::ssRunning,
                                    TServiceState::ssContinuePending, TServiceState::ssPausePending,
                                    TServiceState::ssPaused};
  SimServiceManager m;
  TServiceControl control(m, "svc", "");
  // Each pass adds the service with a one-step start, so Start leaves it in that state.
  // expected[state - 1] then gives its mapping; for example, state 4 maps to ssRunning.
  for (std::uint32_t state = 1; state <= 7; ++state) {
    SimService s;
    s.startSteps = {{state}};  // a start that settles in that state
    m.AddService("svc", s);
    control.Start();
    EXPECT_EQ(control.GetCurrentState(), state);
    EXPECT_EQ(control.GetStatus(), expected[state - 1]) << state;
  }
  // The values 0 and 8 sit just outside 1..7, so GetStatus has to throw EServiceStateError instead
  // of mapping them.
  for (const std::uint32_t bad : {0u, 8u}) {
    SimService s;
    s.startSteps = {{bad}};
    m.AddService("svc", s);
    control.Start();
    EXPECT_THROW(control.GetStatus(), EServiceStateError) << bad;
  }
}

// Every way through an operation, raising ones included, closes what it
// opened: the service first, then the manager.
TEST(ServiceControl, HandlesAreClosedServiceFirstOnEveryPath) {
  // The expected calls are the full log in order. The access masks are the usual Windows ones: 0x4
  // is query status, Start adds 0x10 (giving 0x14) and Stop adds 0x20 (giving 0x24). A handle that
  // never opened, such as a refused manager, is never closed.
  struct Case {
    const char* name;
    std::function<void(SimServiceManager&)> setUp;
    std::function<bool(TServiceControl&)> run;
    std::uint32_t raised;  // 0: no OS error
    bool result;
    Calls calls;
  } cases[] = {
      {"state", With(InState(SERVICE_RUNNING)),
       [](auto& c) { return c.GetCurrentState() == SERVICE_RUNNING; }, 0, true,
       {"OpenSCManager(,0x1)", "OpenService(wzcsvc,0x4)", "QueryServiceStatus(wzcsvc)", "CloseServiceHandle(wzcsvc)",
        "CloseServiceHandle(manager)"}},
      {"manager refused", [](auto& m) { m.FailOpenManager(ERROR_ACCESS_DENIED); },
       [](auto& c) { return c.GetCurrentState() != 0; }, ERROR_ACCESS_DENIED, false, {"OpenSCManager(,0x1)"}},
      {"service absent", [](auto&) {}, [](auto& c) { return c.GetStatus() == TServiceState::ssRunning; },
       ERROR_SERVICE_DOES_NOT_EXIST, false,
       {"OpenSCManager(,0x1)", "OpenService(wzcsvc,0x4)", "CloseServiceHandle(manager)"}},
      {"query fails", With(Failing(&SimService::queryError, ERROR_ACCESS_DENIED)),
       [](auto& c) { return c.GetCurrentState() != 0; }, ERROR_ACCESS_DENIED, false,
       {"OpenSCManager(,0x1)", "OpenService(wzcsvc,0x4)", "QueryServiceStatus(wzcsvc)", "CloseServiceHandle(wzcsvc)",
        "CloseServiceHandle(manager)"}},
      {"start without the right", With(Failing(&SimService::deniedAccess, SERVICE_START)),
       [](auto& c) { return c.Start(); }, ERROR_ACCESS_DENIED, false,
       {"OpenSCManager(,0x1)", "OpenService(wzcsvc,0x14)", "CloseServiceHandle(manager)"}},
      {"start of a disabled service", With(Failing(&SimService::startError, ERROR_SERVICE_DISABLED)),
       [](auto& c) { return c.Start(); }, 0, false,
       {"OpenSCManager(,0x1)", "OpenService(wzcsvc,0x14)", "StartService(wzcsvc)", "CloseServiceHandle(wzcsvc)",
        "CloseServiceHandle(manager)"}},
      {"start, then the query fails", With(Failing(&SimService::queryError, ERROR_ACCESS_DENIED)),
       [](auto& c) { return c.Start(); }, ERROR_ACCESS_DENIED, false,
       {"OpenSCManager(,0x1)", "OpenService(wzcsvc,0x14)", "StartService(wzcsvc)", "QueryServiceStatus(wzcsvc)",
        "CloseServiceHandle(wzcsvc)", "CloseServiceHandle(manager)"}},
      {"stop of a stopped service", With(InState(SERVICE_STOPPED)),
       [](auto& c) { return c.Stop(); }, 0, true,
       {"OpenSCManager(,0x1)", "OpenService(wzcsvc,0x24)", "ControlService(wzcsvc,1)", "CloseServiceHandle(wzcsvc)",
        "CloseServiceHandle(manager)"}},
      {"stop of a running service", With(InState(SERVICE_RUNNING)),
       [](auto& c) { return c.Stop(); }, 0, true,
       {"OpenSCManager(,0x1)", "OpenService(wzcsvc,0x24)", "ControlService(wzcsvc,1)", "QueryServiceStatus(wzcsvc)",
        "CloseServiceHandle(wzcsvc)", "CloseServiceHandle(manager)"}},
  };
  // Each case gets a fresh manager, so call logs and handle counts never carry over. result stays
  // false when run throws, which is why every raising case expects false.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SimServiceManager m;
    c.setUp(m);
    TServiceControl control(m, "wzcsvc", "");
    std::uint32_t raised = 0;
    bool result = false;
    try {
      result = c.run(control);
    } catch (const kestrune::EOSError& e) {
      raised = e.ErrorCode();
    }
    EXPECT_EQ(raised, c.raised);
    EXPECT_EQ(result, c.result);
    EXPECT_EQ(m.Calls(), c.calls);
    // Zero open handles shows that every handle was closed, on the raising paths too.
    EXPECT_EQ(m.OpenHandleCount(), 0);
  }
}

// No service is added, so opening "wzcsvc" fails. The message joins code 1060 with the system's
// text for it.
TEST(ServiceControl, TheOsErrorCarriesTheSystemsCodeAndText) {
  SimServiceManager m;
  TServiceControl control(m, "wzcsvc", "");
  try {
    control.GetCurrentState();
    FAIL() << "no error";
  } catch (const kestrune::EOSError& e) {
    EXPECT_STREQ(e.what(), "System Error.  Code: 1060.\r\nThe specified service does not exist as an installed service");
  }
}

// The waits of Start and Stop, on the simulated clock: they sleep for the
// service's wait hints and end when it gets there, when its check point goes
// back, when it settles elsewhere, and after 30 s at most.
TEST(ServiceControl, WaitsEndWhereTheServiceGetsOrAfterThirtySeconds) {
  // kHour is an hour in milliseconds, far above kMaxWaitMs, so the wait must be capped. Worked
  // case: "starts in three check points" sleeps for hints of 1000 then 500, for a total of 1500.
  // With a zero hint, the control sleeps 100 ms per poll instead.
  constexpr std::uint32_t kHour = 3600000;
  struct Case {
    const char* name;
    bool stop;
    SimService service;
    bool result;
    std::uint32_t finalState;
    std::vector<std::uint32_t> sleeps;  // empty: only the total counts
    std::uint32_t total;
  } cases[] = {
      {"starts in three check points", false,
       {SERVICE_STOPPED,
        {{SERVICE_START_PENDING, 1, 1000, 1000}, {SERVICE_START_PENDING, 2, 500, 500}, {SERVICE_RUNNING}}},
       true, SERVICE_RUNNING, {1000, 500}, 1500},
      {"stops again while starting", false,
       {SERVICE_STOPPED, {{SERVICE_START_PENDING, 0, 1000, 1000}, {SERVICE_STOPPED}}},
       false, SERVICE_STOPPED, {1000}, 1000},
      {"check point goes back", false,
       {SERVICE_STOPPED, {{SERVICE_START_PENDING, 5, 700, 700}, {SERVICE_START_PENDING, 1, 700}}},
       false, SERVICE_START_PENDING, {700}, 700},
      {"pending for ever", false, {SERVICE_STOPPED, {{SERVICE_START_PENDING, 1, 1000}}}, false, SERVICE_START_PENDING,
       {}, TServiceControl::kMaxWaitMs},
      {"an hour's wait hint", false, {SERVICE_STOPPED, {{SERVICE_START_PENDING, 1, kHour}}}, false,
       SERVICE_START_PENDING, {TServiceControl::kMaxWaitMs}, TServiceControl::kMaxWaitMs},
      {"no wait hint", false,
       {SERVICE_STOPPED, {{SERVICE_START_PENDING, 1, 0, 150}, {SERVICE_RUNNING}}}, true, SERVICE_RUNNING,
       {100, 100}, 200},
      {"stops in two check points", true,
       {SERVICE_RUNNING, {}, {{SERVICE_STOP_PENDING, 1, 300, 300}, {SERVICE_STOP_PENDING, 2, 300, 300}, {SERVICE_STOPPED}}},
       true, SERVICE_STOPPED, {300, 300}, 600},
      {"starts again while stopping", true,
       {SERVICE_RUNNING, {}, {{SERVICE_STOP_PENDING, 0, 400, 400}, {SERVICE_RUNNING}}}, false, SERVICE_RUNNING,
       {400}, 400},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SimServiceManager m;
    m.AddService("svc", c.service);
    TServiceControl control(m, "svc", "");
    // Start or Stop returns true only when the service settles in the target state. finalState is
    // then read back from the simulated manager.
    EXPECT_EQ(c.stop ? control.Stop() : control.Start(), c.result);
    EXPECT_EQ(m.State("svc"), c.finalState);
    // For "pending for ever", the individual sleeps are left unchecked; only their sum, capped at
    // kMaxWaitMs, is compared.
    if (!c.sleeps.empty()) {
      EXPECT_EQ(m.Sleeps(), c.sleeps);
    }
    EXPECT_EQ(TotalSleep(m), c.total);
    EXPECT_EQ(m.OpenHandleCount(), 0);
  }
}

// The service exists only on the local simulated manager, so opening the manager on "far-away"
// fails with RPC_S_SERVER_UNAVAILABLE. The first logged call shows the machine name passed
// through.
TEST(ServiceControl, OtherComputersAreAskedByName) {
  SimServiceManager m;
  m.AddService("svc", InState(SERVICE_RUNNING));
  TServiceControl remote(m, "svc", "far-away");
  try {
    remote.GetCurrentState();
    FAIL() << "no error";
  } catch (const kestrune::EOSError& e) {
    EXPECT_EQ(e.ErrorCode(), RPC_S_SERVER_UNAVAILABLE);
  }
  EXPECT_EQ(m.Calls().front(), "OpenSCManager(far-away,0x1)");
}
