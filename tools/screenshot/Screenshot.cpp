// Pictures of the main window's three pages on the simulated laptop, and of
// the wireless service troubleshooter on the laptop turned into Windows XP,
// for the documentation:
//   kestrune_screenshot <folder> [language]
// writes home.png, hotspot-setup.png (Wi-Fi started, a phone joined),
// connect.png, join-code.png, devices.png and
// troubleshooter-cycling.png, troubleshooter-success.png and
// troubleshooter-failure.png there. With a language (the catalogue beside the
// tool), the same pictures end in -<language>, and the dialogs come too:
// options, options-wrong-key (its box), picker, about and exit (its question).
// Settings and the simulated air go to a temporary folder, so neither the
// program folder nor a running instance is touched.
#include <stdlib.h>

#include <QAction>
#include <QApplication>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>
#include <QElapsedTimer>
#include <QPixmap>
#include <QThread>
#include <clocale>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "core/Thread.h"
#include "ui/HandOverPump.h"
#include "fixtures/TempDir.h"
#include "platform/SystemInfo.h"
#include "platform/sim/SimMachine.h"
#include "platform/sim/SimNetworkScenario.h"
#include "shell/AboutUnit.h"
#include "shell/DevicesUnit.h"
#include "shell/OptionsUnit.h"
#include "shell/SelectNetworkFormUnit.h"
#include "shell/Unit1.h"
#include "shell/UnitGlobal.h"
#include "support/UnitWifiTroubleShooter.h"
#include "ui/Form1View.h"
#include "ui/JoinCodeView.h"
#include "ui/MessageBox.h"
#include "ui/ModalDialog.h"
#include "ui/Translate.h"
#include "wireless/WifiNetwork.h"
#include "wireless/wifi.h"

namespace fs = std::filesystem;

