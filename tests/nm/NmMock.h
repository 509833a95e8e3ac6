/*
 * Starts a private dbus-daemon from a config written into a temporary directory and reads its
 * address from a pipe. It then points DBUS_SYSTEM_BUS_ADDRESS at that daemon, connects, and
 * launches python dbusmock's NetworkManager template, waiting until the service name is owned.
 * Helper methods then create devices, access points and profiles by calling the mock's control
 * interface over that same connection. Teardown drops the connection, stops the mock before the
 * daemon, and restores the environment variable. NmFixture builds one per test after checking that
 * the tools exist.
 */
#pragma once
// A NetworkManager of the test's own: a private dbus-daemon with the D-Bus
// mock's NetworkManager template on it, named to the code under test as the
// system bus. Every test gets its own bus and so starts from nothing.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/linux/NmDbus.h"
#include "fixtures/PollUntil.h"
#include "fixtures/TempDir.h"

namespace nmtest {

namespace nm = kestrune::platform::nm;

inline constexpr const char* kPython = "/usr/bin/python3";
inline constexpr const char* kMockIface = "org.freedesktop.DBus.Mock";
inline constexpr const char* kMockPath = "/org/freedesktop";
inline constexpr auto kWait = std::chrono::seconds(10);

// The fallback /usr/bin:/bin is appended even when PATH is set, so those directories are tried
// last. Empty entries are skipped, and an empty string means nothing executable was found.
inline std::string FindProgram(const std::string& name) {
  const char* path = std::getenv("PATH");
  std::string dirs = path != nullptr ? path : "/usr/bin:/bin";
  dirs += ":/usr/bin:/bin";
  std::size_t start = 0;
  while (start <= dirs.size()) {
    const std::size_t end = dirs.find(':', start);
    const std::string dir = dirs.substr(start, end == std::string::npos ? std::string::npos : end - start);
    if (!dir.empty() && access((dir + "/" + name).c_str(), X_OK) == 0) return dir + "/" + name;
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return {};
}

// Starts a helper whose output goes to outFd (or nowhere), and who is told to
// end when the test process does, so that a crashed test leaves none behind.
inline pid_t Spawn(const std::vector<std::string>& argv, int outFd = -1, int errFd = -1) {
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  // /dev/null is opened before the fork so the child can redirect to it. The parent closes its
  // copy afterwards.
  const int devnull = ::open("/dev/null", O_RDWR);
  // The parent's pid is taken before fork because the death signal only covers a parent that dies
  // after prctl. If the parent has already gone, getppid differs and the child quits.
  const pid_t parent = getpid();
  const pid_t pid = fork();
  if (pid == 0) {
    prctl(PR_SET_PDEATHSIG, SIGTERM);
    if (getppid() != parent) _exit(127);
    dup2(devnull, STDIN_FILENO);
    dup2(outFd >= 0 ? outFd : devnull, STDOUT_FILENO);
    dup2(errFd >= 0 ? errFd : devnull, STDERR_FILENO);
    // execv does no PATH search, so argv[0] must be a full path. A failed exec exits with 127,
    // which RunQuietly reports as a non-zero status.
    execv(args[0], args.data());
    _exit(127);
  }
  ::close(devnull);
  return pid;
}

inline int RunQuietly(const std::vector<std::string>& argv) {
  const pid_t pid = Spawn(argv);
  // A failed fork gives -1, and so does a child killed by a signal below.
  if (pid < 0) return -1;
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Why the mock cannot run here; empty when it can.
inline std::string MissingTools() {
  // The checks run in order and only the first missing tool is reported.
  if (FindProgram("dbus-daemon").empty()) return "dbus-daemon is not installed (Debian: dbus)";
  if (access(kPython, X_OK) != 0) return std::string(kPython) + " is missing";
  // The import's exit status alone decides whether the dbusmock module is present.
  if (RunQuietly({kPython, "-c", "import dbusmock"}) != 0) return "python3-dbusmock is not installed";
  return {};
}

// Only the exact value "true" counts as CI.
inline bool InCi() {
  const char* ci = std::getenv("CI");
  return ci != nullptr && std::string(ci) == "true";
}

// Skips a test whose private bus cannot run here; fails in CI, whose
// bootstrap installs the tools, so that a green run there has run it.
#define NMTEST_REQUIRE_TOOLS()                                                                        \
  do {                                                                                                \
    const std::string missing_ = ::nmtest::MissingTools();                                            \
    if (!missing_.empty()) {                                                                          \
      if (::nmtest::InCi()) FAIL() << "no private bus in CI, which installs its tools: " << missing_; \
      GTEST_SKIP() << "no private bus here: " << missing_;                                            \
    }                                                                                                 \
  } while (0)

class NmMock {
 public:
  // withService false: the bus alone, with nobody answering for NetworkManager.
  explicit NmMock(bool withService = true) {
    // The config is a session-type bus listening on a unix socket inside the temporary directory.
    // Its policy allows any message and owning any name, which lets the mock claim
    // NetworkManager's name.
    const auto config = dir_ / "bus.conf";
    std::ofstream(config) << "<busconfig><type>session</type><listen>unix:dir=" << dir_.string()
                          << "</listen><auth>EXTERNAL</auth><policy context=\"default\">"
                             "<allow send_destination=\"*\" eavesdrop=\"true\"/><allow eavesdrop=\"true\"/>"
                             "<allow own=\"*\"/></policy></busconfig>\n";
    // --print-address=1 makes the daemon write its address to stdout, which is the pipe's write
    // end.
    int fds[2];
    if (pipe(fds) != 0) throw std::runtime_error("pipe failed");
    const int log = ::open((dir_ / "bus.log").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    daemon_ = Spawn({FindProgram("dbus-daemon"), "--config-file=" + config.string(), "--nofork", "--print-address=1"},
                    fds[1], log);
    ::close(fds[1]);
    ::close(log);
    std::string line;
    // The address is read byte by byte up to the first newline. Closing the write end above makes
    // the read end return if the daemon exits without printing.
    char c;
    while (daemon_ > 0 && ::read(fds[0], &c, 1) == 1 && c != '\n') line += c;
    ::close(fds[0]);
    if (daemon_ <= 0 || line.empty()) throw std::runtime_error("dbus-daemon did not start");
    address_ = line;

    // The previous value is kept in an optional so the destructor can tell "unset" from "set to
    // empty" when restoring.
    const char* old = std::getenv("DBUS_SYSTEM_BUS_ADDRESS");
    if (old != nullptr) oldAddress_ = old;
    setenv("DBUS_SYSTEM_BUS_ADDRESS", address_.c_str(), 1);
    // Never the real system bus: everything below must reach ours.
    const char* now = std::getenv("DBUS_SYSTEM_BUS_ADDRESS");
    if (now == nullptr || address_ != now) throw std::runtime_error("DBUS_SYSTEM_BUS_ADDRESS is not ours");

    // The connection is made only after the variable names the private bus.
    bus_ = nm::Bus::ConnectSystem();
    // Without the service, mock_ stays -1, so the destructor signals only the daemon.
    if (!withService) return;
    const int mockLog = ::open((dir_ / "mock.log").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    // The mock's stdout and stderr share one log file in the temporary directory.
    mock_ = Spawn({kPython, "-m", "dbusmock", "--template", "networkmanager"}, mockLog, mockLog);
    ::close(mockLog);
    if (mock_ <= 0 || !PollUntil([&] { return bus_->NameHasOwner(nm::kService); }))
      throw std::runtime_error("the NetworkManager mock did not come up");
  }

  ~NmMock() {
    // The connection is dropped before the daemon it talks to is terminated. The mock is stopped
    // before the daemon.
    bus_.reset();
    for (pid_t pid : {mock_, daemon_}) {
      if (pid <= 0) continue;
      kill(pid, SIGTERM);
      int status = 0;
      waitpid(pid, &status, 0);
    }
    // The variable is restored even if the test changed it meanwhile.
    if (oldAddress_)
      setenv("DBUS_SYSTEM_BUS_ADDRESS", oldAddress_->c_str(), 1);
    else
      unsetenv("DBUS_SYSTEM_BUS_ADDRESS");
  }

  // The object owns child processes and process-wide environment state, so copies are forbidden.
  NmMock(const NmMock&) = delete;
  NmMock& operator=(const NmMock&) = delete;

  nm::Bus& Bus() { return *bus_; }
  const std::string& Address() const { return address_; }

  std::string AddEthernet(const std::string& name, const std::string& iface, int state) {
    return Mock("AddEthernetDevice", g_variant_new("(ssi)", name.c_str(), iface.c_str(), state));
  }

  // A Wi-Fi device that can also be told to disconnect, as the real one can.
  std::string AddWifi(const std::string& name, const std::string& iface, int state) {
    // AddMethod installs a Python body as Disconnect on the device interface, with empty in and
    // out signatures. It removes the active connection if there is one, otherwise it marks the
    // device disconnected.
    const std::string path = Mock("AddWiFiDevice", g_variant_new("(ssi)", name.c_str(), iface.c_str(), state));
    const char* code =
        "ac = self.Get('org.freedesktop.NetworkManager.Device', 'ActiveConnection')\n"
        "if ac != '/':\n"
        "    self.RemoveActiveConnection(self.path, ac)\n"
        "else:\n"
        "    self.SetDeviceDisconnected(self.path)\n";
    bus_->Call(path, kMockIface, "AddMethod",
               g_variant_new("(sssss)", nm::kDeviceIface, "Disconnect", "", "", code));
    return path;
  }

  std::string AddAccessPoint(const std::string& device, const std::string& name, const std::string& ssid,
                             const std::string& bssid, std::uint32_t mode, std::uint8_t strength,
                             std::uint32_t security) {
    // Frequency and rate are fixed at 2412 and 54000 for every access point.
    return Mock("AddAccessPoint", g_variant_new("(ssssuuuyu)", device.c_str(), name.c_str(), ssid.c_str(),
                                                bssid.c_str(), mode, 2412u, 54000u, strength, security));
  }

  void SetProperty(const std::string& path, const char* iface, const char* name, GVariant* value) {
    bus_->Call(kMockPath, kMockIface, "SetProperty", g_variant_new("(sssv)", path.c_str(), iface, name, value));
  }

  // A saved profile, activated on the device when one is given.
  std::string AddProfile(const nm::Settings& settings, const std::string& device = {}) {
    // "/" as the third ActivateConnection argument names no specific object.
    const nm::Variant reply = bus_->Call(nm::kSettingsPath, nm::kSettingsIface, "AddConnection",
                                         g_variant_new("(@a{sa{sv}})", nm::BuildSettings(settings)), "(o)");
    const gchar* path = nullptr;
    // "&o" borrows the string from the reply, so it is copied into `profile` while the reply is
    // still alive.
    g_variant_get(reply.get(), "(&o)", &path);
    const std::string profile = path;
    if (!device.empty())
      bus_->Call(nm::kManagerPath, nm::kManagerIface, "ActivateConnection",
                 g_variant_new("(ooo)", profile.c_str(), device.c_str(), "/"));
    return profile;
  }

  std::uint32_t DeviceState(const std::string& device) {
    return nm::AsUint32(bus_->Get(device, nm::kDeviceIface, "State"));
  }

 private:
  // Every mock control method called here answers with a single string, usually an object path. It
  // is borrowed with "&s" and copied into the returned std::string before the reply is released.
  std::string Mock(const char* method, GVariant* args) {
    const nm::Variant reply = bus_->Call(kMockPath, kMockIface, method, args, "(s)");
    const gchar* out = nullptr;
    g_variant_get(reply.get(), "(&s)", &out);
    return out;
  }

  TempDir tempDir_{"kestrune-nm"};
  // The reference binds to tempDir_'s path, so tempDir_ must stay declared above it. Members
  // initialise in declaration order, and the constructor body writes into this directory.
  const std::filesystem::path& dir_ = tempDir_.Path();
  std::string address_;
  std::optional<std::string> oldAddress_;
  pid_t daemon_ = -1;
  pid_t mock_ = -1;
  std::shared_ptr<nm::Bus> bus_;
};

// Each test gets a fresh bus and mock.
class NmFixture : public ::testing::Test {
 protected:
  // The macro may skip or fail the test before anything is started. A throw from the NmMock
  // constructor fails the test instead.
  void SetUp() override {
    NMTEST_REQUIRE_TOOLS();
    mock_ = std::make_unique<NmMock>();
    ASSERT_NE(std::getenv("DBUS_SYSTEM_BUS_ADDRESS"), nullptr);
  }
  // Resetting here runs the NmMock destructor, which stops both processes and restores the bus
  // address before the next test.
  void TearDown() override { mock_.reset(); }

  NmMock& Mock() { return *mock_; }

  std::unique_ptr<NmMock> mock_;
};

inline nm::Variant Str(const std::string& s) { return nm::Adopt(nm::StringValue(s)); }

}  // namespace nmtest
