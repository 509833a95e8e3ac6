// Runs the connection catalogue and sharing control on the real Linux
// platform, for the real-network tests and the benchmark to check from outside:
//   list                          the catalogue and each interface's GUID
//   enable SOURCE DEST [--hold]   by interface name, after switching all
//                                 sharing off as the window does; --hold then
//                                 prints "holding PID" and stays until killed
//   disable
//   serve                         reads such commands, one a line, as a
//                                 running window would get them
// "ok", or "fail" and the failing HRESULT, on the last line of each.
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <iostream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "platform/Platform.h"
#include "platform/linux/LinuxNetSysfs.h"
#include "sharing/ConnectionUnit.h"

using namespace kestrune::platform;

namespace {

int Run(TConnectionManager& catalogue, std::map<std::string, std::string>& guids, const std::vector<std::string>& args) {
  const std::string command = args.empty() ? std::string() : args[0];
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
  if (command == "enable" && args.size() >= 3) {
    catalogue.DisableAllSharing();
    const bool done = catalogue.EnableConnectionSharing(guids[args[1]], guids[args[2]]);
    if (done)
      std::printf("ok\n");
    else
      std::printf("fail %08X\n", static_cast<unsigned>(catalogue.LastSharingError()));
    if (args.size() >= 4 && args[3] == "--hold") {
      std::printf("holding %ld\n", static_cast<long>(::getpid()));
      std::fflush(stdout);
      for (;;) ::pause();
    }
    return done ? 0 : 1;
  }
  std::fprintf(stderr, "unknown command %s\n", command.c_str());
  std::printf("fail\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s list | enable SOURCE DEST [--hold] | disable | serve\n", argv[0]);
    return 2;
  }
  auto holder = CreatePlatform("linux");
  TConnectionManager catalogue(holder->Get());
  std::map<std::string, std::string> guids;
  for (const auto& i : linuxnet::SysfsNet().ReadAll()) guids[i.name] = i.guid;

  if (std::strcmp(argv[1], "serve") != 0) return Run(catalogue, guids, std::vector<std::string>(argv + 1, argv + argc));
  std::string line;
  while (std::getline(std::cin, line)) {
    std::istringstream words(line);
    std::vector<std::string> args;
    for (std::string w; words >> w;) args.push_back(w);
    if (args.empty()) continue;
    Run(catalogue, guids, args);
    std::fflush(stdout);
  }
  return 0;
}
