#include "ui/HandOverPump.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QMetaObject>
#include <QSocketNotifier>
#include <cstdint>
#include <thread>

#include "core/Thread.h"
#include "ui/MessageBox.h"

namespace kestrune::ui {

// Shared with every copy of the wake hook: a thread that took the hook just
// before the pump went still writes to an open descriptor, never a reused one.
struct THandOverPump::WakeFd {
  int fd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  WakeFd() = default;
  WakeFd(const WakeFd&) = delete;
  WakeFd& operator=(const WakeFd&) = delete;
  ~WakeFd() {
    if (fd >= 0) close(fd);
  }
};

THandOverPump::THandOverPump() : wake_(std::make_shared<WakeFd>()) {
  TThread::SetMainThread(std::this_thread::get_id());
  TThread::SetQueueErrorHandler([](std::exception_ptr error) { ShowException(nullptr, error); });
  if (wake_->fd >= 0) {
    notifier_ = std::make_unique<QSocketNotifier>(wake_->fd, QSocketNotifier::Read);
    QObject::connect(notifier_.get(), &QSocketNotifier::activated, notifier_.get(), [fd = wake_->fd] {
      std::uint64_t count = 0;
      [[maybe_unused]] const ssize_t n = read(fd, &count, sizeof count);
      TThread::CheckSynchronize();
    });
    const auto wakeUp = [wake = wake_] {
      const std::uint64_t one = 1;
      [[maybe_unused]] const ssize_t n = write(wake->fd, &one, sizeof one);
    };
    TThread::SetSynchronizeWakeHook(wakeUp);
    wakeUp();  // for whatever was handed over before the pump existed
  } else {
    // Without a descriptor to spare the toolkit's own queue still wakes the loop.
    TThread::SetSynchronizeWakeHook([] {
      QMetaObject::invokeMethod(QCoreApplication::instance(), [] { TThread::CheckSynchronize(); },
                                Qt::QueuedConnection);
    });
  }
}

THandOverPump::~THandOverPump() {
  TThread::SetSynchronizeWakeHook({});
  TThread::SetQueueErrorHandler({});
  notifier_.reset();
}

}  // namespace kestrune::ui
