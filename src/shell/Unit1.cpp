#include "shell/Unit1.h"

#include <QAbstractEventDispatcher>
#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QDialog>
#include <QFrame>
#include <QLayout>
#include <QMetaObject>
#include <QMouseEvent>
#include <QPushButton>
#include <QSessionManager>
#include <QShowEvent>
#include <QSystemTrayIcon>
#include <QTabWidget>
#include <QToolButton>
#include <cstdio>
#include <exception>
#include <system_error>
#include <utility>

#include "core/Errors.h"
#include "core/IniFile.h"
#include "core/Strings.h"
#include "core/Thread.h"
#include "platform/FailureCodes.h"
#include "platform/SystemInfo.h"
#include "platform/UserFiles.h"
#include "sharing/ConnectionUnit.h"
#include "shell/AboutUnit.h"
#include "shell/DevicesUnit.h"
#include "shell/FailureReason.h"
#include "shell/OptionsUnit.h"
#include "shell/SelectNetworkFormUnit.h"
#include "ui/Translate.h"
#include "shell/UnitGlobal.h"
#include "support/CheckUpdateThread.h"
#include "support/UnitWifiTroubleShooter.h"
#include "ui/BusyCursor.h"
#include "ui/Form1View.h"
#include "ui/MessageBox.h"
#include "ui/OffThreadWait.h"
#include "ui/UrlOpener.h"
#include "wireless/JoinCode.h"
#include "wireless/NetUtil.h"
#include "wireless/Reachability.h"
#include "wireless/WifiNetwork.h"

namespace {

constexpr char kSection[] = "System";
constexpr std::int32_t NCS_CONNECTED = 2;
constexpr std::int32_t NCM_LAN = 3;

QString Q(const std::string& s) { return QString::fromStdString(s); }

using kestrune::ui::Answer;
using kestrune::ui::Buttons;
using kestrune::ui::Icon;

void Inform(QWidget* parent, const char* text) { kestrune::ui::ShowMessage(parent, Icon::Information, Translate(text)); }
void Complain(QWidget* parent, const char* text) { kestrune::ui::ShowMessage(parent, Icon::Error, Translate(text)); }
// The failure message with its reason under it, when one is known.
void Complain(QWidget* parent, const char* text, const QString& reason) {
  kestrune::ui::ShowMessage(parent, Icon::Error, reason.isEmpty() ? Translate(text) : Translate(text) + "\n\n" + reason);
}

using kestrune::ui::TBusyCursor;

}  // namespace

TForm1::TForm1(const kestrune::platform::Platform& platform, const TWifiLibrary& wifiLibrary, QWidget* parent)
    : QMainWindow(parent), FPlatform(platform), FWifiLibrary(wifiLibrary) {
  setObjectName(QStringLiteral("Form1"));
  // Every loop ends, a modal one included, whatever its windows say.
  OnTerminate = [] { QCoreApplication::exit(0); };
  FView = new TForm1View(this, Q(ApplicationName));
  FView->PanelState = [this] {
    return TStatusPanelState{FCanShare, FSharingActive, FWifi ? FWifi->GetInternetState() : std::uint8_t{0}};
  };
  ConnectActions();
  try {
    RunCreationSteps();
  } catch (...) {
    // As the application's error display would: the window still comes up.
    kestrune::ui::ShowCurrentException(this);
  }
  UpdateActions();
  // The dialogs follow the window, in this order, whatever its creation did.
  FOptionsForm = new TOptionsForm(this);
  FAboutBox = new TAboutBox(*FPlatform.system, this);
  FSelectNetworkForm = new TSelectNetworkForm(this);
  // Devices on the hosted network, and a balloon for each one that joins.
  FDevices = new TConnectedDevices(FWifiLibrary, FAppDir, FView, this);
  FDevices->Hosting = [this] { return FSharingActive; };
  FDevices->OnJoined = [this](const kestrune::TDevice& d) {
    ShowBalloon(TBalloon::Device, Q(ApplicationName), Translate("%1 joined your network.").arg(Q(d.Name())), 5000);
  };
  FDevices->Start();
}

TForm1::~TForm1() {
  Shutdown();
  // The monitor is gone: none of its reports can arrive any more.
  kestrune::TThread::RemoveQueuedEvents(this);
}

QSystemTrayIcon* TForm1::TrayIcon() const { return FView->TrayIcon1; }

