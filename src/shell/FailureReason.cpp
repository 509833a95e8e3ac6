/*
 * Turns a failure code into one short sentence in the user's language. SharingFailureReason takes
 * the sharing provider's HRESULT, and WifiFailureReason takes the wireless library's numeric code.
 * Both are plain switch lookups with no state, so they can be called in any order and as often as
 * needed. A code that neither table names gives an empty QString, so a caller can test isEmpty()
 * to decide whether it has anything to add to its own message.
 */
#include "shell/FailureReason.h"

#include "platform/FailureCodes.h"
#include "ui/Translate.h"

using namespace kestrune::platform;

// Each case returns at once. Translate runs on every call, so the text follows the language in
// force at that moment.
QString SharingFailureReason(HRESULT code) {
  switch (code) {
    // The wireless table gives this same sentence for its access code, so a refusal reads alike
    // whichever layer reported it.
    case E_ACCESSDENIED: return Translate("The system's policy does not let you change network connections.");
    case KS_E_SOURCE_NO_ROUTE: return Translate("The Internet connection has no route to the Internet.");
    case KS_E_SOURCE_NOT_ROUTABLE:
      return Translate("The clients' traffic cannot be sent through this Internet connection: it is set up outside "
                       "NetworkManager and is not the computer's default route.");
    case KS_E_DHCP_SERVER_MISSING:
      return Translate("The DHCP server for the clients (dnsmasq) is not installed or could not start.");
    case KS_E_ACTIVATION_TIMEOUT: return Translate("The network connection did not come up in time.");
    case KS_E_FORWARDING_BLOCKED: return Translate("The system does not forward the clients' traffic.");
    case KS_E_ACTIVATION_FAILED: return Translate("The network connection could not be brought up.");
    // A class-not-registered result is read as the network manager being absent, with the same
    // text as the wireless table's service-not-active code.
    case REGDB_E_CLASSNOTREG: return Translate("NetworkManager is not running.");
    case KS_E_SAME_CONNECTION:
      return Translate("The Internet connection and the wireless connection are the same connection. Choose another "
                       "source or destination with \"Select...\" in the window.");
    // Every HRESULT not listed above, success codes included, gives an empty string.
    default: return {};
  }
}

// The code is compared as a plain unsigned number against the kWifiErr constants. The access, DHCP
// and network manager texts match the sharing table word for word.
QString WifiFailureReason(std::uint32_t code) {
  switch (code) {
    case kWifiErrAccessDenied: return Translate("The system's policy does not let you change network connections.");
    case kWifiErrCannotHost: return Translate("The wireless adapter cannot host a network.");
    case kWifiErrTimeout: return Translate("The wireless network did not come up in time.");
    case kWifiErrServiceNotActive: return Translate("NetworkManager is not running.");
    case kWifiErrNoInterface: return Translate("No wireless adapter can host the network.");
    case kWifiErrWepUnsupported:
      // The two key lengths named here are the only ones the options dialog accepts.
      return Translate("This adapter does not support 5-character keys. Choose a 13-character key in Options.");
    case kWifiErrSecurityUnsupported: return Translate("The wireless adapter does not support WPA2 for this network.");
    case kWifiErrDhcpServerMissing:
      return Translate("The DHCP server for the clients (dnsmasq) is not installed or could not start.");
    case kWifiErrUplinkAdapter:
      return Translate("This wireless adapter carries the computer's own Internet connection; hosting on it would cut "
                       "the computer off.");
    case kWifiErrNoChannel:
      return Translate("The wireless adapter may not start a network on any channel here. Set the computer's "
                       "country for Wi-Fi (regulatory domain).");
    case kWifiErrSupplicantTimeout: return Translate("The wireless adapter took too long to bring the network up.");
    case kWifiErrKeyRefused: return Translate("The network did not accept the key.");
    case kWifiErrSupplicantFailed: return Translate("The Wi-Fi service could not set up the wireless adapter.");
    case kWifiErrAdapterGone: return Translate("The wireless adapter went away.");
    case kWifiErrNetworkNotFound: return Translate("The network is not in range.");
    case kWifiErrSharingFailed:
      return Translate("Sharing could not start on the wireless adapter (DHCP server or firewall).");
    case kWifiErrNoAddress: return Translate("The wireless adapter got no network address.");
    case kWifiErrActivationFailed: return Translate("NetworkManager could not bring the wireless network up.");
    case kWifiErrCannotHostBeside:
      return Translate("Its radio cannot run a second network beside the one it is joined to.");
    case kWifiErrApHelperMissing:
      return Translate("The helper that makes the virtual access point is not installed.");
    case kWifiErrVirtualApFailed:
      return Translate("The virtual access point beside the wireless connection could not be made.");
    // Any wireless code not listed gives an empty string as well.
    default: return {};
  }
}
