// The simulated wireless library: the eight functions of the wireless boundary
// over the simulated air (see SimAir.h for the scenario and air file formats).
//
// One interface is in one mode at a time: hosting one of its profiles, joined
// to a visible network, or idle. Notifications (code 10 when a connection
// completes, 21 when the interface leaves one) go to the registered callback
// from a dispatcher thread of the library's own, which also watches the hosts
// of joined networks.
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <type_traits>

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cctype>
#include <ctime>
#include <set>

#include "SimAir.h"
#include "wireless/WifiStations.h"
#include "wireless/wifi.h"


using namespace simair;

namespace {

constexpr std::uint32_t kSourceAcm = 0x8;
constexpr auto kWatchInterval = std::chrono::milliseconds(150);
constexpr std::uint8_t kQualityNeighbour = 60;
constexpr std::uint8_t kQualityHosted = 100;
constexpr std::uint32_t kNotConnected = 1;


std::uint32_t SecurityArgument(std::uint8_t kind) { return kind >= 1 && kind <= 3 ? kind : 0; }

struct Joined {
  std::u16string ssid;
  std::u16string key;
  std::string hostPath;  // empty for a neighbour network
  std::string stationPath;  // our record beside a hosted network's file
  std::uint32_t paramA = 0;
  std::uint32_t paramB = 0;
};

struct Interface {
  std::map<std::u16string, std::u16string> profiles;  // ssid -> key
  std::optional<std::u16string> hosting;
  std::string hostPath;
  pid_t hostPid = 0;
  std::optional<Joined> joined;
};

struct Visible {
  std::u16string ssid;
  std::u16string key;
  std::uint8_t security = 0;
  std::uint8_t quality = 0;
  bool connected = false;
  std::string hostPath;
  std::uint32_t paramA = 0;
  std::uint32_t paramB = 0;
};

// The record and its data travel together so that Data stays valid for the call.
struct Event {
  TWifiNotification notification{};
  TWifiConnectionData data{};
};

class Library {
 public:
  ~Library() {
    RegisterStationNotification(nullptr, nullptr);
    std::thread worker;
    {
      std::lock_guard lock(mutex_);
      stop_ = true;
      callback_ = nullptr;
      queue_.clear();
      worker = std::move(thread_);
      for (auto& [id, iface] : interfaces_) {
        if (iface.hosting && iface.hostPid == getpid()) unlink(iface.hostPath.c_str());
        if (iface.joined && !iface.joined->stationPath.empty()) unlink(iface.joined->stationPath.c_str());
      }
    }
    wake_.notify_all();
    if (worker.joinable()) {
      if (worker.get_id() == std::this_thread::get_id())
        worker.detach();
      else
        worker.join();
    }
  }

  std::uint32_t EnumInterface(TWifiInterfaceList* list) {
    if (list == nullptr) return kErrInvalidParameter;
    std::memset(list, 0, sizeof *list);
    Scenario scenario;
    if (const auto rc = LoadScenario(scenario); rc != kOk) return rc;
    std::lock_guard lock(mutex_);
    const std::size_t count = std::min<std::size_t>(scenario.interfaces.size(), kWifiMaxInterfaces);
    for (std::size_t i = 0; i < count; ++i) list->Entries[i].Id = InternLocked(scenario.interfaces[i]);
    list->Count = static_cast<std::uint32_t>(count);
    return kOk;
  }

  std::uint32_t GetVisibleNetworkList(const char16_t* id, TWifiNetworkList* list) {
    if (id == nullptr || list == nullptr) return kErrInvalidParameter;
    std::memset(list, 0, sizeof *list);
    const std::u16string interfaceId(id);
    Scenario scenario;
    if (const auto rc = LoadScenario(scenario); rc != kOk) return rc;
    if (!scenario.HasInterface(interfaceId)) return kErrInvalidParameter;
    const std::string air = AirDir();
    std::lock_guard lock(mutex_);
    const auto visible = VisibleLocked(interfaceId, scenario, air);

    // When the air is crowded, keep the connected networks and the first others, in order.
    const auto connected = static_cast<std::size_t>(
        std::count_if(visible.begin(), visible.end(), [](const Visible& v) { return v.connected; }));
    std::size_t othersLeft = kWifiMaxNetworks - std::min<std::size_t>(connected, kWifiMaxNetworks);
    std::uint32_t n = 0;
    for (const auto& v : visible) {
      if (n == kWifiMaxNetworks) break;
      if (!v.connected) {
        if (othersLeft == 0) continue;
        --othersLeft;
      }
      TWifiNetworkEntry& e = list->Entries[n++];
      std::copy(v.ssid.begin(), v.ssid.end(), e.SSID);
      e.AuxByte = v.quality;
      e.State = v.connected ? 0 : kNotConnected;
      e.Security = v.security;
      e.ConnectParamA = v.paramA;
      e.ConnectParamB = v.paramB;
    }
    list->Count = n;
    return kOk;
  }