void TForm1::ConnectActions() {
  const auto bind = [this](QAction* action, void (TForm1::*handler)()) {
    connect(action, &QAction::triggered, this, [this, handler] { Guarded([this, handler] { (this->*handler)(); }); });
  };
  bind(FView->actStartSharing, &TForm1::actStartSharingExecute);
  bind(FView->actStopSharing, &TForm1::actStopSharingExecute);
  bind(FView->actConnect, &TForm1::actConnectExecute);
  bind(FView->actDisconnect, &TForm1::actDisconnectExecute);
  bind(FView->actRefresh2, &TForm1::actRefresh2Execute);
  bind(FView->actHome, &TForm1::actHomeExecute);
  bind(FView->actHotspotTab, &TForm1::actHotspotTabExecute);
  bind(FView->actConnectToHotspot, &TForm1::actConnectToHotspotExecute);
  bind(FView->actOptions, &TForm1::actOptionsExecute);
  bind(FView->actWriteToUs, &TForm1::actWriteToUsExecute);
  bind(FView->actAbout, &TForm1::actAboutExecute);
  bind(FView->actExit, &TForm1::actExitExecute);
  bind(FView->actTroubleShooter, &TForm1::actTroubleShooterExecute);
  bind(FView->actConnectedDevices, &TForm1::actConnectedDevicesExecute);
  bind(FView->mniMinimizeToTray1, &TForm1::mniMinimizeToTray1Click);
  bind(FView->mniOpenMainWindow, &TForm1::TrayIcon1DblClick);
  bind(FView->mniTrayExit, &TForm1::actExitExecute);
  connect(FView->TrayIcon1, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
    // Trays that speak StatusNotifierItem send a click as one activation, never a double-click.
    if (reason == QSystemTrayIcon::Trigger || reason == QSystemTrayIcon::DoubleClick)
      Guarded([this] { TrayIcon1DblClick(); });
  });
  connect(FView->TrayIcon1, &QSystemTrayIcon::messageClicked, this, [this] { Guarded([this] { TrayIcon1BalloonClick(); }); });
  connect(FView->btnSource, &QPushButton::clicked, this, [this] { Guarded([this] { btnSourceClick(); }); });
  connect(FView->btnSelectDest, &QPushButton::clicked, this, [this] { Guarded([this] { btnSelectDestClick(); }); });
  connect(FView->PageControl1, &QTabWidget::currentChanged, this, [this](int index) { PageControl1Change(index); });
  FView->tbConnectToHotspot->installEventFilter(this);
  // The divider right of the Home button leads to the hotspot settings too.
  const int home = FView->btnHome->parentWidget()->layout()->indexOf(FView->btnHome);
  if (auto* item = FView->btnHome->parentWidget()->layout()->itemAt(home + 1); item && item->widget()) {
    FHomeDivider = item->widget();
    FHomeDivider->setCursor(Qt::PointingHandCursor);
    FHomeDivider->installEventFilter(this);
  }

  // Enabling follows the state whenever the loop is about to wait.
  if (auto* dispatcher = QAbstractEventDispatcher::instance())
    connect(dispatcher, &QAbstractEventDispatcher::aboutToBlock, this, &TForm1::UpdateActions);
#ifndef QT_NO_SESSIONMANAGER
  connect(qApp, &QGuiApplication::commitDataRequest, this, [this](QSessionManager&) { HandleQueryEndSession(); });
#endif
}

void TForm1::RunCreationSteps() {
  // 1.
  FAppDir = kestrune::platform::DirectoryOf(FPlatform.system->ExecutablePath());
  // 2. (3. the view has put each status image pair on one spot.)
  FView->ClearSignalFound();
  FView->ShowPage(0);
  // 4.
  LoadSettings();
  // 5.
  QApplication::setApplicationName(Q(ApplicationName));
  FView->SetApplicationName(Q(ApplicationName));
  FView->TrayIcon1->setIcon(TForm1View::ApplicationIcon());
  FView->TrayIcon1->setVisible(true);
  // 6. is the caller's: the window is shown unless StartMinimized().
  // 7.
  FWifi = std::make_unique<TWifiConnection>(FWifiLibrary, *FPlatform.internet);
  FWifi->OnInternetStateChange = [this](std::uint8_t state) { WifiInternetStateChange(state); };
  FWifi->OnNetworkFound = [this](const std::u16string& ssid, std::uint8_t state, std::uint8_t security) {
    WifiNetworkFound(ssid, state, security);
  };
  FWifi->OnBeforeRefresh = [this](TWifiConnection*) { WifiBeforeRefresh(); };
  FWifi->OnConnected = [this](const std::u16string& ssid) { WifiConnected(ssid); };
  FWifi->OnDisconnected = [this](const std::u16string& ssid) { WifiDisconnected(ssid); };
  // The monitor starts with the controller and may have reported before the
  // handlers were attached: the window shows the state it holds now, queued
  // behind any report already on its way, so both meet on one thread.
  kestrune::TThread::Queue(this, [this] {
    if (FWifi) ApplyInternetState(FWifi->GetInternetState());
  });
  // 8.
  FWifi->Refresh();
  // 9.
  FWifi->SetSSID(FSSID);
  FWifi->SetKey(FPassword);
  // 10.
  FConnectionManager = std::make_unique<TConnectionManager>(FPlatform);
  // 11.
  FUpdateThread = nullptr;
  if (FCheckForUpdates) {
    CreateUpdateCheck();
    // The monitor may have reported a reachable Internet before the check
    // existed; waiting for the next change could mean never checking.
    if (FWifi->GetInternetState() == 1) ReleaseUpdateCheck();
  }
  // 12. The view hid the tab row and placed the page control.
  // 13.
  FView->ShowPage(0);
  // 14.
  QMetaObject::invokeMethod(this, &TForm1::WMStartTroubleShooter, Qt::QueuedConnection);
}

