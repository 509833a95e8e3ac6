// A second computer with the real main window: the simulated laptop starts
// Wi-Fi through the window's "Start WiFi", says "started", and when its
// standard input closes leaves through "Exit" as a user would. It then checks
// that the window's shutdown left nothing behind: no sharing, no network on
// the air.
//   kestrune_window_peer [path of libwireless.so]
// Lines on its standard input work the "Connected devices" window as a user
// would and answer with what the window shows:
//   open           the window through the tray menu          -> ok
//   devices        one "device <hw>|<name>|<address>|<since>|<state>" a row, then "end"
//   count          the status bar's device count             -> count <text>
//   balloon        the last tray balloon                     -> balloon <text>
//   block <hw>     selects the row and presses "Block"       -> ok | no row | not enabled
//   unblock <hw>   the same with "Unblock"
//   settings       the block list line of setup.ini          -> settings <line>
// Exit status: 0 all well; 2 Wi-Fi did not start; 3 the exit did not end the
// loop; 4 an error; 5 still sharing; 6 still hosting.
#include <stdlib.h>
#include <unistd.h>

#include <QAction>
#include <QApplication>
#include <QMenu>
#include <QPushButton>
#include <QSocketNotifier>
#include <QTreeWidget>
#include <cerrno>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <system_error>
#include <thread>

#include "../fixtures/TempDir.h"
#include "core/IniFile.h"
#include "core/Thread.h"
#include "ui/HandOverPump.h"
#include "platform/SystemInfo.h"
#include "platform/sim/SimMachine.h"
#include "shell/DevicesUnit.h"
#include "shell/Unit1.h"
#include "ui/Form1View.h"
#include "ui/MessageBox.h"
#include "wireless/wifi.h"

namespace fs = std::filesystem;

namespace {

std::string BesideMe() {
  const std::string exe = kestrune::platform::RunningExecutablePath();
  if (exe.empty()) return kWirelessLibraryFileName;
  return kestrune::platform::DirectoryOf(exe) + kWirelessLibraryFileName;
}

void Say(const char* line) {
  std::printf("%s\n", line);
  std::fflush(stdout);
}

// A network file of this process still in the air folder.
bool StillOnTheAir() {
  const char* air = std::getenv("KESTRUNE_SIM_AIR");
  if (air == nullptr) return false;
  const std::string prefix = "host-" + std::to_string(getpid()) + "-";
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(air, ec)) {
    const std::string name = entry.path().filename().string();
    if (name.rfind(prefix, 0) == 0 && entry.path().extension() == ".net") return true;
  }
  return false;
}

// One line of the devices protocol (see the top of this file).
void Command(TForm1& form, const fs::path& settings, const std::string& line) {
  TConnectedDevicesForm& devices = *form.ConnectedDevices()->Form();
  const auto space = line.find(' ');
  const std::string verb = line.substr(0, space);
  const std::string argument = space == std::string::npos ? "" : line.substr(space + 1);
  if (verb == "open") {
    // Through the tray menu, as a user would.
    for (QAction* a : form.View()->PopupMenu1->actions())
      if (a == form.View()->actConnectedDevices) a->trigger();
    Say(devices.isVisible() ? "ok" : "not shown");
  } else if (verb == "devices") {
    QTreeWidget& list = *devices.lvDevices;
    for (int i = 0; i < list.topLevelItemCount(); ++i) {
      const QTreeWidgetItem* item = list.topLevelItem(i);
      std::string row = "device";
      for (int c : {TConnectedDevicesForm::colHardwareAddress, TConnectedDevicesForm::colName,
                    TConnectedDevicesForm::colAddress, TConnectedDevicesForm::colSince,
                    TConnectedDevicesForm::colState})
        row += (c == TConnectedDevicesForm::colHardwareAddress ? " " : "|") + item->text(c).toStdString();
      Say(row.c_str());
    }
    Say("end");
  } else if (verb == "count") {
    Say(("count " + form.View()->StatusBar1->PanelText(0).toStdString()).c_str());
  } else if (verb == "balloon") {
    Say(("balloon " + form.LastBalloonText().toStdString()).c_str());
  } else if (verb == "block" || verb == "unblock") {
    if (!devices.Select(argument)) return Say("no row");
    QPushButton* button = verb == "block" ? devices.btnBlock : devices.btnUnblock;
    if (!button->isEnabled()) return Say("not enabled");
    button->click();
    Say("ok");
  } else if (verb == "settings") {
    std::string text, found;
    kestrune::ReadWholeFile(settings.string(), text);
    for (std::size_t start = 0; start < text.size();) {
      const std::size_t end = std::min(text.find_first_of("\r\n", start), text.size());
      if (text.compare(start, 18, "HardwareAddresses=") == 0) found = text.substr(start, end - start);
      start = end + 1;
    }
    Say(("settings " + found).c_str());
  } else {
    Say("unknown");
  }
}

