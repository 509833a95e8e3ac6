// The block list of the "Connected devices" window in setup.ini: a section of
// its own, written at once, the rest of the file and its encoding as they
// were; read at the next start and handed to the radio of the simulated air,
// which carries it with the hosted network.
#include <gtest/gtest.h>

#include <QAction>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThread>
#include <QPushButton>
#include <QTreeWidget>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/IniFile.h"
#include "fixtures/FileText.h"
#include "fixtures/TempDir.h"
#include "platform/sim/SimMachine.h"
#include "platform/sim/SimNetworkScenario.h"
#include "shell/DevicesUnit.h"
#include "shell/Unit1.h"
#include "ui/Form1View.h"
#include "ui/MessageBox.h"
#include "wireless/wifi.h"

namespace fs = std::filesystem;

namespace {

constexpr char kLibrary[] = KESTRUNE_BIN_DIR "/libwireless.so";

// UTF-16 LE with its byte order mark, as an editor on the other system writes it.
std::string Utf16Le(const std::string& ascii) {
  std::string out = "\xFF\xFE";
  for (char c : ascii) {
    out += c;
    out += '\0';
  }
  return out;
}

class DevicesSettings : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("KESTRUNE_SIM_AIR", (air_.Path() / "air").c_str(), 1);
    unsetenv("KESTRUNE_SIM_WIFI");
    machine_.LoadDefaultScenario();
    machine_.System().SetExecutablePath((program_.Path() / "kestrune").string());
    library_ = LoadWifiLibrary(kLibrary);
    previous_ = kestrune::ui::SetMessagePrompt([this](const kestrune::ui::MessageRequest& r) {
      messages_.push_back(r.text.toStdString());
      return kestrune::ui::Answer::Ok;
    });
  }
  void TearDown() override {
    kestrune::ui::SetMessagePrompt(std::move(previous_));
    unsetenv("KESTRUNE_SIM_AIR");
  }
  std::unique_ptr<TForm1> MakeForm() {
    auto form = std::make_unique<TForm1>(machine_.Get(), *library_);
    form->OnTerminate = [] {};
    return form;
  }
  fs::path Settings() const { return program_.Path() / "setup.ini"; }
  std::string HostFileText() const {
    for (const auto& entry : fs::directory_iterator(air_.Path() / "air"))
      if (entry.path().extension() == ".net") return FileText(entry.path());
    return {};
  }

  TempDir air_{"kestrune-devices-air"};
  TempDir program_{"kestrune-devices-program"};
  kestrune::platform::SimMachine machine_;
  std::unique_ptr<TWifiLibrary> library_;
  std::vector<std::string> messages_;
  kestrune::ui::MessagePrompt previous_;
};

TEST_F(DevicesSettings, BlockingWritesItsOwnSectionAndKeepsTheRestAndTheEncoding) {
  const std::string before =
      "; kept as written\r\n[System]\r\nSSID=Home\r\n\r\n[Other]\r\nx = 1 \r\n[BlockedDevices]\r\nNote=mine\r\n";
  { std::ofstream(Settings(), std::ios::binary) << Utf16Le(before); }
  auto form = MakeForm();
  TConnectedDevices& devices = *form->ConnectedDevices();
  devices.Block("02-AA-BB-CC-DD-EE");
  devices.Block("not an address");
  const std::string after =
      "; kept as written\r\n[System]\r\nSSID=Home\r\n\r\n[Other]\r\nx = 1 \r\n[BlockedDevices]\r\nNote=mine\r\n"
      "HardwareAddresses=02:aa:bb:cc:dd:ee\r\n";
  EXPECT_EQ(FileText(Settings()), Utf16Le(after));
  // The window has a row to unblock it by, though the device is away.
  ASSERT_EQ(devices.Form()->lvDevices->topLevelItemCount(), 1);
  EXPECT_EQ(devices.Form()->lvDevices->topLevelItem(0)->text(TConnectedDevicesForm::colState), "Blocked");
  ASSERT_TRUE(devices.Form()->Select("02:aa:bb:cc:dd:ee"));
  EXPECT_FALSE(devices.Form()->btnBlock->isEnabled());
  ASSERT_TRUE(devices.Form()->btnUnblock->isEnabled());
  devices.Form()->btnUnblock->click();
  EXPECT_EQ(FileText(Settings()),
            Utf16Le("; kept as written\r\n[System]\r\nSSID=Home\r\n\r\n[Other]\r\nx = 1 \r\n[BlockedDevices]\r\n"
                    "Note=mine\r\nHardwareAddresses=\r\n"));
  EXPECT_EQ(devices.Form()->lvDevices->topLevelItemCount(), 0);
  EXPECT_TRUE(messages_.empty());
  form->Shutdown();
}

