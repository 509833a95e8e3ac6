// The real executable on a desktop of the test's own, started on the
// simulated machine and driven through the accessibility bus: how it ends
// (signals, Exit) when its settings cannot be written, and what the window
// system shows as its windows' titles, and the German texts of an installed copy.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <sched.h>
#include <string>
#include <thread>
#include <vector>

#include "DesktopSession.h"
#include "fixtures/TempDir.h"
#include "fixtures/FileText.h"

namespace fs = std::filesystem;

namespace {

enum class SettingsKind { Folder, ReadOnlyFile };

// Makes path read-only for the program. Root writes any file it may open, so
// for root the file is read-only the way a read-only mount makes it: in a mount
// namespace of the program's own, which goes with it.
bool ReadOnlyForTheProgram(const fs::path& path) {
  if (getuid() != 0) return true;
  return unshare(CLONE_NEWNS) == 0 && mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 &&
         mount(path.c_str(), path.c_str(), nullptr, MS_BIND, nullptr) == 0 &&
         mount(nullptr, path.c_str(), nullptr, MS_BIND | MS_REMOUNT | MS_RDONLY, nullptr) == 0;
}

class Desktop : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    sessionDir_ = new TempDir("kestrune-desktop");
    session_ = new desktop::DesktopSession(sessionDir_->Path());
    // A panel with a notification area, as a desktop has, before any program starts.
    if (session_->Problem().empty()) trayProblem_ = session_->StartNotificationArea();
  }
  static void TearDownTestSuite() {
    delete session_;
    delete sessionDir_;
    session_ = nullptr;
    sessionDir_ = nullptr;
  }

  void SetUp() override {
    ASSERT_TRUE(session_->Problem().empty()) << session_->Problem();
    const fs::path bin(KESTRUNE_BIN_DIR);
    for (const char* f : {"kestrune", "libwireless.so"}) fs::copy_file(bin / f, dir_.Path() / f);
    fs::copy_file(fs::path(KESTRUNE_SOURCE_DIR) / "data" / "update.dll", dir_.Path() / "update.dll");
  }

  fs::path Settings() const { return dir_.Path() / "setup.ini"; }
  fs::path Air() const { return dir_.Path() / "air"; }
  fs::path SharingRecord() const { return dir_.Path() / "sharing.txt"; }
  fs::path Log() const { return dir_.Path() / "kestrune.log"; }

  std::unique_ptr<desktop::Child> Start(const std::function<bool()>& before = {}) {
    auto env = session_->Environment();
    env.push_back("KESTRUNE_PLATFORM=sim");
    env.push_back("KESTRUNE_SIM_AIR=" + Air().string());
    env.push_back("KESTRUNE_SIM_STATE=" + SharingRecord().string());
    // For a sanitized build: D-Bus libraries built without the sanitizers.
    const std::string supp = std::string(KESTRUNE_SOURCE_DIR) + "/tests/desktop/";
    env.push_back("TSAN_OPTIONS=suppressions=" + supp + "tsan.supp");
    env.push_back("LSAN_OPTIONS=suppressions=" + supp + "lsan.supp");
    env.insert(env.end(), extraEnv_.begin(), extraEnv_.end());
    return std::make_unique<desktop::Child>(std::vector<std::string>{(dir_.Path() / "kestrune").string()}, env,
                                            Log(), -1, before);
  }

  // Networks this process has on the simulated air.
  int Hosted(pid_t pid) const {
    int n = 0;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(Air(), ec))
      if (e.path().filename().string().rfind("host-" + std::to_string(pid) + "-", 0) == 0) ++n;
    return n;
  }
  bool Sharing() const {
    const std::string record = FileText(SharingRecord());
    return record.find("public=") != std::string::npos || record.find("private=") != std::string::npos;
  }

  // "Start WiFi" as a user reaches it, and the box that confirms it answered.
  void StartWifi(desktop::Child& app) {
    std::string out;
    ASSERT_TRUE(session_->Drive({"press", "menu item", "Controls", "press", "menu item", "WiFi Settings", "press",
                                 "push button", "Start WiFi", "press", "push button", "OK"},
                                &out))
        << out << FileText(Log());
    ASSERT_EQ(Hosted(app.Pid()), 1) << FileText(Log());
    ASSERT_TRUE(Sharing()) << FileText(SharingRecord());
  }

  static TempDir* sessionDir_;
  static desktop::DesktopSession* session_;
  static std::string trayProblem_;
  TempDir dir_{"kestrune-desktop-app"};
  std::vector<std::string> extraEnv_;  // more for the program's environment
};

