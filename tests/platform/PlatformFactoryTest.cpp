/*
 * Checks the factory that picks a platform bundle by an explicit name, then the KESTRUNE_PLATFORM
 * variable, then Linux. It also checks that each bundle fills all its service pointers. The Linux
 * bundle is given fake sysfs, proc and autostart roots, and its registry keys, adapter list,
 * connected state, start entries and sharing are checked against them. It is then checked for the
 * services it lacks. The simulated bundle's default scenario is checked, as are an empty
 * SimMachine and DirectoryOf.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>

#include "fixtures/FakeSysfs.h"
#include "fixtures/ScopedEnv.h"
#include "fixtures/TempDir.h"
#include "platform/Internet.h"
#include "platform/IpHelper.h"
#include "platform/NetSharing.h"
#include "platform/Platform.h"
#include "platform/Registry.h"
#include "platform/ServiceManager.h"
#include "platform/SystemInfo.h"
#include "platform/linux/LinuxNetSysfs.h"
#include "platform/sim/SimMachine.h"

using namespace kestrune::platform;

namespace {

// A bundle is complete only when all seven of its interface pointers are set.
void ExpectComplete(const Platform& p) {
  EXPECT_NE(p.internet, nullptr);
  EXPECT_NE(p.system, nullptr);
  EXPECT_NE(p.registry, nullptr);
  EXPECT_NE(p.ipHelper, nullptr);
  EXPECT_NE(p.netSharing, nullptr);
  EXPECT_NE(p.com, nullptr);
  EXPECT_NE(p.services, nullptr);
}

}  // namespace

// ScopedEnv sets or, with nullptr, unsets the variable only for its block, so each block sees one
// environment.
TEST(PlatformFactory, ChoosesByNameThenEnvironmentThenLinux) {
  {
    ScopedEnv env("KESTRUNE_PLATFORM", "sim");
    EXPECT_EQ(CreatePlatform()->Name(), "sim");
    // Even with the variable naming sim, an explicit name chooses the bundle.
    EXPECT_EQ(CreatePlatform("linux")->Name(), "linux");  // an explicit name wins
  }
  {
    ScopedEnv env("KESTRUNE_PLATFORM", nullptr);
    EXPECT_EQ(CreatePlatform()->Name(), "linux");
  }
  {
    ScopedEnv env("KESTRUNE_PLATFORM", "windows");
    // A name the factory does not know throws rather than falling back to Linux.
    EXPECT_THROW(CreatePlatform(), std::invalid_argument);
  }
}

TEST(PlatformFactory, BundlesAreComplete) {
  ExpectComplete(CreatePlatform("sim")->Get());
  ExpectComplete(CreatePlatform("linux")->Get());
}

// The Linux bundle reads the machine through the trees it is given: its
// registry and adapter list name the same interfaces with the same GUIDs, its
// connected state follows the routing table, its start entries go to the
// folder it was given, and with nobody at the system bus it has no sharing.
TEST(PlatformFactory, TheLinuxBundleReadsOneMachineThroughAllItsParts) {
  // One PCI Ethernet interface, one USB wireless interface on a child device, and a loopback
  // interface that the GUID list below leaves out by name.
  FakeSysfs sys;
  sys.AddDevice("pci0000:00/0000:00:19.0", "pci", {{"vendor", "0x8086"}, {"device", "0x100e"}});
  sys.AddInterface({.name = "kst-eth0", .ifindex = 2, .address = "00:0c:29:4a:7b:1e", .device = "pci0000:00/0000:00:19.0"});
  sys.AddDevice("usb1/1-1", "usb", {{"idVendor", "0bda"}, {"idProduct", "8176"}});
  sys.AddDevice("usb1/1-1/1-1:1.0", "usb");
  sys.AddInterface({.name = "kst-wlan0", .ifindex = 3, .address = "00:e0:4c:81:76:01", .wireless = true,
                    .device = "usb1/1-1/1-1:1.0"});
  sys.AddInterface({.name = "lo", .ifindex = 1, .type = 772, .address = "00:00:00:00:00:00", .flags = 0x9});
  std::vector<std::string> guids;
  // The expected GUIDs come from the same sysfs reader the bundle uses, so the registry and the
  // adapter list are compared against it rather than against fixed strings.
  for (const auto& i : linuxnet::SysfsNet(sys.Root()).ReadAll())
    if (i.name != "lo") guids.push_back(i.guid);
  std::sort(guids.begin(), guids.end());
  ASSERT_EQ(guids.size(), 2u);

  TempDir proc("kestrune-proc"), autostart("kestrune-autostart");
  std::filesystem::create_directories(proc.Path() / "net");
  const std::string header = "Iface\tDestination\tGateway\tFlags\tRefCnt\tUse\tMetric\tMask\tMTU\tWindow\tIRTT\n";
  // One route on kst-eth0 makes the machine connected. Rewriting the file with only the header,
  // further down, must turn the state to disconnected, so the route file is read again at each
  // query.
  FakeSysfs::Write(proc.Path() / "net" / "route", header + "kst-eth0\t00000000\t0101A8C0\t0003\t0\t0\t100\t00000000\t0\t0\t0");
  FakeSysfs::Write(proc.Path() / "net" / "ipv6_route", "");
  // The system bus address points at a socket that does not exist, so the sharing class finds
  // nobody to talk to.
  ScopedEnv bus("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=" + (proc.Path() / "no-bus").string());

  // The three roots are sysfs, proc and the autostart folder, in that order.
  auto holder = CreateLinuxPlatform({sys.Root().string(), proc.Path().string(), autostart.Path().string()});
  const Platform& p = holder->Get();
  ExpectComplete(p);

  auto classKey = p.registry->OpenKey(HKEY_LOCAL_MACHINE, kNetworkClassKey, RegistryAccess::Read, false);
  ASSERT_TRUE(classKey);
  auto keys = classKey->GetKeyNames();
  std::sort(keys.begin(), keys.end());
  EXPECT_EQ(keys, guids);

  std::vector<IpAdapterInfo> adapters;
  // The size is passed by reference as the room given for the adapter list.
  std::uint32_t size = 64 * 1024;
  ASSERT_EQ(p.ipHelper->GetAdaptersInfo(&adapters, size), NO_ERROR);
  std::vector<std::string> named;
  for (const auto& a : adapters) named.push_back(a.AdapterName);
  std::sort(named.begin(), named.end());
  EXPECT_EQ(named, guids);

  std::uint32_t state = 0;
  ASSERT_TRUE(p.internet->QueryConnectedState(state));
  EXPECT_EQ(state, INTERNET_STATE_CONNECTED);
  FakeSysfs::Write(proc.Path() / "net" / "route", header);
  ASSERT_TRUE(p.internet->QueryConnectedState(state));
  EXPECT_EQ(state, INTERNET_STATE_DISCONNECTED);

  auto run = p.registry->OpenKey(HKEY_LOCAL_MACHINE, kRunKey, RegistryAccess::Full, false);
  ASSERT_TRUE(run);
  run->WriteString("KESTRUNE", "/opt/kestrune/kestrune");
  // A value written under the Run key comes out as a .desktop entry named after the value, in the
  // autostart folder given to the bundle.
  EXPECT_TRUE(std::filesystem::exists(autostart.Path() / "KESTRUNE.desktop"));

  std::shared_ptr<IUnknown> sharing;
  // Without a bus the sharing manager class reads as not registered and no object is handed back.
  EXPECT_EQ(p.netSharing->CoCreateInstance(CLSID_NetSharingManager, sharing), REGDB_E_CLASSNOTREG);
  EXPECT_EQ(sharing, nullptr);
}

TEST(PlatformFactory, TheLinuxRegistryHoldsTheNetworkKeys) {
  auto holder = CreatePlatform("linux");
  auto key = holder->Get().registry->OpenKey(HKEY_LOCAL_MACHINE, kNetworkClassKey, RegistryAccess::Read, false);
  ASSERT_TRUE(key);
  // This runs on the real machine, so only the form of each subkey name, a GUID, is checked and
  // not how many there are.
  for (const auto& guid : key->GetKeyNames()) EXPECT_TRUE(StringToGuid(guid)) << guid;
  EXPECT_FALSE(holder->Get().registry->OpenKey(HKEY_LOCAL_MACHINE, "SYSTEM\\Elsewhere", RegistryAccess::Read, false));
  // Linux has no wireless configuration service, nor its settings.
  EXPECT_FALSE(holder->Get().registry->OpenKey(HKEY_LOCAL_MACHINE, kWirelessServiceInterfacesKey, RegistryAccess::Full,
                                               false));
  auto& services = *holder->Get().services;
  const ServiceHandle manager = services.OpenSCManager("", SC_MANAGER_CONNECT);
  ASSERT_NE(manager, 0u);
  // The manager opens, but the wireless service is absent, and LastError says so.
  EXPECT_EQ(services.OpenService(manager, "wzcsvc", SERVICE_QUERY_STATUS), 0u);
  EXPECT_EQ(services.LastError(), ERROR_SERVICE_DOES_NOT_EXIST);
  EXPECT_TRUE(services.CloseServiceHandle(manager));
}

TEST(PlatformFactory, DefaultScenarioIsTheDemoLaptop) {
  auto holder = CreatePlatform("sim");
  const Platform& p = holder->Get();

  std::vector<IpAdapterInfo> adapters;
  std::uint32_t size = 64 * 1024;
  ASSERT_EQ(p.ipHelper->GetAdaptersInfo(&adapters, size), NO_ERROR);
  ASSERT_EQ(adapters.size(), 2u);

  std::uint32_t state = 0;
  ASSERT_TRUE(p.internet->QueryConnectedState(state));
  EXPECT_EQ(state & INTERNET_STATE_DISCONNECTED, 0u);
  // The simulated check succeeds even for a host under .invalid, which no real resolver answers.
  EXPECT_TRUE(p.internet->CheckConnection("http://probe.invalid", FLAG_ICC_FORCE_CONNECTION));
  // The simulated program's files are where the real program's are: beside the executable.
  EXPECT_EQ(p.system->ExecutablePath(), RunningExecutablePath());
}

TEST(PlatformFactory, EmptyMachineHasNoAdapter) {
  SimMachine machine;
  std::vector<IpAdapterInfo> adapters;
  std::uint32_t size = 5120;
  // With no scenario loaded the machine has no adapters, and the call reports no data rather than
  // a buffer error.
  EXPECT_EQ(machine.Get().ipHelper->GetAdaptersInfo(&adapters, size), ERROR_NO_DATA);
}

TEST(SystemInfo, DirectoryOfKeepsTrailingSeparator) {
  // The result keeps its trailing slash, and a bare file name yields the current directory as
  // "./".
  EXPECT_EQ(DirectoryOf("/opt/kestrune/kestrune"), "/opt/kestrune/");
  EXPECT_EQ(DirectoryOf("/kestrune"), "/");
  EXPECT_EQ(DirectoryOf("kestrune"), "./");
}
