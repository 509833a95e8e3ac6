// The real main window on the real Linux platform and the NetworkManager
// wireless library, driven line by line from standard input as a user would
// drive it, for the radio bed to check from outside. Message boxes are
// answered (OK, and Yes to the exit question) and printed.
//   start | stop | connect | disconnect | refresh   trigger the action
//   state                                           what the window shows
//   networks                                        the controller's list: name, state, security
//   connections                                     the catalogue the window last read
//   wait-wireless TEXT SECONDS                      until the wireless group says TEXT
//   exit                                            "Exit", answered Yes
// Each command's last line is "done", "disabled" or "timeout".
#include <stdlib.h>
#include <unistd.h>

#include <QAction>
#include <QApplication>
#include <QLabel>
#include <QPlainTextEdit>
#include <QSocketNotifier>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <exception>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <thread>

#include "core/Thread.h"
#include "platform/Platform.h"
#include "platform/SystemInfo.h"
#include "sharing/ConnectionUnit.h"
#include "shell/DevicesUnit.h"
#include "shell/Unit1.h"
#include "shell/UnitGlobal.h"
#include "ui/Form1View.h"
#include "ui/HandOverPump.h"
#include "ui/MessageBox.h"
#include "wireless/WifiNetwork.h"
#include "wireless/wifi.h"

namespace {

void Say(const QString& line) {
  std::printf("%s\n", line.toLocal8Bit().constData());
  std::fflush(stdout);
}

QString OneLine(QString text) { return text.replace(QStringLiteral("\r\n"), QStringLiteral(" ")).replace('\n', ' '); }

void Trigger(TForm1& form, QAction* action) {
  form.UpdateActions();
  if (!action->isEnabled()) {
    Say(QStringLiteral("disabled"));
    return;
  }
  action->trigger();
  Say(QStringLiteral("done"));
}

void State(TForm1& form) {
  TForm1View& v = *form.View();
  form.UpdateActions();
  Say(QStringLiteral("wireless %1").arg(v.lblWirelessStatus->text()));
  Say(QStringLiteral("wireless-device %1").arg(OneLine(v.mmoWirelessDescription->toPlainText())));
  Say(QStringLiteral("source %1").arg(v.lblWiredStatus->text()));
  Say(QStringLiteral("source-device %1").arg(OneLine(v.mmoSrcConnDescription->toPlainText())));
  Say(QStringLiteral("availability %1").arg(OneLine(v.lblStartSharing->text())));
  Say(QStringLiteral("hint %1").arg(OneLine(v.lblInternetSharedHint->text())));
  Say(QStringLiteral("start %1").arg(v.actStartSharing->isEnabled() ? 1 : 0));
  Say(QStringLiteral("sharing %1").arg(form.SharingActive() ? 1 : 0));
  Say(QStringLiteral("done"));
}

// The catalogue as the window last read it: what it chose from.
void Connections(TForm1& form) {
  if (TConnectionManager* catalogue = form.ConnectionManager())
    for (int i = 0; i < catalogue->Connections().Count(); ++i)
      if (const TConnection* c = catalogue->Connection(i))
        Say(QStringLiteral("connection %1 %2 status=%3 wireless=%4 %5")
                .arg(QString::fromStdString(c->Guid), QString::fromStdString(c->Name))
                .arg(c->Status)
                .arg(c->IsWireless ? 1 : 0)
                .arg(QString::fromStdString(c->DeviceName)));
  Say(QStringLiteral("done"));
}

void Networks(TForm1& form) {
  TWifiConnection* wifi = form.Wifi();
  for (int i = 0; wifi != nullptr && i < wifi->NetworkCount(); ++i)
    if (const TWLanNetwork* n = wifi->Network(i))
      Say(QStringLiteral("network %1 %2 %3").arg(QString::fromStdU16String(n->FSSID)).arg(n->FState).arg(n->FSecurity));
  Say(QStringLiteral("done"));
}

// Runs the window's own loop, so that what reaches it from other threads is
// shown, until ready() or seconds have passed (false then).
bool WaitUntil(const std::function<bool()>& ready, int seconds, int stepMs = 20) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  while (!ready()) {
    if (std::chrono::steady_clock::now() > until) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, stepMs);
    std::this_thread::sleep_for(std::chrono::milliseconds(stepMs));
  }
  return true;
}

void WaitWireless(TForm1& form, const QString& text, int seconds) {
  if (!WaitUntil([&] { return form.View()->lblWirelessStatus->text() == text; }, seconds)) {
    Say(QStringLiteral("wireless %1").arg(form.View()->lblWirelessStatus->text()));
    Say(QStringLiteral("timeout"));
    return;
  }
  Say(QStringLiteral("done"));
}

// The rows of the devices window and the status bar's count, as a user sees them.
void Devices(TForm1& form) {
  const TConnectedDevices* devices = form.ConnectedDevices();
  for (const kestrune::TDevice& d : devices->Rows())
    Say(QStringLiteral("device %1 %2 %3 %4 %5")
            .arg(QString::fromStdString(d.hardwareAddress), QString::fromStdString(d.address.empty() ? "-" : d.address),
                 QString::fromStdString(d.Name()), d.connected ? QStringLiteral("on") : QStringLiteral("off"),
                 d.blocked ? QStringLiteral("blocked") : QStringLiteral("allowed")));
  Say(QStringLiteral("count %1").arg(form.View()->StatusBar1->PanelText(0)));
  Say(QStringLiteral("done"));
}

