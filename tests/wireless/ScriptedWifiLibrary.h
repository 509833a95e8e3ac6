/*
 * Library() returns a table of lambdas that capture nothing and each forward to the one Recorder
 * from R(). The code under test calls through that table while the test scripts and inspects the
 * single object. Each library-side method appends a Call under the mutex before answering with a
 * scripted result. EnumInterface refills ids_ with copies of the scripted identities and hands out
 * pointers into them. GetVisibleNetworkList recognises an interface by that pointer rather than by
 * its text, so callers must pass back what EnumInterface gave. Hooks are copied under the lock and
 * run after it is released, so a hook can call into the Recorder again.
 */
#pragma once
// A wireless library made of plain functions over one process-wide recorder:
// the test scripts what the scans fill in and what every function answers, and
// reads back each call with its arguments copied at the time of the call.
#include <cstdint>
#include <cstring>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "wireless/wifi.h"

namespace scripted {

// One recorded call. Fields the function does not take keep their defaults, and Mark adds entries
// that hold only fn.
struct Call {
  std::string fn;
  std::u16string id{};                // text behind the identity argument
  const char16_t* idPtr = nullptr;    // the pointer itself
  std::u16string ssid{};
  std::u16string key{};
  // security, paramA and paramB are filled only by Connect.
  std::uint32_t security = 0;
  std::uint32_t paramA = 0;
  std::uint32_t paramB = 0;
};

// One scripted scan result. Fill copies each field unchanged into a library entry, apart from
// cutting the name at kWifiSSIDUnits.
struct Network {
  std::u16string ssid;  // copied into the entry; up to 33 units, no NUL added when full
  std::uint32_t state = 1;
  std::uint32_t security = 3;
  std::uint32_t auxByte = 0;
  std::uint32_t auxValue = 0;
  std::uint32_t paramA = 0;
  std::uint32_t paramB = 0;
  std::uint16_t padding = 0;  // the two bytes after the name
};

struct Interface {
  // Lets a test write {u"wlan0", {…}} and leave the count and the scan result at their defaults.
  Interface(std::u16string id_, std::vector<Network> networks_ = {}, std::optional<std::uint32_t> reportedCount_ = {},
            std::uint32_t result_ = 0)
      : id(std::move(id_)), networks(std::move(networks_)), reportedCount(reportedCount_), result(result_) {}

  std::u16string id;
  std::vector<Network> networks;
  std::optional<std::uint32_t> reportedCount;  // Count as written; defaults to networks.size()
  std::uint32_t result = 0;                    // GetVisibleNetworkList's answer
};

class Recorder {
 public:
  // Script.
  std::vector<Interface> interfaces;
  // When set, this Count is reported instead of the number of scripted interfaces, so the count
  // can differ from the entries actually written.
  std::optional<std::uint32_t> reportedInterfaceCount;
  std::uint32_t enumResult = 0;
  bool enumWritesOnFailure = false;  // a failing EnumInterface leaves the list untouched unless set
  std::uint32_t connectResult = 0;
  std::uint32_t disconnectResult = 0;
  std::uint32_t addResult = 0;
  std::uint32_t deleteResult = 0;
  // Run after the call is recorded and, for register, after the callback is stored. They run
  // outside the lock.
  std::function<void()> onRegister;
  std::function<void()> onUnregister;
  // Runs on the calling thread at the start of EnumInterface and GetVisibleNetworkList.
  std::function<void()> onScanCall;

  // Observed.
  std::vector<Call> calls;
  // Set by RegisterNotification. UnRegisterNotification leaves it in place, so Callback() still
  // returns the last registered pointer.
  TWifiNotificationCallback callback = nullptr;

  // Every accessor and library-side method below locks it, so calls from other threads append in a
  // single order.
  std::mutex mutex;

  // Returns every script field to its default and forgets the record and the handed-out
  // identities, so a library used after this has no interfaces.
  void Reset() {
    std::lock_guard lock(mutex);
    interfaces.clear();
    reportedInterfaceCount.reset();
    enumResult = 0;
    enumWritesOnFailure = false;
    connectResult = disconnectResult = addResult = deleteResult = 0;
    onRegister = nullptr;
    onUnregister = nullptr;
    onScanCall = nullptr;
    calls.clear();
    callback = nullptr;
    ids_.clear();
  }