  std::uint32_t Connect(const char16_t* id, const char16_t* ssid, const char16_t* key, std::uint32_t security,
                        std::uint32_t paramA, std::uint32_t paramB) {
    if (id == nullptr || ssid == nullptr || key == nullptr) return kErrInvalidParameter;
    const std::u16string interfaceId(id), name(ssid), secret(key);
    Scenario scenario;
    if (const auto rc = LoadScenario(scenario); rc != kOk) return rc;
    if (!scenario.HasInterface(interfaceId)) return kErrInvalidParameter;
    const std::string air = AirDir();
    std::lock_guard lock(mutex_);
    const auto visible = VisibleLocked(interfaceId, scenario, air);
    const auto it = std::find_if(visible.begin(), visible.end(), [&](const Visible& v) {
      return v.ssid == name && v.paramA == paramA && v.paramB == paramB;
    });
    if (it == visible.end()) return kErrNotFound;
    if (security != SecurityArgument(it->security)) return kErrInvalidParameter;
    // An open neighbour takes any key; everything else wants its own.
    const bool open = it->hostPath.empty() && it->key.empty();
    if (!open && secret != it->key) return kErrInvalidPassword;
    const std::string ownAddress = StationHardwareAddress(interfaceId, getpid());
    // A host that blocks this device does not let it on.
    if (!it->hostPath.empty()) {
      const auto host = ReadHostFile(it->hostPath);
      if (host && host->Blocks(ownAddress)) return kErrAccessDenied;
    }

    Interface& iface = interfaces_[interfaceId];
    if (!it->connected) {
      LeaveLocked(iface);
      iface.joined = Joined{it->ssid, it->key, it->hostPath, {}, it->paramA, it->paramB};
      if (!it->hostPath.empty()) AnnounceStationLocked(interfaceId, *iface.joined, ownAddress, air);
    }
    // Joining keeps a profile, as hosting does, so DeleteSsid can take the joiner off again.
    iface.profiles[it->ssid] = it->key;
    PostLocked(kWifiCodeConnectionComplete, it->ssid);
    return kOk;
  }

  std::uint32_t Disconnect(const char16_t* id) {
    if (id == nullptr) return kErrInvalidParameter;
    const std::u16string interfaceId(id);
    {
      std::lock_guard lock(mutex_);
      if (const auto it = interfaces_.find(interfaceId); it != interfaces_.end()) {
        LeaveLocked(it->second);
        return kOk;
      }
    }
    return KnownInterface(interfaceId) ? kOk : kErrInvalidParameter;
  }

  std::uint32_t AddSsid(const char16_t* id, const char16_t* ssid, const char16_t* key) {
    if (id == nullptr || ssid == nullptr || key == nullptr) return kErrInvalidParameter;
    const std::u16string interfaceId(id), name(ssid), secret(key);
    std::string bytes;
    if (name.empty() || !Utf16ToUtf8(name, bytes) || bytes.size() > kMaxSsidBytes) return kErrInvalidParameter;
    if (secret.empty() || secret.size() > kMaxKeyUnits || !Utf16ToUtf8(secret, bytes)) return kErrInvalidParameter;
    Scenario scenario;
    if (const auto rc = LoadScenario(scenario); rc != kOk) return rc;
    if (!scenario.HasInterface(interfaceId)) return kErrInvalidParameter;
    const std::string air = AirDir();
    if (air.empty()) return kErrAccessDenied;

    HostedNetwork network;
    network.blocked = blocked_;
    network.pid = getpid();
    network.started = ProcessStartTime(network.pid);
    network.path = HostFilePath(air, network.pid, interfaceId);
    network.ssid = name;
    network.key = secret;
    network.security = kSecurityHosted;
    network.interfaceId = interfaceId;

    std::lock_guard lock(mutex_);
    if (!WriteHostFile(network)) return kErrAccessDenied;
    Interface& iface = interfaces_[interfaceId];
    const bool sameNetwork = iface.hosting == name && iface.hostPath == network.path;
    if (!sameNetwork) {
      // The file under the new path already replaced an old one there; only a
      // file in another air folder is left to remove.
      if (iface.hosting && iface.hostPath != network.path && iface.hostPid == getpid())
        unlink(iface.hostPath.c_str());
      if (iface.hosting) {
        PostLocked(kWifiCodeDisconnected, *iface.hosting);
        iface.hosting.reset();
      }
      LeaveLocked(iface);
    }
    iface.profiles[name] = secret;
    iface.hosting = name;
    iface.hostPath = network.path;
    iface.hostPid = network.pid;
    if (!sameNetwork) PostLocked(kWifiCodeConnectionComplete, name);
    return kOk;
  }