void TForm1::LoadSettings() {
  std::string bytes;
  // A file that is missing, unreadable or not a regular file gives every default.
  const std::string path = kestrune::platform::UserFileReadPath(FAppDir, kSettingsFileName,
                                                                kestrune::platform::UserFileKind::Config);
  if (kestrune::ReadWholeFile(path, bytes) != kestrune::FileReadStatus::Ok) bytes.clear();
  kestrune::TTextEncoding encoding;
  const kestrune::TIniText ini(kestrune::DecodeTextFile(bytes, encoding), kestrune::TIniDialect::Profile);
  FAutoRun = kestrune::ReadProfileBool(ini, kSection, "AutoRun", false);
  FCheckForUpdates = kestrune::ReadProfileBool(ini, kSection, "CheckForUpdates", false);
  FStartMinimized = kestrune::ReadProfileBool(ini, kSection, "StartMinimized", false);
  FSourceGuid = kestrune::ReadProfileString(ini, kSection, "SourceGUID", "");
  FDestGuid = kestrune::ReadProfileString(ini, kSection, "DestGUID", "");
  FSSID = kestrune::ReadProfileString(ini, kSection, "SSID", DefaultSSID);
  FPassword = kestrune::ReadProfileString(ini, kSection, "Password", kDefaultPassword);
  FSettingsLoaded = true;
}

void TForm1::SaveSettings() {
  const std::string path = kestrune::platform::UserFileWritePath(FAppDir, kSettingsFileName,
                                                                 kestrune::platform::UserFileKind::Config);
  const std::string error = kestrune::FormatWith(Translate("Unable to write to %s").toStdString(), path);
  std::string bytes;
  // Whatever else the file holds stays; a file that exists but cannot be read
  // is not replaced by one that would lack its content, and a special file is
  // never opened for writing.
  const auto status = kestrune::ReadWholeFile(path, bytes);
  if (status == kestrune::FileReadStatus::Failed || status == kestrune::FileReadStatus::NotRegular)
    throw kestrune::EIniFileError(error);
  kestrune::TTextEncoding encoding;
  kestrune::TIniText ini(kestrune::DecodeTextFile(bytes, encoding), kestrune::TIniDialect::Profile);
  auto boolText = [](bool b) { return b ? "1" : "0"; };
  ini.WriteString(kSection, "AutoRun", boolText(FAutoRun));
  ini.WriteString(kSection, "CheckForUpdates", boolText(FCheckForUpdates));
  ini.WriteString(kSection, "StartMinimized", boolText(FStartMinimized));
  ini.WriteString(kSection, "SSID", FSSID);
  ini.WriteString(kSection, "Password", FPassword);
  ini.WriteString(kSection, "SourceGUID", FSourceGuid);
  ini.WriteString(kSection, "DestGUID", FDestGuid);
  try {
    kestrune::WriteWholeFile(path, kestrune::EncodeTextFile(ini.Text(), encoding));
  } catch (const std::system_error&) {
    throw kestrune::EIniFileError(error);
  }
}