  // Returns a copy, which the test can read while library calls keep appending.
  std::vector<Call> Calls() {
    std::lock_guard lock(mutex);
    return calls;
  }
  std::vector<std::string> CallNames() {
    std::lock_guard lock(mutex);
    std::vector<std::string> names;
    for (const auto& c : calls) names.push_back(c.fn);
    return names;
  }
  // Keeps only entries whose name matches exactly, in recorded order.
  std::vector<Call> CallsOf(const std::string& fn) {
    std::lock_guard lock(mutex);
    std::vector<Call> out;
    for (const auto& c : calls)
      if (c.fn == fn) out.push_back(c);
    return out;
  }
  void ClearCalls() {
    std::lock_guard lock(mutex);
    calls.clear();
  }
  TWifiNotificationCallback Callback() {
    std::lock_guard lock(mutex);
    return callback;
  }
  // The library's own identity strings, stable until the next EnumInterface.
  const char16_t* IdPointer(std::size_t i) {
    std::lock_guard lock(mutex);
    // An index past the last enumerated interface gives nullptr.
    return i < ids_.size() ? ids_[i].c_str() : nullptr;
  }
  // Inserts an entry carrying only a label, so a test can tell which calls came before and after a
  // point of its own.
  void Mark(const std::string& what) {
    std::lock_guard lock(mutex);
    calls.push_back(Call{what});
  }

  // --- library side ---
  std::uint32_t EnumInterface(TWifiInterfaceList* list) {
    // The hook runs before the lock is taken, so it can change the script that this same call then
    // reads.
    RunScanHook();
    std::lock_guard lock(mutex);
    calls.push_back(Call{"EnumInterface"});
    // When the call fails and enumWritesOnFailure is unset, neither the list nor ids_ changes, and
    // pointers handed out earlier stay valid.
    if (enumResult != 0 && !enumWritesOnFailure) return enumResult;
    ids_.clear();
    for (const auto& itf : interfaces) ids_.push_back(itf.id);
    // Count can exceed the number of entries written, because only the first kWifiMaxInterfaces
    // identities are filled in.
    list->Count = reportedInterfaceCount.value_or(static_cast<std::uint32_t>(interfaces.size()));
    for (std::size_t i = 0; i < ids_.size() && i < kWifiMaxInterfaces; ++i) list->Entries[i].Id = ids_[i].c_str();
    return enumResult;
  }

  std::uint32_t GetVisibleNetworkList(const char16_t* id, TWifiNetworkList* list) {
    RunScanHook();
    std::lock_guard lock(mutex);
    calls.push_back(Call{"GetVisibleNetworkList", Text(id), id});
    for (std::size_t i = 0; i < ids_.size(); ++i) {
      // This compares addresses: an equal string from elsewhere does not match, only a pointer
      // that EnumInterface handed out.
      if (ids_[i].c_str() != id) continue;
      // ids_[i] was copied from interfaces[i], so the index picks the same interface as long as
      // interfaces has not been reordered since the last EnumInterface.
      const Interface& itf = interfaces[i];
      list->Count = itf.reportedCount.value_or(static_cast<std::uint32_t>(itf.networks.size()));
      // As with interfaces, Count may say more than the kWifiMaxNetworks entries actually written.
      for (std::size_t j = 0; j < itf.networks.size() && j < kWifiMaxNetworks; ++j) Fill(list->Entries[j], itf.networks[j]);
      return itf.result;
    }
    return 87;  // an identity this library never gave out
  }

