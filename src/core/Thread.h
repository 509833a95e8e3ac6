#pragma once
// A small thread base: a body in Execute, a termination request, an await that
// never deadlocks against Synchronize, and the one way work of any thread
// reaches the GUI thread (Synchronize waits for it, Queue does not).
#include <atomic>
#include <cstddef>
#include <exception>
#include <functional>
#include <mutex>
#include <thread>

namespace kestrune {

enum class TThreadPriority { tpLower, tpNormal };

class TThread {
 public:
  // A suspended thread runs only after Start().
  explicit TThread(bool createSuspended = true);
  virtual ~TThread();
  TThread(const TThread&) = delete;
  TThread& operator=(const TThread&) = delete;

  void Start();
  void Terminate() { terminated_.store(true); OnTerminateRequested(); }
  bool Terminated() const { return terminated_.load(); }
  bool Finished() const { return finished_.load(); }

  // Waits for Execute to return. On the GUI thread the hand-overs of other
  // threads keep running meanwhile, so a thread blocked in Synchronize ends.
  void WaitFor();

  // A thread that frees itself when Execute returns; it must be heap-allocated
  // and must not be touched after Start().
  void SetFreeOnTerminate(bool value) { freeOnTerminate_ = value; }
  bool FreeOnTerminate() const { return freeOnTerminate_; }

  // One step below normal makes a background thread yield to the rest. Set before Start().
  void SetPriority(TThreadPriority value) { priority_ = value; }
  TThreadPriority Priority() const { return priority_; }

  // Runs on the GUI thread through Synchronize once Execute has returned, just
  // before a self-freeing thread deletes itself. Set before Start().
  std::function<void(TThread& sender)> OnTerminate;

  // Self-freeing threads started and not yet gone. At exit, a count above zero
  // means a thread may still use what the process is about to tear down.
  static int RunningSelfFreeingThreads();

  // The exception that escaped Execute, if any.
  std::exception_ptr FatalException() const { return fatal_; }

  // Runs fn on the GUI thread and waits for it; exceptions come back to the caller.
  static void Synchronize(const std::function<void()>& fn);

  // Hands fn to the GUI thread without waiting. Hand-overs run in the order
  // they were made, Synchronize's among them. owner is whose call it is: an
  // owner that goes away drops its pending calls with RemoveQueuedEvents.
  static void Queue(const void* owner, std::function<void()> fn);
  // Drops owner's queued calls that have not run. The GUI thread calls it
  // before owner goes, once nothing queues for owner any more.
  static void RemoveQueuedEvents(const void* owner);

  // How many hand-overs wait for the GUI thread.
  static std::size_t PendingHandOvers();
  // Runs the pending hand-overs; the GUI thread calls it from its event loop.
  // Returns whether any ran.
  static bool CheckSynchronize();
  // Called (from any thread) whenever a hand-over is queued, so the GUI's loop
  // can wake up and call CheckSynchronize.
  static void SetSynchronizeWakeHook(std::function<void()> hook);
  // Receives what escapes a queued call, on the GUI thread; nobody waits for
  // such a call to hear of it. Without a handler it is written to stderr.
  static void SetQueueErrorHandler(std::function<void(std::exception_ptr)> handler);
  static bool IsMainThread();
  // The thread that counts as the GUI thread; the first thread to call this
  // or IsMainThread's static start-up sets it by default.
  static void SetMainThread(std::thread::id id);

 protected:
  virtual void Execute() = 0;
  // Lets a subclass wake its own waits when termination is requested.
  virtual void OnTerminateRequested() {}

 private:
  void Run();

  std::mutex startMutex_;
  std::thread thread_;
  std::atomic<bool> terminated_{false};
  std::atomic<bool> finished_{false};
  std::atomic<bool> started_{false};
  bool freeOnTerminate_ = false;
  TThreadPriority priority_ = TThreadPriority::tpNormal;
  std::exception_ptr fatal_;
};

}  // namespace kestrune