TempDir* Desktop::sessionDir_ = nullptr;
desktop::DesktopSession* Desktop::session_ = nullptr;
std::string Desktop::trayProblem_;

}  // namespace

// A log-off's SIGTERM, a terminal's SIGINT and SIGHUP, with a settings file
// that cannot be written: no box waits for anyone, the computer stops hosting
// and sharing, the failure goes to standard error, and the process ends.
TEST_F(Desktop, SignalsEndTheRunWithoutWaitingForAnyone) {
  for (const SettingsKind settings : {SettingsKind::Folder, SettingsKind::ReadOnlyFile}) {
    for (const int sig : {SIGTERM, SIGINT, SIGHUP}) {
      SCOPED_TRACE(std::string(settings == SettingsKind::Folder ? "folder" : "read-only file") + ", signal " +
                   std::to_string(sig));
      fs::remove_all(Settings());
      fs::remove(Log());
      std::function<bool()> before;
      if (settings == SettingsKind::Folder) {
        fs::create_directory(Settings());
      } else {
        std::ofstream(Settings()) << "[System]\r\nSSID=Mine\r\n";
        fs::permissions(Settings(), fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
        before = [path = Settings()] { return ReadOnlyForTheProgram(path); };
      }
      auto app = Start(before);
      StartWifi(*app);
      app->Signal(sig);
      // Long enough for any machine, far shorter than a person at a box.
      const auto status = app->Wait(std::chrono::seconds(10));
      ASSERT_TRUE(status.has_value()) << "still running after the signal\n" << FileText(Log());
      EXPECT_EQ(*status, 0) << FileText(Log());
      EXPECT_EQ(Hosted(app->Pid()), 0);
      EXPECT_FALSE(Sharing()) << FileText(SharingRecord());
      EXPECT_NE(FileText(Log()).find("Unable to write to " + Settings().string()), std::string::npos) << FileText(Log());
      if (settings == SettingsKind::Folder)
        EXPECT_TRUE(fs::is_directory(Settings()));
      else
        EXPECT_EQ(FileText(Settings()), "[System]\r\nSSID=Mine\r\n");
    }
  }
}

// Exit by a person still tells them, once the computer is clean.
TEST_F(Desktop, ExitShowsTheFailureOnlyAfterHostingAndSharingAreOff) {
  fs::create_directory(Settings());
  auto app = Start();
  StartWifi(*app);
  std::string out;
  ASSERT_TRUE(session_->Drive({"press", "push button", "Exit", "press", "push button", "Yes", "wait", "label",
                               "Unable to write to " + Settings().string()},
                              &out))
      << out << FileText(Log());
  EXPECT_EQ(Hosted(app->Pid()), 0);
  EXPECT_FALSE(Sharing());
  EXPECT_TRUE(app->Running());
  ASSERT_TRUE(session_->Drive({"press", "push button", "OK"}, &out)) << out;
  const auto status = app->Wait(std::chrono::seconds(10));
  ASSERT_TRUE(status.has_value());
  EXPECT_EQ(*status, 0) << FileText(Log());
}

// A box left open by a person does not hold a log-off.
TEST_F(Desktop, ASignalWhileABoxIsOpenStillEndsTheRun) {
  auto app = Start();
  StartWifi(*app);
  std::string out;
  ASSERT_TRUE(session_->Drive({"press", "push button", "Exit", "wait", "push button", "No"}, &out)) << out;
  app->Signal(SIGTERM);
  const auto status = app->Wait(std::chrono::seconds(10));
  ASSERT_TRUE(status.has_value()) << "still running after the signal\n" << FileText(Log());
  EXPECT_EQ(*status, 0) << FileText(Log());
  EXPECT_EQ(Hosted(app->Pid()), 0);
  EXPECT_FALSE(Sharing());
  EXPECT_NE(FileText(Settings()).find("SSID=KESTRUNE\r\n"), std::string::npos);
}

// What a window manager shows: _NET_WM_NAME, not only the title asked for.
TEST_F(Desktop, TheWindowSystemSeesTheBoxAsMessageAndTheWindowByItsBrandedName) {
  // The branding file's "[System]\r\nAPPLICATION_NAME=Foo Router\r\n".
  std::ofstream(dir_.Path() / "update.dll", std::ios::trunc) << "W1N5c3RlbV0NCkFQUExJQ0FUSU9OX05BTUU9Rm9vIFJvdXRlcg0K\n";
  auto app = Start();
  std::string out;
  ASSERT_TRUE(session_->Drive({"press", "menu item", "Controls", "press", "menu item", "WiFi Settings", "press",
                               "push button", "Start WiFi", "wait", "push button", "OK"},
                              &out))
      << out << FileText(Log());
  const auto windows = session_->Windows();
  int main = 0, box = 0;
  for (const auto& w : windows) {
    SCOPED_TRACE(w.id + " " + w.wmName);
    if (w.wmName == "Foo Router") {
      ++main;
      EXPECT_EQ(w.netWmName, "Foo Router");
    } else if (w.wmName == "Message") {
      ++box;
      EXPECT_EQ(w.netWmName, "Message");
    }
  }
  EXPECT_EQ(main, 1);
  EXPECT_EQ(box, 1);
  ASSERT_TRUE(session_->Drive({"press", "push button", "OK"}, &out)) << out;
}

// Closing to the tray tells the user, through the desktop's notifications,
// that the program still runs.
TEST_F(Desktop, MinimizeToTrayShowsTheBackgroundBalloon) {
  ASSERT_TRUE(trayProblem_.empty()) << trayProblem_;
  auto app = Start();
  std::string out;
  ASSERT_TRUE(session_->Drive({"press", "menu item", "File", "press", "menu item", "Minimize To Tray"}, &out)) << out;
  std::vector<desktop::DesktopSession::Notification> shown;
  for (int i = 0; i < 200 && shown.empty(); ++i) {
    shown = session_->Notifications();
    if (shown.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  ASSERT_EQ(shown.size(), 1u) << FileText(Log());
  EXPECT_EQ(shown[0].title, "KESTRUNE");
  EXPECT_EQ(shown[0].text, "KESTRUNE is running in the background!");
  EXPECT_EQ(shown[0].timeoutMs, 3000);
  EXPECT_TRUE(app->Running());
}

// A German user of an installed copy: the catalogue beside the executable gives
// the status bar, the menus, the Options dialog and Qt's own buttons their
// German texts, as the accessibility bus and the window system see them.
TEST_F(Desktop, TheStatusBarAndOptionsSpeakTheUsersLanguage) {
  fs::copy(fs::path(KESTRUNE_BIN_DIR) / "locale", dir_.Path() / "locale", fs::copy_options::recursive);
  extraEnv_ = {"LC_ALL=C.UTF-8", "LANGUAGE=de"};
  auto app = Start();
  std::string out;
  ASSERT_TRUE(session_->Drive({"wait", "label", "Mit dem Internet verbunden"}, &out)) << out << FileText(Log());
  ASSERT_TRUE(session_->Drive({"press", "push button", "Beenden", "wait", "label",
                               "Alle anderen Geräte, die mit Ihrem Computer verbunden sind, werden getrennt. Möchten "
                               "Sie das Programm beenden?",
                               "wait", "push button", "Ja", "press", "push button", "Nein"},
                              &out))
      << out << FileText(Log());
  ASSERT_TRUE(session_->Drive({"press", "menu item", "Steuerung", "press", "menu item", "Optionen", "wait", "check box",
                               "Mit Windows automatisch starten", "wait", "check box", "Minimiert starten"},
                              &out))
      << out << FileText(Log());
  int dialogs = 0;
  for (const auto& w : session_->Windows()) dialogs += w.wmName == "Optionen" && w.netWmName == "Optionen";
  EXPECT_EQ(dialogs, 1);
  ASSERT_TRUE(session_->Drive({"press", "push button", "Abbrechen"}, &out)) << out;
}