namespace {

bool WaitFor(const std::function<bool()>& done, int timeoutMs = 10000) {
  QElapsedTimer timer;
  timer.start();
  while (!done()) {
    if (timer.elapsed() > timeoutMs) return done();
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    QThread::msleep(5);
  }
  return true;
}

// The user's language for the texts that the catalogues translate; nullptr:
// the original texts, whatever the environment asks for.
void UseLanguage(const char* language) {
  // gettext reads LANGUAGE in any locale but the plain C one.
  std::setlocale(LC_ALL, "C.UTF-8");
  if (language)
    setenv("LANGUAGE", language, 1);
  else
    unsetenv("LANGUAGE");
}

// Lets pending layout and paint work finish before a picture is taken.
void Settle() {
  for (int i = 0; i < 10; ++i) {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    QThread::msleep(10);
  }
}

void Save(QWidget& window, const fs::path& file) {
  Settle();
  const QPixmap picture = window.grab();
  if (picture.isNull() || !picture.save(QString::fromStdString(file.string()), "PNG"))
    throw std::runtime_error("cannot write " + file.string());
  std::printf("%s\n", file.c_str());
}

void TroubleShooterPictures(kestrune::platform::SimMachine& machine, TForm1View& view, const fs::path& out,
                            const std::string& suffix);

// act() opens a real message box (Qt's own buttons included); it is pictured,
// then answered with No or OK.
void SaveNextBox(const fs::path& file, const std::function<void()>& act) {
  const auto previous = kestrune::ui::SetMessagePrompt({});
  bool saved = false;
  QTimer poll;
  poll.setInterval(20);
  QObject::connect(&poll, &QTimer::timeout, [&] {
    auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    if (box == nullptr || !box->isVisible()) return;
    poll.stop();
    Save(*box, file);
    saved = true;
    QAbstractButton* answer = box->button(QMessageBox::No);
    (answer != nullptr ? answer : box->button(QMessageBox::Ok))->click();
  });
  poll.start();
  act();
  poll.stop();
  kestrune::ui::SetMessagePrompt(previous);
  if (!saved) throw std::runtime_error("no box for " + file.string());
}

// The dialogs in the user's language: Options as it opens and its box for a
// key of a wrong length, the picker, About, and the question before Exit.
void DialogPictures(TForm1& form, const fs::path& out, const std::string& suffix) {
  const auto picture = [&](const char* name) { return out / (std::string(name) + suffix + ".png"); };
  TForm1View& view = *form.View();
  const auto previousRunner = kestrune::ui::SetModalRunner([&](QDialog& dialog) {
    dialog.show();
    if (auto* options = dynamic_cast<TOptionsForm*>(&dialog)) {
      Save(dialog, picture("options"));
      options->edtPassword->setText(QStringLiteral("123"));
      SaveNextBox(picture("options-wrong-key"), [&] { options->Button1->click(); });
    } else if (dynamic_cast<TSelectNetworkForm*>(&dialog) != nullptr) {
      Save(dialog, picture("picker"));
    } else if (dynamic_cast<TAboutBox*>(&dialog) != nullptr) {
      Save(dialog, picture("about"));
    }
    dialog.reject();
    return static_cast<int>(QDialog::Rejected);
  });
  view.actOptions->trigger();
  view.actHotspotTab->trigger();
  view.btnSource->click();
  view.actAbout->trigger();
  kestrune::ui::SetModalRunner(previousRunner);
  SaveNextBox(picture("exit"), [&] { view.actExit->trigger(); });
  for (const char* name : {"options", "options-wrong-key", "picker", "about", "exit"})
    if (!fs::exists(picture(name))) throw std::runtime_error("no " + picture(name).string());
}


constexpr char kPhoneRadio[] = "phone-wlan0";

// The phone's radio joins the laptop's network, as a phone on the same air would.
void JoinAsAPhone(const TWifiLibrary& library) {
  const std::u16string radio = u"phone-wlan0";
  TWifiNetworkList list{};
  if (library.GetVisibleNetworkList(radio.c_str(), &list) != 0) throw std::runtime_error("the phone sees no air");
  for (std::uint32_t i = 0; i < list.Count; ++i) {
    const TWifiNetworkEntry& e = list.Entries[i];
    if ((e.Security & 0xFF) != 1) continue;
    if (library.Connect(radio.c_str(), e.SSID, u"73914", 1, e.ConnectParamA, e.ConnectParamB) != 0)
      throw std::runtime_error("the phone could not join");
    return;
  }
  throw std::runtime_error("the phone does not see the hotspot");
}

int Run(const fs::path& out, const char* language) {
  std::error_code ec;
  fs::create_directories(out, ec);
  if (ec) throw std::runtime_error("cannot make " + out.string() + ": " + ec.message());

  const std::string appDir = kestrune::platform::DirectoryOf(kestrune::platform::RunningExecutablePath());
  LoadBrandingFile(appDir);
  const auto library = LoadWirelessLibrary(appDir);

  TempDir temp("kestrune-screenshot");
  // An air of its own: another instance's network must not show up in the pictures.
  setenv("KESTRUNE_SIM_AIR", (temp.Path() / "air").c_str(), 1);
  // The laptop's radio, and a second one that plays a phone joining it.
  const fs::path scenario = temp.Path() / "radios.txt";
  {
    std::ofstream(scenario) << "interface=" << kestrune::platform::kDefaultWirelessGuid << "\ninterface=" << kPhoneRadio
                            << "\nneighbour=CoffeeShop;2;espresso42\n";
  }
  setenv("KESTRUNE_SIM_WIFI", scenario.c_str(), 1);
  setenv("KESTRUNE_SIM_HOSTNAME", "annas-phone", 1);
  // A device blocked earlier, away now.
  std::ofstream(temp.Path() / "setup.ini") << "[BlockedDevices]\nHardwareAddresses=02:5e:10:aa:01:07\n";

  kestrune::platform::SimMachine machine;
  machine.LoadDefaultScenario();
  machine.System().SetExecutablePath((temp.Path() / "kestrune").string());

  // Boxes are answered at once; what they said is reported.
  kestrune::ui::SetMessagePrompt([](const kestrune::ui::MessageRequest& r) {
    std::fprintf(stderr, "message: %s\n", r.text.toLocal8Bit().constData());
    return r.buttons == kestrune::ui::Buttons::YesNo ? kestrune::ui::Answer::No : kestrune::ui::Answer::Ok;
  });

  const std::string suffix = language != nullptr ? std::string("-") + language : std::string();
  UseLanguage(language);
  InstallQtTranslations(*QCoreApplication::instance());
  TForm1 form(machine.Get(), *library);
  form.OnTerminate = [] {};
  machine.SetWirelessLinkQuery(WirelessLinkOf(form));
  form.show();
  if (!WaitFor([&] { return form.isVisible() && form.LastInternetState() != 0; }))
    throw std::runtime_error("the Internet state never arrived");

  TForm1View& view = *form.View();
  const auto picture = [&](const char* name) { return out / (std::string(name) + suffix + ".png"); };
  view.actHome->trigger();
  Save(form, picture("home"));

  view.actHotspotTab->trigger();
  form.UpdateActions();
  if (!view.actStartSharing->isEnabled()) throw std::runtime_error("\"Start WiFi\" is not enabled");
  view.actStartSharing->trigger();
  form.UpdateActions();
  if (!form.SharingActive()) throw std::runtime_error("Wi-Fi did not start");
  JoinAsAPhone(*library);
  if (!WaitFor([&] { return !view.StatusBar1->PanelText(0).isEmpty(); }))
    throw std::runtime_error("the joined phone is not counted");
  if (language == nullptr && view.StatusBar1->PanelText(0) != QStringLiteral("1 device"))
    throw std::runtime_error("the joined phone is not counted as one device");
  Save(form, picture("hotspot-setup"));
  if (view.PanelText(TForm1View::kSharingPanel) != Translate("Internet Sharing Enabled"))
    throw std::runtime_error("the status bar does not show sharing enabled");

  view.actConnectToHotspot->trigger();
  Save(form, picture("connect"));
  view.imgJoinCode->click();
  view.JoinCodeWindow->resize(300, 340);
  Save(*view.JoinCodeWindow, picture("join-code"));
  view.JoinCodeWindow->close();
  view.actConnectedDevices->trigger();
  TConnectedDevicesForm& devices = *form.ConnectedDevices()->Form();
  devices.Select(form.ConnectedDevices()->Rows().front().hardwareAddress);
  Save(devices, picture("devices"));
  devices.close();

  machine.System().SetVersion(5, 1);
  TroubleShooterPictures(machine, view, out, suffix);
  if (language != nullptr) DialogPictures(form, out, suffix);

  form.Shutdown();
  machine.SetWirelessLinkQuery({});
  return 0;
}

// The troubleshooter: a service that is stopped, repaired at the tick, and
// once more without an interface it could put the service in charge of.
// Pictures troubleshooter-{cycling,success,failure}<suffix>.png.
void TroubleShooterPictures(kestrune::platform::SimMachine& machine, TForm1View& view, const fs::path& out,
                            const std::string& suffix) {
  const auto picture = [&](const char* state) { return out / ("troubleshooter-" + std::string(state) + suffix + ".png"); };
  for (const char* state : {"cycling", "success", "failure"}) fs::remove(picture(state));
  kestrune::platform::SimService stopped;
  stopped.state = kestrune::platform::SERVICE_STOPPED;
  machine.Services().AddService("wzcsvc", stopped);
  namespace kp = kestrune::platform;
  const std::string interfaceKey = kp::JoinRegistryPath({kp::kWirelessServiceInterfacesKey, kp::kDefaultWirelessGuid});
  const auto flags = static_cast<std::uint32_t>(
      machine.Registry().GetValue(kp::HKEY_LOCAL_MACHINE, interfaceKey, "ControlFlags").number);
  bool cycled = false;
  const auto previousRunner = kestrune::ui::SetModalRunner([&](QDialog& dialog) {
    auto& window = dynamic_cast<TFrmTroubleShooter&>(dialog);
    window.show();
    if (!cycled) {
      if (!WaitFor([&] { return window.imgAnimate1->isVisible(); }))
        throw std::runtime_error("the troubleshooter's pictures do not cycle");
      Save(window, picture("cycling"));
      cycled = true;
    }
    const QString cancel = window.btnCancel->text();
    window.Timer1->setInterval(0);
    if (!WaitFor([&] { return !window.Timer1->isActive() && window.btnCancel->text() != cancel; }))
      throw std::runtime_error("the troubleshooter shows no outcome");
    const bool success = window.AnimateThread()->FMode == 1;
    Save(window, picture(success ? "success" : "failure"));
    window.reject();
    return static_cast<int>(QDialog::Rejected);
  });
  view.actTroubleShooter->trigger();
  machine.Services().AddService("wzcsvc", stopped);
  machine.Registry().DeleteKey(kestrune::platform::HKEY_LOCAL_MACHINE,
                               kestrune::platform::kWirelessServiceInterfacesKey);
  machine.Registry().CreateKey(kestrune::platform::HKEY_LOCAL_MACHINE,
                               kestrune::platform::kWirelessServiceInterfacesKey);
  view.actTroubleShooter->trigger();
  kestrune::ui::SetModalRunner(previousRunner);
  // The laptop's wireless interface back, for the next pictures.
  machine.Registry().SetDWord(kp::HKEY_LOCAL_MACHINE, interfaceKey, "ControlFlags", flags);
  // What went wrong inside the window reached the error display, not this function.
  for (const char* state : {"cycling", "success", "failure"})
    if (!fs::exists(picture(state))) throw std::runtime_error("no " + picture(state).string());
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2 && argc != 3) {
    std::fprintf(stderr, "usage: %s <folder> [language]\n", argc > 0 ? argv[0] : "kestrune_screenshot");
    return 2;
  }
  kestrune::TThread::SetMainThread(std::this_thread::get_id());
  QApplication app(argc, argv);
  QApplication::setQuitOnLastWindowClosed(false);
  kestrune::ui::THandOverPump handOvers;
  int rc = 1;
  try {
    rc = Run(argv[1], argc == 3 ? argv[2] : nullptr);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "kestrune_screenshot: %s\n", e.what());
  }
  return rc;
}