  std::uint32_t DeleteSsid(const char16_t* id, const char16_t* ssid) {
    if (id == nullptr || ssid == nullptr) return kErrInvalidParameter;
    const std::u16string interfaceId(id), name(ssid);
    {
      std::lock_guard lock(mutex_);
      if (const auto it = interfaces_.find(interfaceId); it != interfaces_.end()) {
        Interface& iface = it->second;
        if (iface.profiles.erase(name) == 0) return kErrNotFound;
        if (iface.hosting == name || (iface.joined && iface.joined->ssid == name)) LeaveLocked(iface);
        return kOk;
      }
    }
    return KnownInterface(interfaceId) ? kErrNotFound : kErrInvalidParameter;
  }

  std::uint32_t RegisterNotification(TWifiNotificationCallback callback) {
    if (callback == nullptr) return kErrInvalidParameter;
    std::unique_lock lock(mutex_);
    for (;;) {
      if (!thread_.joinable()) {
        stop_ = false;
        callback_ = callback;
        thread_ = std::thread([this] { Run(); });
        return kOk;
      }
      if (!stop_ || OnOwnThread()) {
        // Running already, or re-registered from inside a callback: the same thread goes on.
        stop_ = false;
        callback_ = callback;
        return kOk;
      }
      // A dispatcher that was told to stop from inside its callback is still winding down.
      std::thread old = std::move(thread_);
      lock.unlock();
      old.join();
      lock.lock();
    }
  }

  std::uint32_t UnRegisterNotification() {
    std::thread worker;
    {
      std::lock_guard lock(mutex_);
      callback_ = nullptr;
      stop_ = true;
      queue_.clear();
      // From inside a callback the dispatcher cannot wait for itself; it ends
      // when the callback returns, and a later register or unload joins it.
      if (OnOwnThread()) return kOk;
      worker = std::move(thread_);
    }
    wake_.notify_all();
    if (worker.joinable()) worker.join();
    // Another caller may be joining the dispatcher: wait out a callback in flight.
    std::lock_guard quiet(callbackMutex_);
    return kOk;
  }

  // --- The station extension ---

  std::uint32_t EnumStations(TWifiStationList* list) {
    if (list == nullptr) return kErrInvalidParameter;
    std::memset(list, 0, sizeof *list);
    const std::string air = AirDir();
    if (air.empty()) return kErrAccessDenied;
    std::lock_guard lock(mutex_);
    for (const auto& [id, iface] : interfaces_) {
      if (!iface.hosting || iface.hostPid != getpid()) continue;
      const std::string hostName = iface.hostPath.substr(iface.hostPath.rfind('/') + 1);
      for (const Station& station : ListStations(air, hostName)) {
        if (list->Count == kWifiMaxStations) return kOk;
        TWifiStation& e = list->Entries[list->Count++];
        CopyText(station.hardwareAddress, e.HardwareAddress);
        CopyText(station.address, e.Address);
        CopyText(station.hostName, e.HostName);
        e.ConnectedSince = station.since;
      }
    }
    return kOk;
  }