void TForm1::Shutdown() {
  if (FShutDown) return;
  FShutDown = true;
  // A window on its way out announces nothing more.
  FSelf.reset();
  // Nothing here may wait for a person: the computer must stop hosting and
  // sharing even when the settings cannot be written, so that failure is only
  // reported once everything else is done.
  std::exception_ptr saveError;
  if (FSettingsLoaded) {
    try {
      SaveSettings();
    } catch (...) {
      saveError = std::current_exception();
    }
  }
  if (FWifi) {
    try {
      FWifi->DeleteProfile();
    } catch (...) {
    }
  }
  if (FConnectionManager) {
    try {
      FConnectionManager->DisableAllSharing();
    } catch (...) {
    }
  }
  if (FDevices) FDevices->Stop();
  FWifi.reset();
  // No report can release it any more: a check that never started is discarded.
  delete FUpdateThread.exchange(nullptr);
  FConnectionManager.reset();
  FCanShare = false;
  FSharingActive = false;
  if (!saveError) return;
  if (FUnattendedEnd) {
    // Nobody is there to close a box, and the session may not wait for one.
    ReportToStandardError(saveError);
  } else {
    kestrune::ui::ShowException(this, saveError);
  }
}

void TForm1::ReportToStandardError(std::exception_ptr error) {
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s: %s\n", ApplicationName.c_str(), e.what());
  } catch (...) {
    std::fprintf(stderr, "%s: an unexpected error occurred\n", ApplicationName.c_str());
  }
  std::fflush(stderr);
}

void TForm1::Guarded(const std::function<void()>& handler) {
  try {
    handler();
  } catch (...) {
    kestrune::ui::ShowCurrentException(this);
  }
}

void TForm1::UpdateActions() {
  // Without the controller or the catalogue (creation stopped early) their workflows stay off.
  const bool wifi = FWifi != nullptr;
  const bool catalogue = FConnectionManager != nullptr;
  FView->actStartSharing->setEnabled(FCanShare && !FSharingActive && wifi && catalogue);
  FView->actStopSharing->setEnabled(FSharingActive && wifi && catalogue);
  FView->actConnect->setEnabled(!FCanShare && wifi);
  FView->actDisconnect->setEnabled(!FCanShare && wifi);
}

// --- Source and destination -------------------------------------------------

TConnection* TForm1::FindConnection(const std::string& guid) const {
  if (guid.empty() || !FConnectionManager) return nullptr;
  const auto& list = FConnectionManager->Connections();
  for (int i = 0; i < list.Count(); ++i) {
    TConnection* c = FConnectionManager->Connection(i);
    if (c && c->Guid == guid) return c;
  }
  return nullptr;
}

TConnection* TForm1::DetectSourceConnection() const {
  if (!FConnectionManager) return nullptr;
  TConnection* result = nullptr;
  const auto& list = FConnectionManager->Connections();
  for (int i = 0; i < list.Count(); ++i) {
    TConnection* c = FConnectionManager->Connection(i);
    if (!c || c->Status != NCS_CONNECTED || c->IsWireless) continue;
    if (c->MediaType == NCM_LAN && c->IsPhysical) return c;
    result = c;
  }
  return result;
}

TConnection* TForm1::DetectWirelessConnection() const {
  if (!FConnectionManager) return nullptr;
  TConnection* result = nullptr;
  const auto& list = FConnectionManager->Connections();
  for (int i = 0; i < list.Count(); ++i) {
    TConnection* c = FConnectionManager->Connection(i);
    if (c && c->IsWireless) result = c;
  }
  return result;
}

void TForm1::ShowSourceConnection(TConnection* c) {
  FCurrentSourceGuid = c->Guid;
  if (c->Status == NCS_CONNECTED) FSourceConnected = true;
  FView->ShowSourceGroup(Q(c->Name), Q(c->DeviceName), c->Status == NCS_CONNECTED);
}

void TForm1::ShowWirelessConnection(TConnection* c) {
  FCurrentDestGuid = c->Guid;
  FView->ShowWirelessGroup(Q(c->Name), Q(c->DeviceName), c->Status == NCS_CONNECTED);
}

void TForm1::RefreshConnections() {
  if (FConnectionManager) FConnectionManager->Refresh();
  FSourceConnected = false;
  FCurrentSourceGuid.clear();
  TConnection* source = FindConnection(FSourceGuid);
  if (!source) source = DetectSourceConnection();
  if (source) ShowSourceConnection(source);
  FCurrentDestGuid.clear();
  TConnection* dest = FindConnection(FDestGuid);
  if (!dest) dest = DetectWirelessConnection();
  if (dest) ShowWirelessConnection(dest);
  FHostBeside = false;
  FHostBesideWhy.reset();
  if (FCurrentSourceGuid.empty() || FCurrentSourceGuid == FCurrentDestGuid) AdoptWirelessSource();
  UpdateSharingState();
}

