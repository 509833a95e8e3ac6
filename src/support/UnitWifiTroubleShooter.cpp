/*
 * Shows a small dialog that repairs the wireless service. After the dialog opens, a timer tick
 * stops the service, sets a bit in ControlFlags under the first interface's registry key, starts
 * the service again, and shows the outcome. While that work runs, TAnimateThread cycles three
 * pictures on the GUI thread through Synchronize; once the outcome is known, its mode pins a
 * single picture instead. FormCreate makes the service control and the thread, and FormDestroy
 * ends and joins the thread before releasing it, because the thread holds a raw pointer to the
 * form.
 */
#include "support/UnitWifiTroubleShooter.h"

#include <QGuiApplication>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QStyle>
#include <QStyleOptionButton>
#include <QTimer>
#include <algorithm>
#include <cstdint>
#include <exception>

#include "platform/Registry.h"
#include "support/ServiceControl.h"
#include "ui/BusyCursor.h"
#include "ui/Form1View.h"
#include "ui/MessageBox.h"
#include "ui/ModalDialog.h"
#include "ui/Translate.h"

namespace platform = kestrune::platform;

// Resources of a static library are registered by hand; outside any namespace.
static void InitTroubleShooterResources() { Q_INIT_RESOURCE(kestrune_troubleshooter); }

namespace {

// This is the bit that EnableWirelessConfig sets in ControlFlags and IsWirelessConfigDisabled
// tests.
constexpr std::uint32_t kWirelessConfigBit = 0x8000;
constexpr char kControlFlags[] = "ControlFlags";
// This is the Cancel button's designed geometry; FitButtonText only ever widens the button from
// it.
constexpr QRect kCancelGeometry(143, 53, 75, 25);

QIcon Picture(int index) {
  // The resources are registered once, on the first picture requested.
  static const bool registered = (InitTroubleShooterResources(), true);
  (void)registered;
  return QIcon(QStringLiteral(":/kestrune/troubleshooter/icons/wifi_service%1.svg").arg(index));
}

TPicture* MakePicture(QWidget* parent, const char* name, int index, int x, int y) {
  auto* picture = new TPicture(Picture(index), 32, parent);
  picture->setObjectName(QLatin1String(name));
  picture->move(x, y);
  // Pictures start hidden; only the animation thread and ShowOutcome make them visible.
  picture->hide();
  return picture;
}

// A longer translation widens the button about its centre instead of being cut;
// it is never narrower than designed.
void FitButtonText(QPushButton* button) {
  button->ensurePolished();  // the owner's style sheet decides the padding
  QStyleOptionButton option;
  option.initFrom(button);
  option.rect = QRect(QPoint(), kCancelGeometry.size());
  option.text = button->text();
  // For example, if the contents area is 61 wide and the text needs 71, the width becomes 85. The
  // centre x is 180, so the button is placed at x 138 and spans 138 to 222, keeping it centred.
  const int room = button->style()->subElementRect(QStyle::SE_PushButtonContents, &option, button).width();
  const int needed = button->fontMetrics().size(Qt::TextShowMnemonic, button->text()).width();
  const int width = kCancelGeometry.width() + std::max(0, needed - room);
  button->setGeometry(kCancelGeometry.center().x() - (width - 1) / 2, kCancelGeometry.y(), width,
                      kCancelGeometry.height());
}

}  // namespace

// --- TAnimateThread ---------------------------------------------------------

TAnimateThread::TAnimateThread() : TThread(true) {}

TAnimateThread::~TAnimateThread() {
  // The thread is ended and joined first, so it cannot show a frame after the pictures are hidden.
  Terminate();
  WaitFor();
  if (FForm && FForm->isVisible()) {
    FForm->imgAnimate0->hide();
    FForm->imgAnimate1->hide();
    FForm->imgAnimate2->hide();
  }
}

