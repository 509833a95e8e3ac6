#include "core/Thread.h"

#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <memory>

namespace kestrune {

namespace {

// What a Synchronize caller waits on.
struct SyncRequest {
  std::exception_ptr error;
  bool done = false;
};

struct HandOver {
  const void* owner = nullptr;  // queued calls only
  std::function<void()> fn;
  std::shared_ptr<SyncRequest> request;  // set when a caller waits for it
};

struct SyncState {
  std::mutex mutex;
  std::condition_variable changed;  // a hand-over queued, a request done, or a thread finished
  std::deque<HandOver> queue;
  std::function<void()> wakeHook;
  std::function<void(std::exception_ptr)> queueErrorHandler;
  std::thread::id mainThread = std::this_thread::get_id();
  std::atomic<int> selfFreeing{0};
};

// Never destroyed: a self-freeing thread may still wait in Synchronize or be
// on its way out while the process runs its exit handlers.
SyncState& State() {
  static SyncState* const state = new SyncState;
  return *state;
}

void LowerThisThreadOneStep() {
  errno = 0;
  const int nice = getpriority(PRIO_PROCESS, static_cast<id_t>(gettid()));
  if (nice == -1 && errno != 0) return;
  // Only this thread: on Linux a thread id names the thread alone.
  setpriority(PRIO_PROCESS, static_cast<id_t>(gettid()), nice < 19 ? nice + 1 : 19);
}

void Enqueue(HandOver handOver) {
  auto& s = State();
  std::function<void()> hook;
  {
    std::lock_guard lock(s.mutex);
    s.queue.push_back(std::move(handOver));
    hook = s.wakeHook;
  }
  s.changed.notify_all();
  if (hook) hook();
}

void ReportQueueError(std::exception_ptr error) {
  std::function<void(std::exception_ptr)> handler;
  {
    auto& s = State();
    std::lock_guard lock(s.mutex);
    handler = s.queueErrorHandler;
  }
  if (handler) {
    handler(error);
    return;
  }
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "error in a call handed to the GUI thread: %s\n", e.what());
  } catch (...) {
    std::fprintf(stderr, "error in a call handed to the GUI thread\n");
  }
}

// Touch the state during static start-up so the process's first thread is the
// GUI thread unless told otherwise.
[[maybe_unused]] const bool kInitialised = (State(), true);

}  // namespace

TThread::TThread(bool createSuspended) {
  if (!createSuspended) Start();
}

TThread::~TThread() {
  if (thread_.joinable()) {
    Terminate();
    if (thread_.get_id() == std::this_thread::get_id())
      thread_.detach();
    else
      WaitFor();
  }
}

void TThread::Start() {
  if (started_.exchange(true)) return;
  // Held until the handle is settled, so a self-freeing thread cannot delete
  // this object while std::thread is still being assigned or detached.
  std::lock_guard lock(startMutex_);
  if (freeOnTerminate_) ++State().selfFreeing;
  try {
    thread_ = std::thread([this] { Run(); });
  } catch (...) {
    if (freeOnTerminate_) --State().selfFreeing;
    throw;
  }
  if (freeOnTerminate_) thread_.detach();
}

int TThread::RunningSelfFreeingThreads() { return State().selfFreeing.load(); }

void TThread::Run() {
  if (priority_ == TThreadPriority::tpLower) LowerThisThreadOneStep();
  try {
    Execute();
  } catch (...) {
    fatal_ = std::current_exception();
  }
  if (OnTerminate) {
    try {
      Synchronize([this] { OnTerminate(*this); });
    } catch (...) {
      // A failing handler must not keep the thread from ending.
    }
  }
  if (freeOnTerminate_) {
    { std::lock_guard lock(startMutex_); }
    auto& s = State();
    delete this;
    --s.selfFreeing;
    return;
  }
  {
    auto& s = State();
    std::lock_guard lock(s.mutex);
    finished_.store(true);
  }
  State().changed.notify_all();
}

void TThread::WaitFor() {
  if (!thread_.joinable()) return;
  if (IsMainThread()) {
    auto& s = State();
    for (;;) {
      {
        std::unique_lock lock(s.mutex);
        s.changed.wait(lock, [&] { return finished_.load() || !s.queue.empty(); });
        if (finished_.load() && s.queue.empty()) break;
      }
      CheckSynchronize();
    }
  }
  thread_.join();
}

void TThread::Synchronize(const std::function<void()>& fn) {
  if (IsMainThread()) {
    fn();
    return;
  }
  auto request = std::make_shared<SyncRequest>();
  Enqueue(HandOver{nullptr, fn, request});
  auto& s = State();
  std::unique_lock lock(s.mutex);
  s.changed.wait(lock, [&] { return request->done; });
  if (request->error) std::rethrow_exception(request->error);
}

void TThread::Queue(const void* owner, std::function<void()> fn) { Enqueue(HandOver{owner, std::move(fn), nullptr}); }

void TThread::RemoveQueuedEvents(const void* owner) {
  auto& s = State();
  std::deque<HandOver> dropped;  // freed outside the lock: what a call holds may queue again
  std::lock_guard lock(s.mutex);
  for (auto it = s.queue.begin(); it != s.queue.end();) {
    if (!it->request && it->owner == owner) {
      dropped.push_back(std::move(*it));
      it = s.queue.erase(it);
    } else {
      ++it;
    }
  }
}

std::size_t TThread::PendingHandOvers() {
  auto& s = State();
  std::lock_guard lock(s.mutex);
  return s.queue.size();
}

bool TThread::CheckSynchronize() {
  auto& s = State();
  bool ran = false;
  for (;;) {
    HandOver handOver;
    {
      std::lock_guard lock(s.mutex);
      if (s.queue.empty()) break;
      handOver = std::move(s.queue.front());
      s.queue.pop_front();
    }
    ran = true;
    std::exception_ptr error;
    try {
      handOver.fn();
    } catch (...) {
      error = std::current_exception();
    }
    if (!handOver.request) {
      if (error) ReportQueueError(error);
      continue;
    }
    {
      std::lock_guard lock(s.mutex);
      handOver.request->error = error;
      handOver.request->done = true;
    }
    s.changed.notify_all();
  }
  return ran;
}

void TThread::SetSynchronizeWakeHook(std::function<void()> hook) {
  auto& s = State();
  std::lock_guard lock(s.mutex);
  s.wakeHook = std::move(hook);
}

void TThread::SetQueueErrorHandler(std::function<void(std::exception_ptr)> handler) {
  auto& s = State();
  std::lock_guard lock(s.mutex);
  s.queueErrorHandler = std::move(handler);
}

bool TThread::IsMainThread() {
  auto& s = State();
  std::lock_guard lock(s.mutex);
  return s.mainThread == std::this_thread::get_id();
}

void TThread::SetMainThread(std::thread::id id) {
  auto& s = State();
  std::lock_guard lock(s.mutex);
  s.mainThread = id;
}

}  // namespace kestrune