  std::uint32_t RegisterStationNotification(TWifiStationsChanged callback, void* context) {
    std::unique_lock lock(stationMutex_);
    // From inside a callback the watcher cannot wait for itself: it only takes the new receiver.
    if (stationThread_.joinable() && stationThread_.get_id() == std::this_thread::get_id()) {
      stationCallback_ = callback;
      stationContext_ = context;
      return kOk;
    }
    if (stationThread_.joinable()) {
      const std::uint64_t one = 1;
      [[maybe_unused]] const auto written = write(stationStop_, &one, sizeof one);
      std::thread old = std::move(stationThread_);
      lock.unlock();
      old.join();
      lock.lock();
      close(stationStop_);
      stationStop_ = -1;
    }
    stationCallback_ = callback;
    stationContext_ = context;
    if (callback == nullptr) return kOk;
    const std::string air = AirDir();
    if (air.empty()) return kErrAccessDenied;
    const int watch = inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
    if (watch < 0) return kErrAccessDenied;
    if (inotify_add_watch(watch, air.c_str(), IN_CREATE | IN_DELETE | IN_MOVED_TO | IN_MOVED_FROM | IN_CLOSE_WRITE) <
        0) {
      close(watch);
      return kErrAccessDenied;
    }
    stationStop_ = eventfd(0, EFD_CLOEXEC);
    if (stationStop_ < 0) {
      close(watch);
      return kErrAccessDenied;
    }
    stationThread_ = std::thread([this, watch, air] { WatchStations(watch, air); });
    return kOk;
  }

  std::uint32_t SetBlockedStations(const char* addresses) {
    if (addresses == nullptr) return kErrInvalidParameter;
    std::string list;
    std::string item;
    const auto flush = [&] {
      if (item.empty()) return;
      if (!list.empty()) list += ',';
      list += item;
      item.clear();
    };
    for (const char* p = addresses; *p != '\0'; ++p) {
      const auto c = static_cast<unsigned char>(*p);
      if (c == ',') {
        flush();
      } else if (std::isxdigit(c) || c == ':') {
        item += static_cast<char>(std::tolower(c));
      } else if (!std::isspace(c)) {
        return kErrInvalidParameter;
      }
    }
    flush();
    std::lock_guard lock(mutex_);
    blocked_ = list;
    // Hosted networks carry the list on the air, where joiners read it.
    for (auto& [id, iface] : interfaces_) {
      if (!iface.hosting || iface.hostPid != getpid()) continue;
      HostedNetwork network;
      network.path = iface.hostPath;
      network.ssid = *iface.hosting;
      network.key = iface.profiles[*iface.hosting];
      network.security = kSecurityHosted;
      network.pid = iface.hostPid;
      network.started = ProcessStartTime(network.pid);
      network.interfaceId = id;
      network.blocked = blocked_;
      if (!WriteHostFile(network)) return kErrAccessDenied;
    }
    return kOk;
  }

 private:
  template <std::size_t N>
  static void CopyText(const std::string& text, char (&out)[N]) {
    const std::size_t n = std::min(text.size(), N - 1);
    std::memcpy(out, text.data(), n);
    out[n] = '\0';
  }

  void AnnounceStationLocked(const std::u16string& interfaceId, Joined& joined, const std::string& ownAddress,
                             const std::string& air) {
    if (air.empty()) return;
    Station station;
    station.path = StationFilePath(air, getpid(), interfaceId);
    station.host = joined.hostPath.substr(joined.hostPath.rfind('/') + 1);
    station.hardwareAddress = ownAddress;
    // Every join is leased a new address, as a DHCP server may do.
    station.address = "192.168.137." + std::to_string(2 + (InterfaceTag(interfaceId) + joins_++) % 250);
    if (const char* name = std::getenv("KESTRUNE_SIM_HOSTNAME"); name != nullptr) {
      station.hostName = name;
    } else {
      char host[65] = {};
      if (gethostname(host, sizeof host - 1) == 0) station.hostName = host;
    }
    station.since = static_cast<long long>(std::time(nullptr));
    station.pid = getpid();
    station.started = ProcessStartTime(station.pid);
    if (WriteStationFile(station)) joined.stationPath = station.path;
  }