// Until as many devices are connected, each with an address, as the window's
// own notifications show them (no refresh asked for here).
void WaitDevices(TForm1& form, int count, int seconds) {
  const auto ready = [&] {
    const auto& rows = form.ConnectedDevices()->Rows();
    return std::count_if(rows.begin(), rows.end(), [](const kestrune::TDevice& d) {
             return d.connected && !d.address.empty();
           }) == count;
  };
  Say(WaitUntil(ready, seconds) ? QStringLiteral("done") : QStringLiteral("timeout"));
}

// For the benchmark: the wall-clock time (seconds since 1970) at which the
// window first shows a row for mac, looked for every few milliseconds.
void TimeDevice(TForm1& form, const std::string& mac, int seconds) {
  const auto shown = [&] {
    const auto& rows = form.ConnectedDevices()->Rows();
    return std::any_of(rows.begin(), rows.end(),
                       [&](const kestrune::TDevice& d) { return d.connected && d.hardwareAddress == mac; });
  };
  if (!WaitUntil(shown, seconds, 2)) {
    Say(QStringLiteral("timeout"));
    return;
  }
  const auto now = std::chrono::system_clock::now().time_since_epoch();
  Say(QStringLiteral("at %1").arg(QString::number(std::chrono::duration<double>(now).count(), 'f', 6)));
  Say(QStringLiteral("done"));
}

int Run() {
  // Beside the program, as the real one: the branding file and the settings.
  const std::string appDir = kestrune::platform::DirectoryOf(kestrune::platform::RunningExecutablePath());
  LoadBrandingFile(appDir);
  auto platform = kestrune::platform::CreatePlatform("linux");
  const auto library = LoadWirelessLibrary(appDir);
  kestrune::ui::SetMessagePrompt([](const kestrune::ui::MessageRequest& r) {
    Say(QStringLiteral("box %1").arg(OneLine(r.text)));
    return r.buttons == kestrune::ui::Buttons::YesNo ? kestrune::ui::Answer::Yes : kestrune::ui::Answer::Ok;
  });
  TForm1 form(platform->Get(), *library);
  form.OnTerminate = [] { QCoreApplication::quit(); };
  form.show();
  Say(QStringLiteral("ready"));
  TForm1View& v = *form.View();
  std::string pending;
  QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
  QObject::connect(&input, &QSocketNotifier::activated, &form, [&] {
    char buffer[512];
    const ssize_t n = read(STDIN_FILENO, buffer, sizeof buffer);
    if (n <= 0) {
      input.setEnabled(false);
      v.actExit->trigger();
      return;
    }
    pending.append(buffer, static_cast<std::size_t>(n));
    for (std::size_t end; (end = pending.find('\n')) != std::string::npos;) {
      std::istringstream words(pending.substr(0, end));
      pending.erase(0, end + 1);
      std::string command;
      words >> command;
      if (command == "start") Trigger(form, v.actStartSharing);
      else if (command == "stop") Trigger(form, v.actStopSharing);
      else if (command == "connect") Trigger(form, v.actConnect);
      else if (command == "disconnect") Trigger(form, v.actDisconnect);
      else if (command == "refresh") Trigger(form, v.actRefresh2);
      else if (command == "state") State(form);
      else if (command == "networks") Networks(form);
      else if (command == "connections") Connections(form);
      else if (command == "devices") Devices(form);
      else if (command == "wait-devices") {
        int count = 1;
        int seconds = 10;
        words >> count >> seconds;
        WaitDevices(form, count, seconds);
      } else if (command == "time-device") {
        std::string mac;
        int seconds = 30;
        words >> mac >> seconds;
        TimeDevice(form, mac, seconds);
      } else if (command == "block" || command == "unblock") {
        std::string mac;
        words >> mac;
        TConnectedDevicesForm* devices = form.ConnectedDevices()->Form();
        (command == "block" ? devices->OnBlock : devices->OnUnblock)(mac);
        Say(QStringLiteral("done"));
      }
      else if (command == "wait-wireless") {
        std::string text;
        int seconds = 10;
        words >> text >> seconds;
        WaitWireless(form, QString::fromStdString(text), seconds);
      } else if (command == "exit") {
        input.setEnabled(false);
        v.actExit->trigger();
      } else {
        Say(QStringLiteral("unknown"));
      }
    }
  });
  QApplication::exec();
  form.Shutdown();
  Say(QStringLiteral("ended"));
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  kestrune::TThread::SetMainThread(std::this_thread::get_id());
  QApplication app(argc, argv);
  QApplication::setQuitOnLastWindowClosed(false);
  kestrune::ui::THandOverPump handOvers;
  try {
    return Run();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "kestrune_radio_window: %s\n", e.what());
    Say(QStringLiteral("failed"));
    return 4;
  }
}
