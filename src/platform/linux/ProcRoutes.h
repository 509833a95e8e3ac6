#pragma once
// The default routes of the kernel's main routing table, and the UDP ports
// bound, as /proc/net shows them to the namespace that reads it.
#include <cstdint>
#include <filesystem>
#include <optional>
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

// Whether a UDP socket of this namespace is bound to port on any address
// (/proc/net/udp's text); nullopt where the table cannot be read.
bool UdpPortBound(std::string_view text, std::uint16_t port);
std::optional<bool> ReadUdpPortBound(std::uint16_t port, const std::filesystem::path& procRoot = "/proc");

}  // namespace kestrune::platform::linuxnet