// The last wireless connection other than c: where hosting goes instead of c's adapter.
TConnection* TForm1::OtherWirelessConnection(const TConnection* c) const {
  TConnection* result = nullptr;
  const auto& list = FConnectionManager->Connections();
  for (int i = 0; i < list.Count(); ++i) {
    TConnection* other = FConnectionManager->Connection(i);
    if (other && other->IsWireless && other->Guid != c->Guid) result = other;
  }
  return result;
}

// Asked of the library once a refresh: the window and its hint both want it.
std::uint32_t TForm1::HostBesideWhy() {
  if (!FHostBesideWhy) FHostBesideWhy = FWifi ? FWifi->CanHostBeside() : TWifiConnection::kNoInterface;
  return *FHostBesideWhy;
}

// Most laptops reach the Internet only through a Wi-Fi network. Its adapter is
// the source when hosting goes elsewhere: to another adapter, or to a virtual
// access point beside it where its radio can run one (made at Start).
void TForm1::AdoptWirelessSource() {
  if (!FConnectionManager || FCurrentDestGuid.empty()) return;
  TConnection* station = nullptr;
  if (!FCurrentSourceGuid.empty()) {
    // Picked by hand as both source and destination: the same rules as when found.
    station = FindConnection(FCurrentSourceGuid);
    if (!station || !station->IsWireless || station->Status != NCS_CONNECTED) return;
  } else {
    const auto& list = FConnectionManager->Connections();
    for (int i = 0; i < list.Count() && !station; ++i) {
      TConnection* c = FConnectionManager->Connection(i);
      if (c && c->IsWireless && c->Status == NCS_CONNECTED) station = c;
    }
  }
  if (!station) return;
  if (station->Guid == FCurrentDestGuid) {
    if (HostBesideWhy() != 0) return;
    // The virtual access point made beside it, or another adapter: the destination.
    if (TConnection* other = OtherWirelessConnection(station))
      ShowWirelessConnection(other);
    else
      FHostBeside = true;
  }
  ShowSourceConnection(station);
  if (FHostBeside) FView->ShowWirelessGroup(Translate("Virtual access point"), Q(station->DeviceName), false);
}

// Start beside a station: the virtual access point becomes the destination.
bool TForm1::MakeVirtualAccessPoint() {
  // The helper may wait for the user at the desktop's password prompt: the window keeps painting.
  TWifiConnection* wifi = FWifi.get();
  if (!kestrune::ui::RunOffThread([wifi] { return wifi->AddApInterface(); }, false)) {
    Complain(this, N_("Wi-Fi could not be started!"), WifiFailureReason(FWifi->LastFailure()));
    actRefresh2Execute();
    return false;
  }
  RefreshConnections();
  if (FCurrentSourceGuid.empty() || FCurrentSourceGuid == FCurrentDestGuid) {
    FWifi->DeleteProfile();
    Complain(this, N_("Wi-Fi could not be started!"), WifiFailureReason(kestrune::platform::kWifiErrVirtualApFailed));
    actRefresh2Execute();
    return false;
  }
  return true;
}

void TForm1::UpdateSharingState() {
  // The probe blocks, up to its time-out with a dead network; it runs only
  // when everything else already allows sharing, and the window keeps
  // painting meanwhile.
  kestrune::platform::IInternet* internet = FPlatform.internet;
  FCanShare = !FCurrentSourceGuid.empty() && !FCurrentDestGuid.empty() && FSourceConnected && !FShutDown &&
              kestrune::ui::RunOffThread([internet] { return CheckInternet(*internet); }, false);
  FView->ShowAvailability(FCanShare);
  if (!FCanShare && FCurrentSourceGuid.empty()) {
    // A computer whose only way out is the Wi-Fi adapter that would host.
    const TConnection* dest = FindConnection(FCurrentDestGuid);
    if (dest && dest->IsWireless && dest->Status == NCS_CONNECTED) {
      QString hint =
          Translate("This computer reaches the Internet only through its wireless adapter, which would have to host "
                    "the network: sharing would cut the computer off.");
      // Why its radio cannot host beside that connection, where the library can tell.
      if (const std::uint32_t why = HostBesideWhy();
          why == kestrune::platform::kWifiErrCannotHostBeside || why == kestrune::platform::kWifiErrApHelperMissing)
        hint += QStringLiteral(" ") + WifiFailureReason(why);
      FView->lblInternetSharedHint->setText(hint);
    }
  }
}

// --- Workflows --------------------------------------------------------------

