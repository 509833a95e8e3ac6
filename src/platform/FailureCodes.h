#pragma once
// Why switching sharing on or hosting the network failed, as the backends
// report it: HRESULTs of the sharing provider, non-zero results of the
// wireless library. The window turns them into a short reason for the user.
#include <cstdint>

#include "platform/NetSharing.h"

namespace kestrune::platform {

// Sharing provider (besides E_ACCESSDENIED: the system's policy says no).
inline constexpr HRESULT KS_E_SOURCE_NO_ROUTE = static_cast<HRESULT>(0x80040A01u);      // no route to the Internet through the source
inline constexpr HRESULT KS_E_SOURCE_NOT_ROUTABLE = static_cast<HRESULT>(0x80040A02u);  // clients cannot be sent out through the source
inline constexpr HRESULT KS_E_DHCP_SERVER_MISSING = static_cast<HRESULT>(0x80040A03u);
inline constexpr HRESULT KS_E_ACTIVATION_TIMEOUT = static_cast<HRESULT>(0x80040A04u);
inline constexpr HRESULT KS_E_FORWARDING_BLOCKED = static_cast<HRESULT>(0x80040A05u);
inline constexpr HRESULT KS_E_ACTIVATION_FAILED = static_cast<HRESULT>(0x80040A06u);
inline constexpr HRESULT KS_E_SAME_CONNECTION = static_cast<HRESULT>(0x80040A07u);      // source and destination are one connection

// Wireless library results.
inline constexpr std::uint32_t kWifiErrAccessDenied = 5;             // the system's policy says no
inline constexpr std::uint32_t kWifiErrCannotHost = 50;              // the adapter can host neither way
inline constexpr std::uint32_t kWifiErrTimeout = 1460;
inline constexpr std::uint32_t kWifiErrServiceNotActive = 1062;      // NetworkManager does not answer
inline constexpr std::uint32_t kWifiErrNoInterface = 999;            // the controller's own: no adapter listed
inline constexpr std::uint32_t kWifiErrWepUnsupported = 0x4B530101;  // a 5-character key needs WEP
inline constexpr std::uint32_t kWifiErrDhcpServerMissing = 0x4B530102;
inline constexpr std::uint32_t kWifiErrUplinkAdapter = 0x4B530103;   // hosting would cut the computer off
inline constexpr std::uint32_t kWifiErrSecurityUnsupported = 0x4B530104;
inline constexpr std::uint32_t kWifiErrNoChannel = 0x4B530105;        // the radio may start a network on no channel
// Why NetworkManager gave up on a network it was bringing up.
inline constexpr std::uint32_t kWifiErrSupplicantTimeout = 0x4B530106;
inline constexpr std::uint32_t kWifiErrKeyRefused = 0x4B530107;
inline constexpr std::uint32_t kWifiErrSupplicantFailed = 0x4B530108;
inline constexpr std::uint32_t kWifiErrAdapterGone = 0x4B530109;
inline constexpr std::uint32_t kWifiErrNetworkNotFound = 0x4B53010A;
inline constexpr std::uint32_t kWifiErrSharingFailed = 0x4B53010B;
inline constexpr std::uint32_t kWifiErrNoAddress = 0x4B53010C;
inline constexpr std::uint32_t kWifiErrActivationFailed = 0x4B53010D;
inline constexpr std::uint32_t kWifiErrNotJoined = 0x4B53010E;           // no station joined on the adapter
inline constexpr std::uint32_t kWifiErrCannotHostBeside = 0x4B53010F;    // the radio cannot run an AP beside it
inline constexpr std::uint32_t kWifiErrApHelperMissing = 0x4B530110;
inline constexpr std::uint32_t kWifiErrVirtualApFailed = 0x4B530111;

}  // namespace kestrune::platform
