#pragma once
// The wireless configuration service troubleshooter: a small window that
// makes sure the service runs and is in charge of the first wireless
// interface it has settings for, and otherwise stops it, puts it in charge of
// that interface and starts it again.
//
// How the main window uses it, once at start-up and only on Windows XP:
//
//   auto form = std::make_unique<TFrmTroubleShooter>(FPlatform, this);
//   if (form->NeedsRepair()) form->Execute();
//
// The repair runs 3000 ms after creation, on the GUI thread; the pictures are
// animated by a thread of their own that hands each change to the GUI thread.
#include <QDialog>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>

#include "core/Thread.h"
#include "platform/Platform.h"

class QLabel;
class QPushButton;
class QTimer;
class TFrmTroubleShooter;
class TPicture;
class TServiceControl;

namespace kestrune::platform {
class RegistryKey;
}

// Drives the window's pictures: every step it has the GUI thread show the
// next one (or the steady one of FMode) and waits until that has run.
class TAnimateThread : public kestrune::TThread {
 public:
  static constexpr std::chrono::milliseconds kStep{500};

  TAnimateThread();  // suspended
  // Ends the thread first; then hides the pictures if the window still shows.
  ~TAnimateThread() override;

  // On the GUI thread: shows the pictures for FMode and FFrame.
  void ShowFrame();

  int FFrame = 0;                    // the picture shown next while animating
  TFrmTroubleShooter* FForm = nullptr;  // not owned
  // -1 animate; 0 the failure picture; 1 the success picture; else leave them.
  // Written and read on the GUI thread only.
  int FMode = -1;

 protected:
  void Execute() override;
  void OnTerminateRequested() override;

 private:
  std::mutex FPauseLock;
  std::condition_variable FPauseEnd;
};

class TFrmTroubleShooter : public QDialog {
  Q_OBJECT

 public:
  static constexpr int kClientWidth = 343;
  static constexpr int kClientHeight = 96;
  static constexpr int kTimerInterval = 3000;
  static constexpr char kServiceName[] = "wzcsvc";

  // Needs the bundle's service manager and registry; owner is the main window.
  TFrmTroubleShooter(const kestrune::platform::Platform& platform, QWidget* owner = nullptr);
  ~TFrmTroubleShooter() override;

  // Shows the window modally until the user closes it.
  int Execute();

  // True when the service is not running, or runs without being in charge of
  // the first wireless interface. Raises the OS error when the state cannot
  // be read, and the registry's errors.
  bool NeedsRepair();
  // The first interface's "ControlFlags" lacks bit 0x8000; false when there
  // is no interface key to read (or it cannot be opened).
  bool IsWirelessConfigDisabled();
  // Sets bit 0x8000 in the first interface's "ControlFlags", keeping the
  // other bits; false when there is no interface key to write.
  bool EnableWirelessConfig();
  // Stops the service, puts it in charge, starts it again. The result is the
  // second step's; the start runs even when that step raised.
  bool Repair();
  // The one tick, 3000 ms after creation: repairs and shows the outcome.
  void Timer1Timer();

  TAnimateThread* AnimateThread() const { return FAnimateThread.get(); }
  TServiceControl* ServiceControl() const { return FServiceControl.get(); }

  QLabel* lbl1 = nullptr;
  TPicture* imgAnimate0 = nullptr;
  TPicture* imgAnimate1 = nullptr;
  TPicture* imgAnimate2 = nullptr;
  QPushButton* btnCancel = nullptr;
  QTimer* Timer1 = nullptr;

 private:
  void FormCreate();
  void FormDestroy();
  // The first interface's key, opened with full access; null when any step fails.
  std::unique_ptr<kestrune::platform::RegistryKey> OpenFirstInterface();
  void ShowOutcome(const char* text, int mode, TPicture* picture);

  kestrune::platform::Platform FPlatform;
  std::unique_ptr<TServiceControl> FServiceControl;
  std::unique_ptr<TAnimateThread> FAnimateThread;
};
