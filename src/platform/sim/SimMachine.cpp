/*
 * Builds the simulated computer by pointing the platform bundle at its own members, and fills it
 * with the demo's scenario on request.
 */
#include "platform/sim/SimMachine.h"

#include "platform/sim/SimNetworkScenario.h"

namespace kestrune::platform {

SimMachine::SimMachine() {
  // Lets CoCreateInstance refuse with CO_E_NOTINITIALIZED until the simulated COM runtime is
  // initialized.
  netSharing_.SetComRuntime(&com_);
  // The bundle holds pointers to these members, so it is valid only as long as this machine.
  platform_.internet = &internet_;
  platform_.system = &system_;
  platform_.registry = &registry_;
  platform_.ipHelper = &ipHelper_;
  platform_.netSharing = &netSharing_;
  platform_.com = &com_;
  platform_.services = &services_;
}

SimMachine::~SimMachine() = default;

void SimMachine::LoadDefaultScenario() {
  AddDefaultNetworkScenario(registry_, ipHelper_, netSharing_);
  SimService wirelessService;
  wirelessService.state = SERVICE_RUNNING;
  services_.AddService("wzcsvc", wirelessService);
  registry_.SetDWord(HKEY_LOCAL_MACHINE, JoinRegistryPath({kWirelessServiceInterfacesKey, kDefaultWirelessGuid}),
                     "ControlFlags", 0x00008005u);
  internet_.SetReachable(true);
}

}  // namespace kestrune::platform
