// Runs the connection catalogue and sharing control on the real Linux
// platform, for the real-network tests to check from outside:
//   list                          the catalogue and each interface's GUID
//   enable SOURCE DEST [--hold]   by interface name; --hold then prints
//                                 "holding PID" and stays until killed
//   disable
// "ok", or "fail" and the failing HRESULT, on the last line.
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <string>

#include "platform/Platform.h"
#include "platform/linux/LinuxNetSysfs.h"
#include "sharing/ConnectionUnit.h"

using namespace kestrune::platform;

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s list | enable SOURCE DEST [--hold] | disable\n", argv[0]);
    return 2;
  }
  const std::string command = argv[1];
  auto holder = CreatePlatform("linux");
  TConnectionManager catalogue(holder->Get());
  std::map<std::string, std::string> guids;
  for (const auto& i : linuxnet::SysfsNet().ReadAll()) guids[i.name] = i.guid;

  if (command == "list") {
    catalogue.Refresh();
    for (const auto& [name, guid] : guids) std::printf("iface %s %s\n", name.c_str(), guid.c_str());
    for (int i = 0; i < catalogue.Connections().Count(); ++i) {
      const TConnection* c = catalogue.Connection(i);
      std::printf("conn %s %d %s\n", c->Guid.c_str(), static_cast<int>(c->Status), c->Name.c_str());
    }
    std::printf("ok\n");
    return 0;
  }
  if (command == "disable") {
    const bool done = catalogue.DisableAllSharing();
    std::printf(done ? "ok\n" : "fail\n");
    return done ? 0 : 1;
  }
  if (command == "enable" && argc >= 4) {
    catalogue.DisableAllSharing();
    const bool done = catalogue.EnableConnectionSharing(guids[argv[2]], guids[argv[3]]);
    if (done)
      std::printf("ok\n");
    else
      std::printf("fail %08X\n", static_cast<unsigned>(catalogue.LastSharingError()));
    if (argc >= 5 && std::strcmp(argv[4], "--hold") == 0) {
      std::printf("holding %ld\n", static_cast<long>(::getpid()));
      std::fflush(stdout);
      for (;;) ::pause();
    }
    return done ? 0 : 1;
  }
  std::fprintf(stderr, "unknown command %s\n", command.c_str());
  return 2;
}
