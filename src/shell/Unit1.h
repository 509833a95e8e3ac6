#pragma once
// The main window: which connection is the source and which the wireless
// destination, starting and stopping sharing, joining a router nearby, and
// what closing, exiting and the end of the session do. Its creation reads the
// settings and brings up the Wi-Fi controller and the connection catalogue;
// its destruction writes the settings back and leaves the computer neither
// hosting nor sharing.
#include <QMainWindow>
#include <QString>
#include <atomic>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "platform/Platform.h"

class QCloseEvent;
class QEvent;
class QShowEvent;
class QSystemTrayIcon;
class TAboutBox;
class TCheckUpdateThread;
class TConnection;
class TConnectedDevices;
class TConnectionManager;
class TForm1View;
class TOptionsForm;
class TSelectNetworkForm;
class TWifiConnection;
struct TWifiLibrary;
namespace kestrune {
class TThread;
}

class TForm1;
// A wireless link query by connection GUID text over the window's Wi-Fi
// controller (nullopt once the controller is gone); it must not outlive form.
std::function<std::optional<bool>(const std::string& guid)> WirelessLinkOf(const TForm1& form);

class TForm1 : public QMainWindow {
  Q_OBJECT

 public:
  // Private message the window posts to itself at the end of its creation.
  static constexpr int WM_STARTTROUBLESHOOTER = 2025;
  static constexpr char kSettingsFileName[] = "setup.ini";
  static constexpr char kDefaultPassword[] = "73914";

  TForm1(const kestrune::platform::Platform& platform, const TWifiLibrary& wifiLibrary,
         QWidget* parent = nullptr);
  ~TForm1() override;

  // The destruction sequence; runs once, from the destructor at the latest.
  void Shutdown();

  // Re-evaluates the actions' enabled state; runs whenever the event loop goes idle.
  void UpdateActions();

  // The session asks whether it may end (log-off, shutdown): yes, without a
  // question or a balloon. The destruction sequence runs when the session
  // really ends the program, and then shows no box.
  void HandleQueryEndSession();

  // SIGTERM, SIGINT or SIGHUP: the destruction sequence runs at once, without
  // any box (a failure goes to standard error), and every loop is to end.
  void HandleTerminationSignal();

  // Called when a close is accepted for real: the message loop is to end.
  // Ends every running loop unless replaced (tests record it instead).
  std::function<void()> OnTerminate;
  // Whether the end has been asked for; an end asked for before the message
  // loop runs (a signal during start-up) means the loop is not to start.
  bool Terminated() const { return FTerminated; }

  // Whether the window waits hidden in the tray instead of being shown at start.
  bool StartMinimized() const { return FStartMinimized; }

  // Read access for the rest of the shell and for tests.
  TForm1View* View() const { return FView; }
  const std::string& AppDir() const { return FAppDir; }
  bool AutoRun() const { return FAutoRun; }
  bool CheckForUpdates() const { return FCheckForUpdates; }
  const std::string& SSID() const { return FSSID; }
  const std::string& Password() const { return FPassword; }
  const std::string& SourceGuid() const { return FSourceGuid; }
  const std::string& DestGuid() const { return FDestGuid; }
  const std::string& CurrentSourceGuid() const { return FCurrentSourceGuid; }
  const std::string& CurrentDestGuid() const { return FCurrentDestGuid; }
  bool CanShare() const { return FCanShare; }
  bool SourceConnected() const { return FSourceConnected; }
  bool SharingActive() const { return FSharingActive; }
  bool ExitRequested() const { return FExitRequested; }
  TWifiConnection* Wifi() const { return FWifi.get(); }
  TConnectionManager* ConnectionManager() const { return FConnectionManager.get(); }
  QSystemTrayIcon* TrayIcon() const;
  // The tray icon's tag: 1 once the background balloon has been shown.
  int TrayIconTag() const { return FTrayIconTag; }
  int BalloonsShown() const { return FBalloonsShown; }
  const QString& LastBalloonTitle() const { return FLastBalloonTitle; }
  const QString& LastBalloonText() const { return FLastBalloonText; }
  // The update check waits for the first report of a reachable Internet.
  bool UpdateCheckWaiting() const { return FUpdateThread.load() != nullptr; }
  // How often, and on which thread, the update check was released.
  int UpdateCheckReleases() const { return FUpdateCheckReleases.load(); }
  std::thread::id UpdateCheckReleasedOn() const { return FUpdateCheckReleasedOn.load(); }
  // The last Internet state handed over from the monitor thread (0 before any).
  std::uint8_t LastInternetState() const { return FLastInternetState; }
  // How many states the Internet display has taken.
  int InternetStatesShown() const { return FInternetStatesShown; }
  // How many times the start-up message has been handled.
  int TroubleshooterStarts() const { return FTroubleshooterStarts; }

  // The dialogs made once after the window and kept for the whole run.
  TOptionsForm* OptionsForm() const { return FOptionsForm; }
  TAboutBox* AboutBox() const { return FAboutBox; }
  TSelectNetworkForm* SelectNetworkForm() const { return FSelectNetworkForm; }
  TConnectedDevices* ConnectedDevices() const { return FDevices; }

  // The picker and the Options dialog change these (they keep them in memory until exit).
  void SetSourceGuid(const std::string& guid) { FSourceGuid = guid; }
  void SetDestGuid(const std::string& guid) { FDestGuid = guid; }

