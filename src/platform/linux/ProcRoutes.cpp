/*
 * Parses the kernel's /proc/net/route and /proc/net/udp text into default routes and a port check.
 * The Read functions only open the file under a given proc root and hand its text to the pure
 * parsers, so tests can pass either a string or a fake tree. A file that cannot be opened yields
 * no routes, or nullopt for the port check.
 */
#include "platform/linux/ProcRoutes.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <fstream>
#include <sstream>

namespace kestrune::platform::linuxnet {

std::vector<DefaultRoute> ParseDefaultRoutes(std::string_view text) {
  std::vector<DefaultRoute> out;
  std::istringstream in{std::string(text)};
  std::string line;
  std::getline(in, line);  // header
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    std::string iface, destination, gateway, flags, refcnt, use, metric, mask;
    // Lines with fewer than eight fields are skipped; only destination, gateway, flags, metric and
    // mask are used from them.
    if (!(fields >> iface >> destination >> gateway >> flags >> refcnt >> use >> metric >> mask)) continue;
    unsigned long dst = 0, gw = 0, fl = 0, msk = 0, met = 0;
    try {
      dst = std::stoul(destination, nullptr, 16);
      gw = std::stoul(gateway, nullptr, 16);
      fl = std::stoul(flags, nullptr, 16);
      msk = std::stoul(mask, nullptr, 16);
      // The metric is decimal while addresses, flags and mask are hex: "eth0 00000000 0101A8C0
      // 0003 0 0 100 00000000" gives flags 3 (up and gateway) and metric 100.
      met = std::stoul(metric, nullptr, 10);
    } catch (const std::exception&) {
      continue;
    }
    constexpr unsigned long kUp = 0x1, kGateway = 0x2;
    if (dst != 0 || msk != 0 || (fl & kUp) == 0) continue;
    DefaultRoute r;
    r.iface = iface;
    r.metric = static_cast<std::uint32_t>(met);
    if ((fl & kGateway) != 0 && gw != 0) {
      in_addr a{};
      a.s_addr = static_cast<in_addr_t>(gw);  // the file holds them in the kernel's byte order
      char buf[INET_ADDRSTRLEN] = {};
      ::inet_ntop(AF_INET, &a, buf, sizeof buf);
      r.gateway = buf;
    }
    out.push_back(std::move(r));
  }
  return out;
}

namespace {

std::optional<std::string> ReadAll(const std::filesystem::path& path) {
  std::ifstream file(path);
  if (!file) return std::nullopt;
  std::ostringstream text;
  text << file.rdbuf();
  return text.str();
}

}  // namespace

std::vector<DefaultRoute> ReadDefaultRoutes(const std::filesystem::path& procRoot) {
  const auto text = ReadAll(procRoot / "net" / "route");
  return text ? ParseDefaultRoutes(*text) : std::vector<DefaultRoute>{};
}

bool UdpPortBound(std::string_view text, std::uint16_t port) {
  std::istringstream in{std::string(text)};
  std::string line;
  std::getline(in, line);  // header
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    std::string slot, local;
    if (!(fields >> slot >> local)) continue;
    const auto colon = local.rfind(':');
    if (colon == std::string::npos) continue;
    try {
      // The port follows the last colon in hex, so a local address "00000000:0035" matches port
      // 53, whatever the address or socket state.
      if (std::stoul(local.substr(colon + 1), nullptr, 16) == port) return true;
    } catch (const std::exception&) {
    }
  }
  return false;
}

std::optional<bool> ReadUdpPortBound(std::uint16_t port, const std::filesystem::path& procRoot) {
  const auto text = ReadAll(procRoot / "net" / "udp");
  if (!text) return std::nullopt;
  return UdpPortBound(*text, port);
}

std::string PreferredDefaultInterface(const std::vector<DefaultRoute>& routes) {
  const DefaultRoute* best = nullptr;
  for (const auto& r : routes)
    if (best == nullptr || r.metric < best->metric) best = &r;
  return best != nullptr ? best->iface : std::string();
}

}  // namespace kestrune::platform::linuxnet
