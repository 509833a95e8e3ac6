/*
 * Builds the list of network connections from the sharing manager and switches connection sharing
 * on or off. Each operation opens a COM bracket for the calling thread, creates the sharing
 * manager from the platform, walks its enumeration of every connection one element at a time, and
 * catches every failure so no method throws. Refresh joins each connection with the adapter
 * inventory's DHCP setting and addresses by GUID. EnableConnectionSharing keeps the failing
 * HRESULT for LastSharingError, and DisableAllSharing reports whether the walk reached the
 * enumeration's normal end.
 */
#include "sharing/ConnectionUnit.h"

#include "core/Strings.h"
#include "platform/Com.h"
#include "platform/FailureCodes.h"
#include "sharing/NETCONLib_TLB.h"

using namespace kestrune::platform;

namespace {

IComRuntime& ComOf(const Platform& p) {
  // Without a runtime on the platform a do-nothing runtime stands in, so ComScope always has one
  // to use.
  static NoComRuntime none;
  return p.com != nullptr ? *p.com : none;
}

std::shared_ptr<INetSharingManager> CreateManager(const Platform& p) {
  // A platform without a sharing provider fails as though the manager class were not registered.
  if (p.netSharing == nullptr) OleCheck(REGDB_E_CLASSNOTREG);
  return CoNetSharingManager::Create(*p.netSharing);
}

// The enumeration of every connection the manager knows.
std::shared_ptr<IEnumVARIANT> EnumEveryConnection(INetSharingManager& manager) {
  std::shared_ptr<INetSharingEveryConnectionCollection> collection;
  OleCheck(manager.get_EnumEveryConnection(collection));
  // A collection that succeeds but comes back null is turned into an E_POINTER failure.
  if (!collection) OleCheck(E_POINTER);
  std::shared_ptr<IUnknown> enumerator;
  OleCheck(collection->get__NewEnum(enumerator));
  return QueryOrRaise<IEnumVARIANT>(enumerator);
}

// The next connection, or null when Next returns anything but S_OK; then
// *end holds what it returned.
std::shared_ptr<INetConnection> NextConnection(IEnumVARIANT& enumerator, HRESULT* end = nullptr) {
  OleVariant element;
  std::uint32_t fetched = 0;
  // One element per call; the end of the walk is any result other than S_OK, whether S_FALSE or a
  // failure.
  const HRESULT hr = enumerator.Next(1, element, &fetched);
  if (end != nullptr) *end = hr;
  if (hr != S_OK) return nullptr;
  return QueryOrRaise<INetConnection>(element.unknown);
}

std::shared_ptr<INetSharingConfiguration> ConfigurationOf(INetSharingManager& manager,
                                                          const std::shared_ptr<INetConnection>& connection) {
  std::shared_ptr<INetSharingConfiguration> configuration;
  OleCheck(manager.get_INetSharingConfigurationForINetConnection(connection, configuration));
  if (!configuration) OleCheck(E_POINTER);
  return configuration;
}

void EnableIfOff(INetSharingConfiguration& configuration, SHARINGCONNECTIONTYPE type) {
  VARIANT_BOOL enabled = VARIANT_FALSE;
  OleCheck(configuration.get_SharingEnabled(enabled));
  // EnableSharing is called only for a connection that is not sharing already.
  if (enabled == VARIANT_FALSE) OleCheck(configuration.EnableSharing(type));
}

}  // namespace

TConnectionManager::TConnectionManager(const Platform& platform)
    : FPlatform(platform), FAdapterManager(std::make_unique<TAdapterManager>(platform)) {}

TConnectionManager::~TConnectionManager() {
  // The adapter inventory goes first, then the connection records.
  FAdapterManager.reset();
  ClearConnections();
}

void TConnectionManager::ClearConnections() {
  // Frees the objects the entries hold before emptying the list, so no entry is left pointing at a
  // freed record.
  kestrune::FreeListObjects(&FConnections);
  FConnections.Clear();
}

void TConnectionManager::ReadConnectionInfo(const std::string& guid, bool& physical, bool& wireless) const {
  FAdapterManager->ReadConnectionInfo(guid, physical, wireless);
}

