#pragma once
// The default routes of the kernel's main routing table, as /proc/net/route
// shows them to the namespace that reads it.
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace kestrune::platform::linuxnet {

struct DefaultRoute {
  std::string iface;
  std::string gateway;  // dotted; empty for a route straight out of the interface
  std::uint32_t metric = 0;
};

// In the file's order; routes that are down are left out.
std::vector<DefaultRoute> ParseDefaultRoutes(std::string_view text);
std::vector<DefaultRoute> ReadDefaultRoutes(const std::filesystem::path& procRoot = "/proc");

// The interface the kernel sends traffic without a better route to: the
// lowest metric wins, the first listed among equals. Empty when there is none.
std::string PreferredDefaultInterface(const std::vector<DefaultRoute>& routes);

}  // namespace kestrune::platform::linuxnet
