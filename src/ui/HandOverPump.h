#pragma once
// Serves the thread base's hand-overs (TThread::Synchronize and TThread::Queue)
// from the Qt event loop of the thread that makes the pump, which becomes the
// GUI thread. One pump lives for as long as the application's loop runs.
//
// The wake-up goes through an eventfd, so that every hand-over is ordered by
// primitives a race detector understands, not by the toolkit's internal locks.
// What escapes a queued call goes to the application's error display.
#include <memory>

class QSocketNotifier;

namespace kestrune::ui {

class THandOverPump {
 public:
  THandOverPump();
  ~THandOverPump();
  THandOverPump(const THandOverPump&) = delete;
  THandOverPump& operator=(const THandOverPump&) = delete;

 private:
  struct WakeFd;
  std::shared_ptr<WakeFd> wake_;
  std::unique_ptr<QSocketNotifier> notifier_;
};

}  // namespace kestrune::ui