int Run(const std::string& libraryPath) {
  const auto library = LoadWifiLibrary(libraryPath);
  TempDir programDir{"kestrune-window-peer"};
  kestrune::platform::SimMachine machine;
  machine.LoadDefaultScenario();
  machine.System().SetExecutablePath((programDir.Path() / "kestrune").string());

  // The boxes a user would answer: OK to the reports, Yes to the exit question.
  kestrune::ui::SetMessagePrompt([](const kestrune::ui::MessageRequest& r) {
    std::fprintf(stderr, "kestrune_window_peer: message: %s\n", r.text.toLocal8Bit().constData());
    return r.buttons == kestrune::ui::Buttons::YesNo ? kestrune::ui::Answer::Yes : kestrune::ui::Answer::Ok;
  });

  bool loopEnded = false;
  {
    TForm1 form(machine.Get(), *library);
    form.OnTerminate = [] { QCoreApplication::quit(); };
    form.show();
    TForm1View& view = *form.View();
    form.UpdateActions();
    if (!view.actStartSharing->isEnabled()) {
      Say("failed: \"Start WiFi\" is not enabled");
      return 2;
    }
    view.actStartSharing->trigger();
    if (!form.SharingActive()) {
      Say("failed: Wi-Fi did not start");
      return 2;
    }
    Say("started");

    QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
    std::string pending;
    QObject::connect(&input, &QSocketNotifier::activated, &form, [&input, &view, &form, &pending, &programDir] {
      char buffer[256];
      const ssize_t n = read(STDIN_FILENO, buffer, sizeof buffer);
      if (n < 0 && (errno == EINTR || errno == EAGAIN)) return;
      if (n > 0) {
        pending.append(buffer, static_cast<std::size_t>(n));
        for (std::size_t eol; (eol = pending.find('\n')) != std::string::npos;) {
          const std::string line = pending.substr(0, eol);
          pending.erase(0, eol + 1);
          Command(form, programDir.Path() / "setup.ini", line);
        }
        return;
      }
      input.setEnabled(false);
      view.actExit->trigger();
    });
    QApplication::exec();
    loopEnded = form.ExitRequested() && !form.isVisible();
    form.Shutdown();
  }
  if (!loopEnded) return 3;
  if (!machine.NetSharing().PublicConnection().empty() || !machine.NetSharing().PrivateConnection().empty())
    return 5;
  if (StillOnTheAir()) return 6;
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  kestrune::TThread::SetMainThread(std::this_thread::get_id());
  QApplication app(argc, argv);
  QApplication::setQuitOnLastWindowClosed(false);
  kestrune::ui::THandOverPump handOvers;
  int rc = 4;
  try {
    rc = Run(argc > 1 ? argv[1] : BesideMe());
  } catch (const std::exception& e) {
    std::fprintf(stderr, "kestrune_window_peer: %s\n", e.what());
    Say("failed");
  }
  return rc;
}