  // Wakes on changes of the air folder and on the end of a joined process
  // (one whose file stays behind when it dies); never on a timer.
  void WatchStations(int watch, std::string air) {
    std::vector<int> processes;
    const auto watchProcesses = [&] {
      for (int fd : processes) close(fd);
      processes.clear();
      std::set<pid_t> pids;
      {
        std::lock_guard lock(mutex_);
        for (const auto& [id, iface] : interfaces_) {
          if (!iface.hosting || iface.hostPid != getpid()) continue;
          const std::string hostName = iface.hostPath.substr(iface.hostPath.rfind('/') + 1);
          for (const Station& s : ListStations(air, hostName)) pids.insert(s.pid);
        }
      }
      for (pid_t pid : pids) {
        const int fd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
        if (fd >= 0) processes.push_back(fd);
      }
    };
    watchProcesses();
    for (;;) {
      std::vector<pollfd> fds{{stationStop_, POLLIN, 0}, {watch, POLLIN, 0}};
      for (int fd : processes) fds.push_back({fd, POLLIN, 0});
      if (poll(fds.data(), fds.size(), -1) < 0) {
        if (errno == EINTR) continue;
        break;
      }
      if (fds[0].revents != 0) break;
      bool changed = false;
      if (fds[1].revents != 0) {
        alignas(inotify_event) char buffer[4096];
        ssize_t n;
        while ((n = read(watch, buffer, sizeof buffer)) > 0) {
          for (char* p = buffer; p < buffer + n;) {
            const auto* event = reinterpret_cast<const inotify_event*>(p);
            const std::string name = event->len > 0 ? event->name : "";
            // Station records and host files (a new block list or a restarted host).
            if (name.rfind("sta-", 0) == 0 || name.rfind("host-", 0) == 0) changed = true;
            p += sizeof(inotify_event) + event->len;
          }
        }
      }
      for (std::size_t i = 2; i < fds.size(); ++i)
        if (fds[i].revents != 0) changed = true;
      if (!changed) continue;
      watchProcesses();
      std::lock_guard calling(stationCallMutex_);
      TWifiStationsChanged callback;
      void* context;
      {
        std::lock_guard lock(stationMutex_);
        callback = stationCallback_;
        context = stationContext_;
      }
      if (callback != nullptr) {
        try {
          callback(context);
        } catch (...) {
        }
      }
    }
    for (int fd : processes) close(fd);
    close(watch);
  }

  // Whether a callback on our own dispatcher thread is calling in: it cannot wait
  // for itself. A thread id, not a thread_local flag: a library loaded at run
  // time would hold it in dynamic TLS, on which the leak checker's tracer
  // crashes now and then at exit. Called with mutex_ held.
  bool OnOwnThread() const { return thread_.get_id() == std::this_thread::get_id(); }

  const char16_t* InternLocked(const std::u16string& text) {
    // Identity strings live as long as the library, so no caller's pointer goes stale.
    for (const auto& s : interned_)
      if (s == text) return s.c_str();
    return interned_.emplace_back(text).c_str();
  }

  static bool KnownInterface(const std::u16string& id) {
    Scenario scenario;
    return LoadScenario(scenario) == kOk && scenario.HasInterface(id);
  }

  std::vector<Visible> VisibleLocked(const std::u16string& interfaceId, const Scenario& scenario,
                                     const std::string& air) {
    Interface* iface = nullptr;
    if (const auto it = interfaces_.find(interfaceId); it != interfaces_.end()) iface = &it->second;
    if (iface != nullptr) CheckJoinLocked(interfaceId, *iface);

    std::vector<Visible> visible;
    for (std::size_t i = 0; i < scenario.neighbours.size(); ++i) {
      const Neighbour& n = scenario.neighbours[i];
      Visible v;
      v.ssid = n.ssid;
      v.key = n.key;
      v.security = n.security;
      v.quality = kQualityNeighbour;
      v.paramA = 0;
      v.paramB = static_cast<std::uint32_t>(i + 1);
      v.connected = iface != nullptr && iface->joined && iface->joined->hostPath.empty() &&
                    iface->joined->ssid == v.ssid && iface->joined->paramB == v.paramB;
      visible.push_back(std::move(v));
    }
    if (air.empty()) return visible;
    for (auto& h : ListHostedNetworks(air)) {
      Visible v;
      v.ssid = std::move(h.ssid);
      v.key = std::move(h.key);
      v.security = h.security;
      v.quality = kQualityHosted;
      v.hostPath = h.path;
      v.paramA = static_cast<std::uint32_t>(h.pid);
      v.paramB = InterfaceTag(h.interfaceId);
      v.connected = iface != nullptr && ((iface->hosting && iface->hostPath == h.path) ||
                                         (iface->joined && iface->joined->hostPath == h.path));
      visible.push_back(std::move(v));
    }
    return visible;
  }