void TAnimateThread::Execute() {
  FFrame = 0;
  while (!Terminated()) {
    // Synchronize runs ShowFrame on the GUI thread, because widgets may be touched only there.
    Synchronize([this] { ShowFrame(); });
    FFrame = FFrame == 2 ? 0 : FFrame + 1;
    // A request to end cuts the pause short, so the window never waits a whole step.
    std::unique_lock lock(FPauseLock);
    FPauseEnd.wait_for(lock, kStep, [this] { return Terminated(); });
  }
}

void TAnimateThread::OnTerminateRequested() {
  { std::lock_guard lock(FPauseLock); }
  FPauseEnd.notify_all();
}

void TAnimateThread::ShowFrame() {
  if (!FForm || !FForm->isVisible()) return;
  bool show[3];
  switch (FMode) {
    // Mode -1 cycles through the three pictures, 0 pins picture 0, and 1 pins picture 2. Any other
    // mode leaves the pictures as they are.
    case -1:
      for (int i = 0; i < 3; ++i) show[i] = FFrame == i;
      break;
    case 0:
      show[0] = true, show[1] = false, show[2] = false;
      break;
    case 1:
      show[0] = false, show[1] = false, show[2] = true;
      break;
    default:
      return;
  }
  FForm->imgAnimate0->setVisible(show[0]);
  FForm->imgAnimate1->setVisible(show[1]);
  FForm->imgAnimate2->setVisible(show[2]);
}

// --- TFrmTroubleShooter -----------------------------------------------------

TFrmTroubleShooter::TFrmTroubleShooter(const platform::Platform& platform, QWidget* owner)
    : QDialog(owner), FPlatform(platform) {
  setObjectName(QStringLiteral("FrmTroubleShooter"));
  setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                 Qt::WindowCloseButtonHint);
  setFixedSize(kClientWidth, kClientHeight);
  setFont(QFont(QStringLiteral("Tahoma"), 8));
  QPalette white = palette();
  white.setColor(QPalette::Window, Qt::white);
  setPalette(white);
  setAutoFillBackground(true);

  lbl1 = new QLabel(this);
  lbl1->setObjectName(QStringLiteral("lbl1"));
  lbl1->setTextFormat(Qt::PlainText);
  lbl1->setWordWrap(true);
  lbl1->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  // Room to the right edge, so a longer translation wraps instead of being cut.
  lbl1->setGeometry(71, 16, kClientWidth - 71 - 8, 34);
  imgAnimate0 = MakePicture(this, "imgAnimate0", 0, 16, 8);
  imgAnimate1 = MakePicture(this, "imgAnimate1", 1, 16, 46);
  imgAnimate2 = MakePicture(this, "imgAnimate2", 2, 54, 46);
  btnCancel = new QPushButton(this);
  btnCancel->setObjectName(QStringLiteral("btnCancel"));
  btnCancel->setGeometry(kCancelGeometry);
  connect(btnCancel, &QPushButton::clicked, this, &QDialog::reject);
  Timer1 = new QTimer(this);
  Timer1->setObjectName(QStringLiteral("Timer1"));
  Timer1->setInterval(kTimerInterval);
  connect(Timer1, &QTimer::timeout, this, [this] {
    try {
      Timer1Timer();
    } catch (...) {
      // The application's error display; the window stays as it is.
      kestrune::ui::ShowCurrentException(this);
    }
  });

  if (const QScreen* screen = owner ? owner->screen() : QGuiApplication::primaryScreen())
    move(screen->availableGeometry().center() - rect().center());

  // FormCreate runs last, so every widget it uses already exists.
  FormCreate();
}

TFrmTroubleShooter::~TFrmTroubleShooter() { FormDestroy(); }

void TFrmTroubleShooter::FormCreate() {
  // All three pictures are stacked on imgAnimate0's spot, so the cycle plays in one place.
  imgAnimate1->move(imgAnimate0->pos());
  imgAnimate2->move(imgAnimate0->pos());
  setWindowTitle(Translate("Starting WIFI Service"));
  lbl1->setText(Translate("Starting Microsoft Windows WIFI Service ..."));
  btnCancel->setText(Translate("&Cancel"));
  FitButtonText(btnCancel);
  FServiceControl = std::make_unique<TServiceControl>(*FPlatform.services, kServiceName, "");
  FAnimateThread = std::make_unique<TAnimateThread>();
  FAnimateThread->FForm = this;
  FAnimateThread->FMode = -1;
  FAnimateThread->Start();
  // The repair starts on the first tick, after the dialog is showing and the animation has
  // started.
  Timer1->start();
}