void TForm1::actStartSharingExecute() {
  if (!FWifi || !FConnectionManager) return;
  TBusyCursor busy;
  const bool beside = FHostBeside;
  if (beside && !MakeVirtualAccessPoint()) return;
  FConnectionManager->DisableAllSharing();
  if (!FConnectionManager->EnableConnectionSharing(FCurrentSourceGuid, FCurrentDestGuid)) {
    const QString reason = SharingFailureReason(FConnectionManager->LastSharingError());
    // A failure after the public side came on would leave it sharing.
    FConnectionManager->DisableAllSharing();
    if (beside) FWifi->DeleteProfile();
    Complain(this, N_("Internet sharing could not be switched on."), reason);
    if (beside) actRefresh2Execute();
    return;
  }
  // Once sharing is noted the library lists the destination first: host there, never on the station.
  if (beside) FWifi->ScanNetworks();
  if (!FWifi->ConnectOwnNetwork()) {
    const QString reason = WifiFailureReason(FWifi->LastFailure());
    // Sharing without a network to share into helps nobody: take it back.
    FConnectionManager->DisableAllSharing();
    if (beside) FWifi->DeleteProfile();
    FSharingActive = false;
    Complain(this, N_("Wi-Fi could not be started!"), reason);
    actRefresh2Execute();
    return;
  }
  Inform(this, "Wi-Fi started successfully!");
  FSharingActive = true;
  actRefresh2Execute();
}

void TForm1::actStopSharingExecute() {
  if (!FWifi || !FConnectionManager) return;
  TBusyCursor busy;
  FConnectionManager->DisableAllSharing();
  const bool removed = FWifi->DeleteProfile();
  if (removed)
    Inform(this, "Wi-Fi stopped successfully!");
  else
    Complain(this, "Wi-Fi could not be stopped!");
  FSharingActive = false;
  QCoreApplication::processEvents();
  actRefresh2Execute();
}

void TForm1::actConnectExecute() {
  if (!FWifi) return;
  TBusyCursor busy;
  if (FWifi->ConnectOwnNetwork())
    Inform(this, "Done! Please wait a few seconds to finish the connecting...");
  else
    Complain(this, N_("Could not connect to the wifi router!"), WifiFailureReason(FWifi->LastFailure()));
}

void TForm1::actDisconnectExecute() {
  if (!FWifi) return;
  TBusyCursor busy;
  const bool removed = FWifi->DeleteProfile();
  QCoreApplication::processEvents();
  if (removed)
    Inform(this, "Disconnected successfully!");
  else
    Complain(this, "Could not disconnect!");
}

void TForm1::actRefresh2Execute() {
  TBusyCursor busy;
  RefreshConnections();
  if (FWifi) {
    FWifi->Refresh();
    FWifi->WakeInternetCheck();
  }
  // Sharing on or off: the device count shows or goes.
  if (FDevices) FDevices->Refresh();
  FView->StatusBar1->repaint();
}

// --- Navigation -------------------------------------------------------------

void TForm1::actHomeExecute() { FView->PageControl1->setCurrentIndex(0); }
void TForm1::actHotspotTabExecute() { FView->PageControl1->setCurrentIndex(1); }
void TForm1::actConnectToHotspotExecute() { FView->PageControl1->setCurrentIndex(2); }

void TForm1::PageControl1Change(int index) {
  QToolButton* buttons[] = {FView->btnHome, FView->btnHotspotTab, FView->btnConnectToHotspot};
  if (index < 0 || index > 2) return;
  if (QAction* a = buttons[index]->defaultAction()) a->setChecked(true);
}

void TForm1::tbConnectToHotspotShow() {
  FView->ShowConnectPageValues(Q(FSSID), Q(FPassword));
  ShowJoinCode();
}

void TForm1::ShowJoinCode() { FView->ShowJoinCode(Q(kestrune::WifiJoinText(FSSID, FPassword)), Q(FSSID)); }

// --- Dialogs ----------------------------------------------------------------

void TForm1::actOptionsExecute() {
  if (!EditOptions(*FOptionsForm, *FPlatform.registry, FPlatform.system->ExecutablePath(), FAutoRun,
                   FStartMinimized, FSSID, FPassword))
    return;
  // The Connect page shows the new name and key at once when it is the one showing.
  if (FView->tbConnectToHotspot->isVisible()) tbConnectToHotspotShow();
  // The join code's own window may be open over any page.
  ShowJoinCode();
}

void TForm1::actWriteToUsExecute() { WriteToUs(); }

void TForm1::actAboutExecute() { FAboutBox->Execute(); }

void TForm1::actConnectedDevicesExecute() { FDevices->ShowWindow(); }