  // A joined host that deleted its network, changed it, died or blocked this
  // device takes the joiner with it.
  void CheckJoinLocked(const std::u16string& interfaceId, Interface& iface) {
    if (!iface.joined || iface.joined->hostPath.empty()) return;
    if (HostStillOffers(iface.joined->hostPath, iface.joined->ssid, iface.joined->key)) {
      const auto host = ReadHostFile(iface.joined->hostPath);
      if (!host || !host->Blocks(StationHardwareAddress(interfaceId, getpid()))) return;
    }
    LeaveLocked(iface);
  }

  // Ends whatever the interface is connected to; the profiles stay.
  void LeaveLocked(Interface& iface) {
    if (iface.hosting) {
      if (iface.hostPid == getpid()) unlink(iface.hostPath.c_str());
      PostLocked(kWifiCodeDisconnected, *iface.hosting);
      iface.hosting.reset();
      iface.hostPath.clear();
    }
    if (iface.joined) {
      if (!iface.joined->stationPath.empty()) unlink(iface.joined->stationPath.c_str());
      PostLocked(kWifiCodeDisconnected, iface.joined->ssid);
      iface.joined.reset();
    }
  }

  void PostLocked(std::uint8_t code, const std::u16string& ssid) {
    if (callback_ == nullptr || stop_) return;
    auto event = std::make_unique<Event>();
    event->notification.Source = kSourceAcm;
    event->notification.Code = code;
    const std::uint32_t dataSize = sizeof(TWifiConnectionData);
    std::memcpy(event->notification.Reserved + 16, &dataSize, sizeof dataSize);
    event->notification.Data = &event->data;

    // The profile name (UTF-16 from byte 4), the SSID length, then the SSID octets.
    const std::size_t units = std::min<std::size_t>(ssid.size(), 255);
    std::memcpy(event->data.Reserved + 4, ssid.data(), units * sizeof(char16_t));
    std::string octets;
    Utf16ToUtf8(ssid, octets);
    const std::size_t n = std::min(octets.size(), kWifiConnectionDataNameSize);
    const auto length = static_cast<std::uint32_t>(n);
    std::memcpy(event->data.Reserved + 516, &length, sizeof length);
    std::memcpy(event->data.Name, octets.data(), n);

    queue_.push_back(std::move(event));
    wake_.notify_all();
  }

  void Run() {
    std::unique_lock lock(mutex_);
    while (!stop_) {
      if (queue_.empty()) wake_.wait_for(lock, kWatchInterval, [this] { return stop_ || !queue_.empty(); });
      if (stop_) break;
      for (auto& [id, iface] : interfaces_) CheckJoinLocked(id, iface);
      if (queue_.empty()) continue;
      std::unique_ptr<Event> event = std::move(queue_.front());
      queue_.pop_front();
      lock.unlock();
      {
        std::lock_guard calling(callbackMutex_);
        TWifiNotificationCallback callback;
        {
          std::lock_guard again(mutex_);
          callback = stop_ ? nullptr : callback_;
        }
        if (callback != nullptr) {
          try {
            callback(&event->notification, nullptr);
          } catch (...) {
            // A failing receiver must not take the dispatcher down.
          }
        }
      }
      lock.lock();
    }
  }

  std::mutex mutex_;
  std::condition_variable wake_;
  // Held by the dispatcher while it calls back, so an unregister can wait one out.
  std::mutex callbackMutex_;
  TWifiNotificationCallback callback_ = nullptr;
  bool stop_ = false;
  std::thread thread_;
  std::deque<std::unique_ptr<Event>> queue_;
  std::map<std::u16string, Interface> interfaces_;
  std::list<std::u16string> interned_;
  std::string blocked_;
  unsigned joins_ = 0;
  // The station watcher: its receiver, its thread and the eventfd that stops it.
  std::mutex stationMutex_;
  std::mutex stationCallMutex_;
  TWifiStationsChanged stationCallback_ = nullptr;
  void* stationContext_ = nullptr;
  std::thread stationThread_;
  int stationStop_ = -1;
};

Library& Lib() {
  static Library library;
  return library;
}

}  // namespace

#include "wirelesslib/WirelessExports.inc"

#include "wirelesslib/StationExports.inc"