TEST_F(DevicesSettings, TheListReadAtStartGoesWithTheHostedNetwork) {
  { std::ofstream(Settings()) << "[BlockedDevices]\nHardwareAddresses=02:00:00:00:00:0a, junk ,02:00:00:00:00:0B\n"; }
  auto form = MakeForm();
  EXPECT_EQ(form->ConnectedDevices()->BlockList(),
            (std::vector<std::string>{"02:00:00:00:00:0a", "02:00:00:00:00:0b"}));
  form->show();
  form->UpdateActions();
  ASSERT_TRUE(form->View()->actStartSharing->isEnabled());
  form->View()->actStartSharing->trigger();
  ASSERT_TRUE(form->SharingActive());
  EXPECT_NE(HostFileText().find("blocked=02:00:00:00:00:0a,02:00:00:00:00:0b\n"), std::string::npos)
      << HostFileText();
  // While hosting the status bar counts the devices; not before, not after.
  EXPECT_EQ(form->View()->StatusBar1->PanelText(0), "0 devices");
  form->UpdateActions();
  form->View()->actStopSharing->trigger();
  ASSERT_FALSE(form->SharingActive());
  EXPECT_EQ(form->View()->StatusBar1->PanelText(0), "");
  form->Shutdown();
}

TEST_F(DevicesSettings, ASettingsFileThatCannotBeReadIsNotReplaced) {
  fs::create_directory(Settings());
  auto form = MakeForm();
  form->ConnectedDevices()->Block("02:00:00:00:00:01");
  ASSERT_EQ(messages_.size(), 1u);
  EXPECT_NE(messages_[0].find("The block list could not be saved"), std::string::npos) << messages_[0];
  EXPECT_TRUE(fs::is_directory(Settings()));
  // The block itself holds for this run.
  EXPECT_EQ(form->ConnectedDevices()->BlockList(), std::vector<std::string>{"02:00:00:00:00:01"});
  form->Shutdown();
}

// A phone on a second radio of the same air joins the window's network: the
// window counts it, announces it in a balloon whose click opens the list, and
// the row goes when the phone leaves.
TEST_F(DevicesSettings, AJoinIsCountedAnnouncedAndListedAndALeaveTakesTheRowAway) {
  {
    std::ofstream(program_.Path() / "radios.txt")
        << "interface=" << kestrune::platform::kDefaultWirelessGuid << "\ninterface=phone-wlan0\n";
  }
  setenv("KESTRUNE_SIM_WIFI", (program_.Path() / "radios.txt").c_str(), 1);
  setenv("KESTRUNE_SIM_HOSTNAME", "phone", 1);
  auto form = MakeForm();
  form->show();
  form->UpdateActions();
  form->View()->actStartSharing->trigger();
  ASSERT_TRUE(form->SharingActive());
  const int balloons = form->BalloonsShown();

  TWifiNetworkList list{};
  ASSERT_EQ(library_->GetVisibleNetworkList(u"phone-wlan0", &list), 0u);
  std::uint32_t joined = 1;
  for (std::uint32_t i = 0; i < list.Count; ++i)
    if ((list.Entries[i].Security & 0xFF) == 1)
      joined = library_->Connect(u"phone-wlan0", list.Entries[i].SSID, u"73914", 1, list.Entries[i].ConnectParamA,
                                 list.Entries[i].ConnectParamB);
  ASSERT_EQ(joined, 0u);

  const auto waitFor = [](const std::function<bool()>& done) {
    QElapsedTimer timer;
    timer.start();
    while (!done() && timer.elapsed() < 10000) {
      QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
      QThread::msleep(2);
    }
    return done();
  };
  TConnectedDevices& devices = *form->ConnectedDevices();
  ASSERT_TRUE(waitFor([&] { return devices.Rows().size() == 1; }));
  EXPECT_EQ(devices.Rows()[0].Name(), "phone");
  EXPECT_EQ(form->View()->StatusBar1->PanelText(0), "1 device");
  EXPECT_EQ(form->BalloonsShown(), balloons + 1);
  EXPECT_EQ(form->LastBalloonText(), "phone joined your network.");
  EXPECT_FALSE(devices.Form()->isVisible());
  form->TrayIcon1BalloonClick();
  EXPECT_TRUE(devices.Form()->isVisible());
  EXPECT_EQ(devices.Form()->lvDevices->topLevelItemCount(), 1);

  ASSERT_EQ(library_->Disconnect(u"phone-wlan0"), 0u);
  EXPECT_TRUE(waitFor([&] { return devices.Form()->lvDevices->topLevelItemCount() == 0; }));
  EXPECT_EQ(form->View()->StatusBar1->PanelText(0), "0 devices");
  // Leaving is no news: no balloon.
  EXPECT_EQ(form->BalloonsShown(), balloons + 1);
  form->Shutdown();
  unsetenv("KESTRUNE_SIM_WIFI");
  unsetenv("KESTRUNE_SIM_HOSTNAME");
}

}  // namespace