void TForm1::btnSourceClick() {
  std::string guid;
  if (!FConnectionManager || !PickSource(*FSelectNetworkForm, *FConnectionManager, guid)) return;
  // Looked up again: the catalogue may have been reloaded while the picker was open.
  TConnection* c = FindConnection(guid);
  if (!c) return;
  ShowSourceConnection(c);
  FSourceGuid = c->Guid;
  UpdateSharingState();
}

void TForm1::btnSelectDestClick() {
  std::string guid;
  if (!FConnectionManager || !PickDestination(*FSelectNetworkForm, *FConnectionManager, guid)) return;
  TConnection* c = FindConnection(guid);
  if (!c) return;
  FDestGuid = c->Guid;
  ShowWirelessConnection(c);
  UpdateSharingState();
}

void TForm1::actTroubleShooterExecute() {
  // Only that version's wireless service needs the check.
  if (GetWindowsVersionName(*FPlatform.system).find("winxp") == std::string::npos) return;
  const auto troubleShooter = std::make_unique<TFrmTroubleShooter>(FPlatform, this);
  if (troubleShooter->NeedsRepair()) troubleShooter->Execute();
}

void TForm1::WMStartTroubleShooter() {
  ++FTroubleshooterStarts;
  if (isVisible()) repaint();
  FView->actTroubleShooter->trigger();
}

// --- Showing, hiding, closing -----------------------------------------------

bool TForm1::eventFilter(QObject* watched, QEvent* event) {
  if (watched == FView->tbConnectToHotspot && event->type() == QEvent::Show) {
    Guarded([this] { tbConnectToHotspotShow(); });
  } else if (watched == FHomeDivider && event->type() == QEvent::MouseButtonRelease &&
             static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton) {
    Guarded([this] { actHotspotTabExecute(); });
    return true;
  }
  return QMainWindow::eventFilter(watched, event);
}

void TForm1::showEvent(QShowEvent* event) {
  QMainWindow::showEvent(event);
  // A restore from the task bar is the window system's; only becoming visible counts.
  if (!event->spontaneous()) Guarded([this] { FormShow(); });
}

void TForm1::FormShow() { RefreshConnections(); }

void TForm1::closeEvent(QCloseEvent* event) {
  bool canClose = false;
  Guarded([&] { canClose = FormCloseQuery(); });
  if (!canClose) {
    event->ignore();
    return;
  }
  event->accept();
  Terminate();
}

bool TForm1::FormCloseQuery() {
  if (FExitRequested) return true;
  hide();
  if (FTrayIconTag == 0) {
    FTrayIconTag = 1;
    ShowBalloon(TBalloon::Background, Q(ApplicationName),
                Q(kestrune::FormatWith(Translate("%s is running in the background!").toStdString(), ApplicationName)), 3000);
  }
  return false;
}

void TForm1::ShowBalloon(TBalloon kind, const QString& title, const QString& text, int timeoutMs) {
  ++FBalloonsShown;
  FLastBalloon = kind;
  FLastBalloonTitle = title;
  FLastBalloonText = text;
  FView->TrayIcon1->showMessage(title, text, QSystemTrayIcon::Information, timeoutMs);
}

void TForm1::TrayIcon1BalloonClick() {
  // A device's balloon leads to the devices; the update balloon to the product
  // page, as the About box's link does.
  if (FLastBalloon == TBalloon::Device) return actConnectedDevicesExecute();
  if (FLastBalloon != TBalloon::Update) return;
  const QUrl address = ProductWebAddress(ProductUrl);
  if (!address.isEmpty()) kestrune::ui::OpenUrl(address);
}

void TForm1::mniMinimizeToTray1Click() {
  FExitRequested = false;
  FUnattendedEnd = false;
  close();
}

void TForm1::TrayIcon1DblClick() {
  FExitRequested = false;
  FUnattendedEnd = false;
  show();
  showNormal();
  raise();
  activateWindow();
}

void TForm1::actExitExecute() {
  FExitRequested = true;
  // Someone is at the computer: a failure at the end is shown to them.
  FUnattendedEnd = false;
  const Answer answer = kestrune::ui::ShowMessage(
      this, Icon::Question,
      Translate("All other devices connected to your computer will be disconnected. Do you want to exit?"),
      Buttons::YesNo);
  if (answer == Answer::Yes) close();
}

void TForm1::HandleQueryEndSession() {
  // Yes, and the session ends us: it may still be cancelled by another
  // program, so the window and the hotspot stay until it really does.
  FExitRequested = true;
  FUnattendedEnd = true;
}