void TFrmTroubleShooter::FormDestroy() {
  // The thread may be waiting for the GUI thread right now; WaitFor runs its
  // hand-over instead of blocking against it.
  if (FAnimateThread) {
    FAnimateThread->Terminate();
    FAnimateThread->WaitFor();
    FAnimateThread.reset();
  }
  FServiceControl.reset();
}

int TFrmTroubleShooter::Execute() { return kestrune::ui::RunModal(*this); }

bool TFrmTroubleShooter::NeedsRepair() {
  // A running service still needs repair when the ControlFlags bit is clear.
  if (FServiceControl->GetStatus() != TServiceState::ssRunning) return true;
  return IsWirelessConfigDisabled();
}

std::unique_ptr<platform::RegistryKey> TFrmTroubleShooter::OpenFirstInterface() {
  // Full access also for the test alone; nothing is ever created.
  auto& registry = *FPlatform.registry;
  const auto interfaces = registry.OpenKey(platform::HKEY_LOCAL_MACHINE, platform::kWirelessServiceInterfacesKey,
                                           platform::RegistryAccess::Full, false);
  if (!interfaces) return nullptr;
  const auto names = interfaces->GetKeyNames();
  // With no interface key, callers treat the setting as not disabled and the enable step as
  // failed.
  if (names.empty()) return nullptr;
  return registry.OpenKey(platform::HKEY_LOCAL_MACHINE,
                          platform::JoinRegistryPath({platform::kWirelessServiceInterfacesKey, names.front()}),
                          platform::RegistryAccess::Full, false);
}

bool TFrmTroubleShooter::IsWirelessConfigDisabled() {
  const auto key = OpenFirstInterface();
  if (!key) return false;
  return (static_cast<std::uint32_t>(key->ReadInteger(kControlFlags)) & kWirelessConfigBit) == 0;
}

bool TFrmTroubleShooter::EnableWirelessConfig() {
  const auto key = OpenFirstInterface();
  if (!key) return false;
  const auto flags = static_cast<std::uint32_t>(key->ReadInteger(kControlFlags));
  // OR-ing keeps every other flag, and the same bits are written back as a signed value.
  key->WriteInteger(kControlFlags, static_cast<std::int32_t>(flags | kWirelessConfigBit));
  return true;
}

bool TFrmTroubleShooter::Repair() {
  // Its result does not matter: a service that is not running needs no stop.
  FServiceControl->Stop();
  bool enabled = false;
  std::exception_ptr error;
  try {
    // The error is held until after Start, so the service is restarted even when the registry step
    // throws.
    enabled = EnableWirelessConfig();
  } catch (...) {
    error = std::current_exception();
  }
  FServiceControl->Start();
  // An error from the registry step surfaces here and reaches the timer handler's error display.
  if (error) std::rethrow_exception(error);
  return enabled;
}

void TFrmTroubleShooter::ShowOutcome(const char* text, int mode, TPicture* picture) {
  // The thread reads the new mode on its next frame and keeps that picture.
  FAnimateThread->FMode = mode;
  lbl1->setText(Translate(text));
  btnCancel->setText(Translate("&Close"));
  FitButtonText(btnCancel);
  for (TPicture* p : {imgAnimate0, imgAnimate1, imgAnimate2}) p->setVisible(p == picture);
}

void TFrmTroubleShooter::Timer1Timer() {
  // The timer is stopped first, so the single repair is not started again while the waits of Stop
  // and Start, up to 30 s each, block this thread.
  Timer1->stop();
  const kestrune::ui::TBusyCursor busy;
  if (Repair())
    ShowOutcome(N_("The Windows WIFI service was started successfully."), 1, imgAnimate2);
  else
    ShowOutcome(N_("The Windows WIFI service is not started."), 0, imgAnimate0);
}