void TConnectionManager::Refresh() {
  // Cleared before the walk, so a failure part-way leaves only the connections added before it.
  ClearConnections();
  ComScope com(ComOf(FPlatform));
  try {
    FAdapterManager->Refresh();
    const auto manager = CreateManager(FPlatform);
    const auto enumerator = EnumEveryConnection(*manager);
    while (const auto connection = NextConnection(*enumerator)) {
      NETCON_PROPERTIES properties;
      OleCheck(connection->GetProperties(properties));
      // Disconnected connections are left out, which keeps Status 0 and NCS_DISCONNECTED out of
      // the list.
      if (properties.Status == kestrune::platform::NCS_DISCONNECTED) continue;

      auto record = std::make_unique<TConnection>();
      record->Guid = GuidToString(properties.guidId);
      record->MediaType = properties.MediaType;
      record->Name = kestrune::WideToAnsi(properties.pszwName);
      record->DeviceName = kestrune::WideToAnsi(properties.pszwDeviceName);
      record->Status = properties.Status;

      bool physical = false;
      bool wireless = false;
      ReadConnectionInfo(record->Guid, physical, wireless);
      record->IsPhysical = physical;
      record->IsWireless = wireless;

      const auto& adapters = FAdapterManager->Adapters();
      for (int i = 0; i < adapters.Count(); ++i) {
        const TAdapter* adapter = FAdapterManager->Adapter(i);
        // GUIDs are compared without regard to case; if several adapters match, the last one's
        // values stay.
        if (adapter == nullptr || !kestrune::SameText(record->Guid, adapter->AdapterName)) continue;
        record->DhcpEnabled = adapter->DhcpEnabled;
        record->IpAddresses.AssignTexts(adapter->IpAddresses);
        record->IpMasks.AssignTexts(adapter->IpMasks);
        record->Gateways.AssignTexts(adapter->Gateways);
      }

      // The name is copied first because the same call moves the record, and the order in which
      // arguments are evaluated is unspecified.
      std::string name = record->Name;
      FConnections.AddObject(std::move(name), std::move(record));
    }
  } catch (...) {
    // The callers only ever see a short list.
  }
}

bool TConnectionManager::EnableConnectionSharing(const std::string& source, const std::string& destination) {
  // Reset on every call, so an empty argument leaves S_OK and false.
  FLastSharingError = kestrune::platform::S_OK;
  if (source.empty() || destination.empty()) return false;
  bool result = false;
  ComScope com(ComOf(FPlatform));
  try {
    const auto manager = CreateManager(FPlatform);
    const auto enumerator = EnumEveryConnection(*manager);
    std::shared_ptr<INetSharingConfiguration> publicConfiguration;
    std::shared_ptr<INetSharingConfiguration> privateConfiguration;
    // Only configurations are fetched during the walk; nothing is switched until both connections
    // are found. GUID texts are compared exactly, case included.
    while (const auto connection = NextConnection(*enumerator)) {
      NETCON_PROPERTIES properties;
      OleCheck(connection->GetProperties(properties));
      const std::string guid = GuidToString(properties.guidId);
      if (guid == source)
        publicConfiguration = ConfigurationOf(*manager, connection);
      else if (guid == destination)
        privateConfiguration = ConfigurationOf(*manager, connection);
    }
    if (publicConfiguration && privateConfiguration) {
      // Public first: if it fails, the private side is not touched.
      EnableIfOff(*publicConfiguration, kestrune::platform::ICSSHARINGTYPE_PUBLIC);
      EnableIfOff(*privateConfiguration, kestrune::platform::ICSSHARINGTYPE_PRIVATE);
      result = true;
    }
  } catch (const EOleSysError& e) {
    FLastSharingError = e.ErrorCode();
    result = false;
  } catch (...) {
    FLastSharingError = kestrune::platform::E_FAIL;
    result = false;
  }
  // One connection cannot both bring the Internet in and serve the clients:
  // the walk found no destination, and the user must be told why.
  if (!result && FLastSharingError == kestrune::platform::S_OK && source == destination)
    FLastSharingError = kestrune::platform::KS_E_SAME_CONNECTION;
  return result;
}

bool TConnectionManager::DisableAllSharing() {
  bool result = false;
  ComScope com(ComOf(FPlatform));
  try {
    const auto manager = CreateManager(FPlatform);
    const auto enumerator = EnumEveryConnection(*manager);
    HRESULT end = S_OK;
    // The first DisableSharing or configuration failure throws and ends the walk with false.
    while (const auto connection = NextConnection(*enumerator, &end))
      OleCheck(ConfigurationOf(*manager, connection)->DisableSharing());
    // An enumeration that broke off has not visited every connection.
    result = SUCCEEDED(end);
  } catch (...) {
    result = false;
  }
  return result;
}