  // Handlers, public so that the dialogs and tests reach them as the user would.
  void actStartSharingExecute();
  void actStopSharingExecute();
  void actConnectExecute();
  void actDisconnectExecute();
  void actRefresh2Execute();
  void actHomeExecute();
  void actHotspotTabExecute();
  void actConnectToHotspotExecute();
  void actOptionsExecute();
  void actWriteToUsExecute();
  void actAboutExecute();
  void actExitExecute();
  void actTroubleShooterExecute();
  void actConnectedDevicesExecute();
  void mniMinimizeToTray1Click();
  void TrayIcon1DblClick();
  void TrayIcon1BalloonClick();
  void btnSourceClick();
  void btnSelectDestClick();
  void RefreshConnections();
  void UpdateSharingState();

 protected:
  void closeEvent(QCloseEvent* event) override;
  void showEvent(QShowEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void ConnectActions();
  void AdoptWirelessSource();
  TConnection* OtherWirelessConnection(const TConnection* c) const;
  std::uint32_t HostBesideWhy();
  bool MakeVirtualAccessPoint();
  void RunCreationSteps();
  void LoadSettings();
  void SaveSettings();
  static void ReportToStandardError(std::exception_ptr error);
  void Terminate();

  TConnection* FindConnection(const std::string& guid) const;
  TConnection* DetectSourceConnection() const;
  TConnection* DetectWirelessConnection() const;
  void ShowSourceConnection(TConnection* c);
  void ShowWirelessConnection(TConnection* c);

  void FormShow();
  bool FormCloseQuery();
  void PageControl1Change(int index);
  void tbConnectToHotspotShow();
  void ShowJoinCode();

  // Wi-Fi controller events.
  void WifiBeforeRefresh();
  void WifiNetworkFound(const std::u16string& ssid, std::uint8_t state, std::uint8_t security);
  void WifiInternetStateChange(std::uint8_t state);
  void WifiConnected(const std::u16string& ssid);
  void WifiDisconnected(const std::u16string& ssid);
  void ApplyInternetState(std::uint8_t state);
  // The wireless group and the status bar as the catalogue has them now.
  void RereadWirelessLink();

  // The update check: made suspended at creation, released by the first
  // report of a reachable Internet, announced in the tray when it finds one.
  void CreateUpdateCheck();
  void ReleaseUpdateCheck();
  void UpdateThreadTerminate(kestrune::TThread& sender);
  enum class TBalloon { None, Background, Update, Device };
  void ShowBalloon(TBalloon kind, const QString& title, const QString& text, int timeoutMs);

  // WM_STARTTROUBLESHOOTER: repaints, then runs actTroubleShooter.
  void WMStartTroubleShooter();

  // Runs a handler as the application's error display would: an exception
  // that escapes it is shown, and the window carries on.
  void Guarded(const std::function<void()>& handler);

  kestrune::platform::Platform FPlatform;
  const TWifiLibrary& FWifiLibrary;
  TForm1View* FView = nullptr;  // owned by the window as its child
  // Dialogs, owned by the window as its children.
  TOptionsForm* FOptionsForm = nullptr;
  TAboutBox* FAboutBox = nullptr;
  TSelectNetworkForm* FSelectNetworkForm = nullptr;
  TConnectedDevices* FDevices = nullptr;  // a child of the window
  QWidget* FHomeDivider = nullptr;

  std::unique_ptr<TWifiConnection> FWifi;
  std::unique_ptr<TConnectionManager> FConnectionManager;

  bool FCanShare = false;
  std::string FCurrentSourceGuid;
  std::string FCurrentDestGuid;
  std::string FSourceGuid;
  std::string FDestGuid;
  bool FSourceConnected = false;
  bool FSharingActive = false;
  bool FHostBeside = false;
  // Whether an adapter can host beside its network, as of the last refresh.
  std::optional<std::uint32_t> FHostBesideWhy;
  bool FAutoRun = false;
  bool FStartMinimized = false;
  bool FCheckForUpdates = false;
  std::string FAppDir;
  std::string FSSID;
  std::string FPassword;
  bool FExitRequested = false;

  // Settings are written back only when they were read: a creation that
  // stopped earlier must not overwrite the user's file with empty values.
  bool FSettingsLoaded = false;
  bool FShutDown = false;
  bool FTerminated = false;
  // The end comes from the session or a signal, not from someone at the window.
  bool FUnattendedEnd = false;
  int FTrayIconTag = 0;
  int FBalloonsShown = 0;
  TBalloon FLastBalloon = TBalloon::None;
  QString FLastBalloonTitle;
  QString FLastBalloonText;
  // Handlers that may run after the window has begun to go hold it weakly.
  std::shared_ptr<TForm1* const> FSelf = std::make_shared<TForm1* const>(this);
  // Set on this thread, taken by the monitor's thread when it releases the check.
  std::atomic<TCheckUpdateThread*> FUpdateThread{nullptr};
  std::atomic<int> FUpdateCheckReleases{0};
  std::atomic<std::thread::id> FUpdateCheckReleasedOn{};
  std::uint8_t FLastInternetState = 0;
  int FInternetStatesShown = 0;
  int FTroubleshooterStarts = 0;
};
