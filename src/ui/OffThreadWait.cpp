#include "ui/OffThreadWait.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <QApplication>
#include <QEventLoop>
#include <QSocketNotifier>
#include <QThread>
#include <atomic>
#include <cstdint>
#include <exception>
#include <memory>
#include <system_error>
#include <thread>
#include <vector>

#include "ui/BusyCursor.h"

namespace kestrune::ui {

namespace {

thread_local bool tlsOffThreadCall = false;
std::atomic<int> gAbandoned{0};
// The local loops of the waits under way, innermost last (GUI thread only).
std::vector<QEventLoop*> gWaits;

// Shared by the waiting thread and the call's thread; the last one frees it.
// The wake-up is an eventfd, so every hand-over is ordered by primitives a
// race detector understands.
struct Job {
  explicit Job(std::function<bool()> c) : call(std::move(c)), fd(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}
  ~Job() {
    if (fd >= 0) close(fd);
  }
  Job(const Job&) = delete;
  Job& operator=(const Job&) = delete;

  std::function<bool()> call;
  int fd;
  std::atomic<bool> done{false};
  bool result = false;
  std::exception_ptr error;
};

}  // namespace

bool RunOffThread(const std::function<bool()>& call, bool fallback) {
  if (QCoreApplication::instance() == nullptr || QThread::currentThread() != QCoreApplication::instance()->thread())
    return call();
  auto job = std::make_shared<Job>(call);
  if (job->fd < 0) return call();
  std::thread worker;
  try {
    worker = std::thread([job] {
      tlsOffThreadCall = true;
      try {
        job->result = job->call();
      } catch (...) {
        job->error = std::current_exception();
      }
      job->done.store(true, std::memory_order_release);
      const std::uint64_t one = 1;
      [[maybe_unused]] const ssize_t n = write(job->fd, &one, sizeof one);
    });
  } catch (const std::system_error&) {
    return call();
  }

  {
    TBusyCursor busy;
    QEventLoop loop;
    QSocketNotifier notifier(job->fd, QSocketNotifier::Read);
    QObject::connect(&notifier, &QSocketNotifier::activated, &loop, [&loop] { loop.quit(); });
    gWaits.push_back(&loop);
    if (!job->done.load(std::memory_order_acquire)) loop.exec(QEventLoop::ExcludeUserInputEvents);
    gWaits.pop_back();
  }
  if (!job->done.load(std::memory_order_acquire)) {
    // The application is ending: nobody waits for this answer any more.
    worker.detach();
    gAbandoned.fetch_add(1);
    return fallback;
  }
  worker.join();
  if (job->error) std::rethrow_exception(job->error);
  return job->result;
}

void StopOffThreadWaits() {
  for (QEventLoop* loop : gWaits) loop->exit(1);
}

bool OnOffThreadCall() { return tlsOffThreadCall; }

int AbandonedOffThreadCalls() { return gAbandoned.load(); }

}  // namespace kestrune::ui