void TForm1::HandleTerminationSignal() {
  FExitRequested = true;
  FUnattendedEnd = true;
  Shutdown();
  // A probe or a dialog under way would hold the process; they end with it.
  kestrune::ui::StopOffThreadWaits();
  for (QWidget* w : QApplication::topLevelWidgets())
    if (auto* dialog = qobject_cast<QDialog*>(w); dialog && dialog->isVisible()) dialog->reject();
  Terminate();
}

void TForm1::Terminate() {
  FTerminated = true;
  if (OnTerminate) OnTerminate();
}

std::function<std::optional<bool>(const std::string& guid)> WirelessLinkOf(const TForm1& form) {
  return [&form](const std::string& guid) -> std::optional<bool> {
    TWifiConnection* wifi = form.Wifi();
    if (wifi == nullptr) return std::nullopt;
    return wifi->InterfaceLinkUp(kestrune::AnsiToWide(guid));
  };
}

// --- Wi-Fi controller events -------------------------------------------------

void TForm1::WifiBeforeRefresh() { FView->ClearSignalFound(); }

void TForm1::WifiNetworkFound(const std::u16string& ssid, std::uint8_t, std::uint8_t) {
  if (FWifi && ssid == kestrune::AnsiToWide(FWifi->GetSSID())) FView->ShowSignalFound(QString::fromStdU16String(ssid));
}

void TForm1::WifiInternetStateChange(std::uint8_t state) {
  // The update check goes first, from this very thread, before the display changes.
  if (state == 1) ReleaseUpdateCheck();
  // Raised on the monitor thread: the widgets change on the window's own thread,
  // and a hand-over still queued when the window goes is dropped with it.
  kestrune::TThread::Queue(this, [this, state] { ApplyInternetState(state); });
}

void TForm1::ApplyInternetState(std::uint8_t state) {
  // The same state twice (the monitor's report and the look at creation) is shown once.
  if (state == FLastInternetState) return;
  FLastInternetState = state;
  if (state == 1 || state == 2) {
    ++FInternetStatesShown;
    FView->ShowInternetState(state);
  }
}

// Left empty, the window would say "Disconnected" while the adapter has
// joined, until a Refresh. Raised on the library's thread: the window re-reads
// on its own.
void TForm1::WifiConnected(const std::u16string&) {
  kestrune::TThread::Queue(this, [this] { RereadWirelessLink(); });
}

void TForm1::WifiDisconnected(const std::u16string&) {
  kestrune::TThread::Queue(this, [this] { RereadWirelessLink(); });
}

void TForm1::RereadWirelessLink() {
  if (!FConnectionManager || FShutDown) return;
  FConnectionManager->Refresh();
  // The catalogue's records were made anew: the current choice is found by its GUID.
  TConnection* dest = FindConnection(FCurrentDestGuid);
  if (!dest && FCurrentDestGuid.empty()) dest = DetectWirelessConnection();
  if (dest) ShowWirelessConnection(dest);
  if (TConnection* source = FindConnection(FCurrentSourceGuid))
    FView->ShowSourceGroup(Q(source->Name), Q(source->DeviceName), source->Status == NCS_CONNECTED);
  FView->StatusBar1->repaint();
}

// --- Update check --------------------------------------------------------------

void TForm1::CreateUpdateCheck() {
  auto thread = std::make_unique<TCheckUpdateThread>(FPlatform);
  thread->SetPriority(kestrune::TThreadPriority::tpLower);
  thread->SetFreeOnTerminate(true);
  // The check may end after the window has begun to go; the handler finds it
  // only until then.
  thread->OnTerminate = [self = std::weak_ptr<TForm1* const>(FSelf)](kestrune::TThread& sender) {
    if (const auto form = self.lock()) (*form)->UpdateThreadTerminate(sender);
  };
  FUpdateThread = thread.release();
}

void TForm1::ReleaseUpdateCheck() {
  TCheckUpdateThread* thread = FUpdateThread.exchange(nullptr);
  if (thread == nullptr) return;
  ++FUpdateCheckReleases;
  FUpdateCheckReleasedOn = std::this_thread::get_id();
  // From here on the thread owns itself.
  try {
    thread->Start();
  } catch (...) {
    delete thread;
  }
}

void TForm1::UpdateThreadTerminate(kestrune::TThread& sender) {
  if (!static_cast<TCheckUpdateThread&>(sender).UpdateAvailable()) return;
  ShowBalloon(TBalloon::Update, Q(ApplicationName),
              Q(kestrune::FormatWith(Translate("A new version of %s is available.").toStdString(), ApplicationName)),
              10000);
}
