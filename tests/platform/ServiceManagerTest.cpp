/*
 * Exercises the simulated service manager, whose services step through scripted states on a
 * simulated clock advanced only by Sleep. It also checks the rights each handle carries, the
 * errors left in LastError, and the absent manager used on Linux. A manager handle from
 * OpenSCManager must come first, and service handles are opened through it. Every call's failure
 * is read back through LastError. The default laptop scenario is checked to run the wireless
 * service with its registry flags.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/ServiceManager.h"
#include "platform/sim/SimMachine.h"
#include "platform/sim/SimNetworkScenario.h"
#include "platform/sim/SimServiceManager.h"

using namespace kestrune::platform;

namespace {

// Only the state, check point and wait hint are compared, so a whole status reads as one value in
// EXPECT_EQ.
struct Seen {
  std::uint32_t state, checkPoint, waitHint;
  bool operator==(const Seen&) const = default;
};

// Each query must itself succeed; a failure is reported here, and the fields are returned as read.
Seen Query(IServiceManager& m, ServiceHandle service) {
  ServiceStatus s;
  EXPECT_TRUE(m.QueryServiceStatus(service, s));
  return {s.currentState, s.checkPoint, s.waitHint};
}

}  // namespace

// A start walks the service through its script on the machine's clock; a
// script may end elsewhere than running, and the stop script is its own.
TEST(SimServices, ScriptsFollowTheSimulatedClock) {
  SimServiceManager m;
  SimService svc;
  // Each step gives a state, a check point, a wait hint and how long the step lasts on the clock.
  // Here two 300-tick pending steps run and the start ends in stopped, so a start can fail without
  // StartService failing.
  svc.startSteps = {{SERVICE_START_PENDING, 1, 400, 300}, {SERVICE_START_PENDING, 2, 400, 300}, {SERVICE_STOPPED}};
  svc.stopSteps = {{SERVICE_STOP_PENDING, 1, 200, 200}, {SERVICE_STOPPED}};
  m.AddService("Falls", svc);

  const ServiceHandle manager = m.OpenSCManager("", SC_MANAGER_CONNECT);
  ASSERT_NE(manager, 0u);
  // Service names match whatever their case, and the handle carries start, query and stop rights.
  const ServiceHandle service = m.OpenService(manager, "FALLS", SERVICE_START | SERVICE_QUERY_STATUS | SERVICE_STOP);
  ASSERT_NE(service, 0u);
  EXPECT_EQ(Query(m, service), (Seen{SERVICE_STOPPED, 0, 0}));
  ASSERT_TRUE(m.StartService(service));
  EXPECT_EQ(Query(m, service), (Seen{SERVICE_START_PENDING, 1, 400}));
  EXPECT_FALSE(m.StartService(service));
  EXPECT_EQ(m.LastError(), ERROR_SERVICE_ALREADY_RUNNING);
  // The step ends only at tick 300: after 299 ticks the first step still shows, and one more tick
  // moves to check point 2. Another 300 ticks reach the final stopped step, and 299 + 1 + 300
  // makes the clock read 600.
  m.Sleep(299);
  EXPECT_EQ(Query(m, service), (Seen{SERVICE_START_PENDING, 1, 400}));
  m.Sleep(1);
  EXPECT_EQ(Query(m, service), (Seen{SERVICE_START_PENDING, 2, 400}));
  m.Sleep(300);
  EXPECT_EQ(Query(m, service), (Seen{SERVICE_STOPPED, 0, 0}));
  EXPECT_EQ(m.TickCount(), 600u);

  // Stopping a stopped service fails, but says how the service stands.
  ServiceStatus status;
  EXPECT_FALSE(m.ControlService(service, SERVICE_CONTROL_STOP, status));
  EXPECT_EQ(m.LastError(), ERROR_SERVICE_NOT_ACTIVE);
  EXPECT_EQ(status.currentState, SERVICE_STOPPED);

  SimService running;
  running.state = SERVICE_RUNNING;
  running.stopSteps = svc.stopSteps;
  // Adding "falls" in another case replaces the service that the open handle already points at.
  // The same handle now stops a running service, pending for 200 ticks.
  m.AddService("falls", running);
  ASSERT_TRUE(m.ControlService(service, SERVICE_CONTROL_STOP, status));
  EXPECT_EQ(status.currentState, SERVICE_STOP_PENDING);
  m.Sleep(200);
  EXPECT_EQ(m.State("falls"), SERVICE_STOPPED);

  EXPECT_TRUE(m.CloseServiceHandle(service));
  EXPECT_TRUE(m.CloseServiceHandle(manager));
  // A handle closes once; the second close fails as an invalid handle. The manager then counts no
  // open handles and lists each Sleep in order.
  EXPECT_FALSE(m.CloseServiceHandle(manager));
  EXPECT_EQ(m.LastError(), ERROR_INVALID_HANDLE);
  EXPECT_EQ(m.OpenHandleCount(), 0);
  EXPECT_EQ(m.Sleeps(), (std::vector<std::uint32_t>{299, 1, 300, 200}));
}

// Each call needs its right on the handle it is given, as the system checks.
TEST(SimServices, RightsAreChecked) {
  SimServiceManager m;
  SimService svc;
  // Opening with any denied right fails as a whole, even alongside a right that is allowed.
  svc.deniedAccess = SERVICE_START | SERVICE_STOP;
  m.AddService("svc", svc);
  const ServiceHandle noConnect = m.OpenSCManager("", 0);
  EXPECT_EQ(m.OpenService(noConnect, "svc", SERVICE_QUERY_STATUS), 0u);
  EXPECT_EQ(m.LastError(), ERROR_ACCESS_DENIED);
  const ServiceHandle manager = m.OpenSCManager("", SC_MANAGER_CONNECT);
  EXPECT_EQ(m.OpenService(manager, "svc", SERVICE_START | SERVICE_QUERY_STATUS), 0u);
  EXPECT_EQ(m.LastError(), ERROR_ACCESS_DENIED);
  EXPECT_EQ(m.OpenService(manager, "other", SERVICE_QUERY_STATUS), 0u);
  EXPECT_EQ(m.LastError(), ERROR_SERVICE_DOES_NOT_EXIST);
  const ServiceHandle queryOnly = m.OpenService(manager, "svc", SERVICE_QUERY_STATUS);
  ASSERT_NE(queryOnly, 0u);
  EXPECT_FALSE(m.StartService(queryOnly));
  EXPECT_EQ(m.LastError(), ERROR_ACCESS_DENIED);
  // A manager handle is not a service handle, so starting it fails as an invalid handle rather
  // than as denied access.
  EXPECT_FALSE(m.StartService(manager));
  EXPECT_EQ(m.LastError(), ERROR_INVALID_HANDLE);
  // Any machine name other than the empty one is unreachable for the simulation.
  EXPECT_EQ(m.OpenSCManager("far-away", SC_MANAGER_CONNECT), 0u);
  EXPECT_EQ(m.LastError(), RPC_S_SERVER_UNAVAILABLE);
}

// Linux has no such services: the manager opens, the service is absent.
TEST(AbsentServices, EveryServiceIsAbsent) {
  AbsentServiceManager m;
  // The absent manager still hands out and closes a manager handle, so callers reach the
  // service-does-not-exist error as they would on the system.
  const ServiceHandle manager = m.OpenSCManager("", SC_MANAGER_CONNECT);
  ASSERT_NE(manager, 0u);
  EXPECT_EQ(m.OpenService(manager, "wzcsvc", SERVICE_QUERY_STATUS), 0u);
  EXPECT_EQ(m.LastError(), ERROR_SERVICE_DOES_NOT_EXIST);
  EXPECT_TRUE(m.CloseServiceHandle(manager));
  EXPECT_FALSE(m.CloseServiceHandle(manager));
  EXPECT_EQ(m.OpenSCManager("far-away", SC_MANAGER_CONNECT), 0u);
  EXPECT_EQ(m.LastError(), RPC_S_SERVER_UNAVAILABLE);
}

// The demo's laptop: the service runs and is in charge of the Wi-Fi adapter.
TEST(SimServices, DefaultLaptopHasTheWirelessServiceInCharge) {
  SimMachine machine;
  machine.LoadDefaultScenario();
  ASSERT_EQ(machine.Get().services, &machine.Services());
  EXPECT_EQ(machine.Services().State("wzcsvc"), SERVICE_RUNNING);
  const auto flags = machine.Registry().GetValue(
      HKEY_LOCAL_MACHINE, JoinRegistryPath({kWirelessServiceInterfacesKey, kDefaultWirelessGuid}), "ControlFlags");
  EXPECT_EQ(flags.type, RegistryDataType::DWord);
  // The bit tested in ControlFlags is set in the default scenario, stored as a DWord.
  EXPECT_NE(flags.number & 0x8000u, 0u);
}