  std::uint32_t Connect(const char16_t* id, const char16_t* ssid, const char16_t* key, std::uint32_t security,
                        std::uint32_t a, std::uint32_t b) {
    std::lock_guard lock(mutex);
    // Every argument is recorded, with the text behind each pointer copied, and the scripted
    // connectResult is returned whatever the arguments were.
    calls.push_back(Call{"Connect", Text(id), id, Text(ssid), Text(key), security, a, b});
    return connectResult;
  }
  std::uint32_t Disconnect(const char16_t* id) {
    std::lock_guard lock(mutex);
    calls.push_back(Call{"Disconnect", Text(id), id});
    return disconnectResult;
  }
  std::uint32_t AddSsid(const char16_t* id, const char16_t* ssid, const char16_t* key) {
    std::lock_guard lock(mutex);
    calls.push_back(Call{"AddSsid", Text(id), id, Text(ssid), Text(key)});
    return addResult;
  }
  std::uint32_t DeleteSsid(const char16_t* id, const char16_t* ssid) {
    std::lock_guard lock(mutex);
    calls.push_back(Call{"DeleteSsid", Text(id), id, Text(ssid)});
    return deleteResult;
  }
  std::uint32_t RegisterNotification(TWifiNotificationCallback cb) {
    // The hook is copied under the lock and called after release. A hook that calls Callback() or
    // Mark would otherwise block on the non-recursive mutex.
    std::function<void()> hook;
    {
      std::lock_guard lock(mutex);
      calls.push_back(Call{"RegisterNotification"});
      callback = cb;
      hook = onRegister;
    }
    if (hook) hook();
    return 0;
  }
  std::uint32_t UnRegisterNotification() {
    std::function<void()> hook;
    {
      std::lock_guard lock(mutex);
      calls.push_back(Call{"UnRegisterNotification"});
      hook = onUnregister;
    }
    if (hook) hook();
    return 0;
  }

 private:
  // A null pointer is recorded as "<null>", so it can be told apart from an empty string.
  static std::u16string Text(const char16_t* s) { return s != nullptr ? std::u16string(s) : u"<null>"; }

  static void Fill(TWifiNetworkEntry& e, const Network& n) {
    // Zeroing first terminates a name shorter than kWifiSSIDUnits and clears every field the
    // script does not set.
    std::memset(&e, 0, sizeof e);
    for (std::size_t k = 0; k < n.ssid.size() && k < kWifiSSIDUnits; ++k) e.SSID[k] = n.ssid[k];
    e.Padding = n.padding;
    e.AuxByte = n.auxByte;
    e.State = n.state;
    e.Security = n.security;
    e.AuxValue = n.auxValue;
    e.ConnectParamA = n.paramA;
    e.ConnectParamB = n.paramB;
  }

  void RunScanHook() {
    std::function<void()> hook;
    {
      std::lock_guard lock(mutex);
      hook = onScanCall;
    }
    if (hook) hook();
  }
  // push_back on a deque keeps references to existing elements, so pointers from c_str() stay
  // valid as ids_ grows. Only clear(), in EnumInterface or Reset, ends them.
  std::deque<std::u16string> ids_;
};

// A function-local static: one Recorder for the whole process, created on first use and shared by
// every lambda in Library().
inline Recorder& R() {
  static Recorder recorder;
  return recorder;
}

inline TWifiLibrary Library() {
  TWifiLibrary lib;
  // The lambdas capture nothing, so all state lives in R().
  lib.EnumInterface = [](TWifiInterfaceList* l) { return R().EnumInterface(l); };
  lib.GetVisibleNetworkList = [](const char16_t* id, TWifiNetworkList* l) { return R().GetVisibleNetworkList(id, l); };
  lib.Connect = [](const char16_t* id, const char16_t* s, const char16_t* k, std::uint32_t sec, std::uint32_t a,
                   std::uint32_t b) { return R().Connect(id, s, k, sec, a, b); };
  lib.Disconnect = [](const char16_t* id) { return R().Disconnect(id); };
  lib.AddSsid = [](const char16_t* id, const char16_t* s, const char16_t* k) { return R().AddSsid(id, s, k); };
  lib.DeleteSsid = [](const char16_t* id, const char16_t* s) { return R().DeleteSsid(id, s); };
  lib.RegisterNotification = [](TWifiNotificationCallback cb) { return R().RegisterNotification(cb); };
  lib.UnRegisterNotification = [] { return R().UnRegisterNotification(); };
  return lib;
}

}  // namespace scripted
