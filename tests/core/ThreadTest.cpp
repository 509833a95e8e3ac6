/*
 * Tests TThread: joining, terminating, handing calls over to the GUI thread with Synchronize and
 * Queue, exceptions carried back or kept, self-freeing threads with their termination handler, and
 * lowered priority. The test body's thread counts as the GUI thread; CheckSynchronize runs what is
 * pending on the line there and reports whether anything ran. LambdaThread lets each test write
 * its thread body inline.
 */
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "core/Thread.h"
#include "fixtures/PollUntil.h"

using namespace kestrune;

namespace {

// Runs the given body as Execute and passes the thread itself, so the body can poll Terminated.
// The destructor asks the thread to stop and joins it, so no thread outlives a test that fails
// early.
class LambdaThread : public TThread {
 public:
  explicit LambdaThread(std::function<void(LambdaThread&)> body) : body_(std::move(body)) {}
  ~LambdaThread() override {
    Terminate();
    WaitFor();
  }
  using TThread::Synchronize;

 protected:
  void Execute() override { body_(*this); }

 private:
  std::function<void(LambdaThread&)> body_;
};

}  // namespace

// The test body runs on the process's first thread, which counts as the GUI thread.
TEST(Thread, WaitForOnGuiThreadRunsPendingHandOvers) {
  ASSERT_TRUE(TThread::IsMainThread());
  std::atomic<int> ranOn{0};
  LambdaThread t([&](LambdaThread&) {
    for (int i = 0; i < 3; ++i)
      TThread::Synchronize([&] { ranOn += TThread::IsMainThread() ? 1 : 100; });
  });
  t.Start();
  t.WaitFor();  // a plain join would deadlock: the thread waits for the GUI thread
  // Each hand-over adds 1 only when run on the main thread and 100 elsewhere, so 3 proves all
  // three ran there.
  EXPECT_EQ(ranOn.load(), 3);
  EXPECT_TRUE(t.Finished());
}

TEST(Thread, SynchronizeCarriesExceptionsBack) {
  std::atomic<bool> caught{false};
  LambdaThread t([&](LambdaThread&) {
    try {
      // The exception thrown on the GUI thread is rethrown here, in the calling thread, by
      // Synchronize.
      TThread::Synchronize([] { throw std::runtime_error("boom"); });
    } catch (const std::runtime_error&) {
      caught = true;
    }
  });
  t.Start();
  t.WaitFor();
  EXPECT_TRUE(caught.load());
}

TEST(Thread, TerminateIsSeenAndEscapedExceptionIsKept) {
  LambdaThread looping([](LambdaThread& self) {
    while (!self.Terminated()) std::this_thread::yield();
  });
  looping.Start();
  // The body sees the request through Terminated and leaves its loop normally, so no fatal
  // exception is kept.
  looping.Terminate();
  looping.WaitFor();
  EXPECT_TRUE(looping.Finished());
  EXPECT_EQ(looping.FatalException(), nullptr);

  // An exception leaving Execute ends the thread and is kept for FatalException rather than
  // escaping.
  LambdaThread failing([](LambdaThread&) { throw std::logic_error("x"); });
  failing.Start();
  failing.WaitFor();
  EXPECT_NE(failing.FatalException(), nullptr);
}

TEST(Thread, WakeHookFiresWhenHandOverIsQueued) {
  std::atomic<int> wakes{0};
  TThread::SetSynchronizeWakeHook([&] { ++wakes; });
  LambdaThread t([](LambdaThread&) { TThread::Synchronize([] {}); });
  t.Start();
  t.WaitFor();
  // Cleared so the hook no longer refers to wakes once it goes out of scope.
  TThread::SetSynchronizeWakeHook({});
  EXPECT_EQ(wakes.load(), 1);
  EXPECT_FALSE(TThread::CheckSynchronize());  // nothing left behind
}

namespace {
class SelfFreeing : public TThread {
 public:
  // It deletes itself after Execute ends, so the test never deletes it and only watches the flag
  // its destructor sets.
  SelfFreeing(std::atomic<bool>* destroyed) : destroyed_(destroyed) { SetFreeOnTerminate(true); }
  ~SelfFreeing() override { destroyed_->store(true); }

 protected:
  void Execute() override {}

 private:
  std::atomic<bool>* destroyed_;
};
}  // namespace

TEST(Thread, FreeOnTerminateDeletesItself) {
  std::atomic<bool> destroyed{false};
  (new SelfFreeing(&destroyed))->Start();
  EXPECT_TRUE(PollUntil([&] { return destroyed.load(); }));
}

namespace {
class Reporting : public TThread {
 public:
  Reporting(std::atomic<int>* niceSeen, std::atomic<bool>* destroyed) : niceSeen_(niceSeen), destroyed_(destroyed) {}
  ~Reporting() override { destroyed_->store(true); }
  int result = 0;

 protected:
  void Execute() override {
    // Records this thread's own nice value; on Linux, gettid with PRIO_PROCESS addresses a single
    // thread.
    niceSeen_->store(getpriority(PRIO_PROCESS, static_cast<id_t>(gettid())));
    result = 42;
  }

 private:
  std::atomic<int>* niceSeen_;
  std::atomic<bool>* destroyed_;
};

}  // namespace

TEST(Thread, TerminationHandlerRunsOnGuiThreadBeforeSelfFreeingThreadGoes) {
  // Must start at zero so the later counts of 1 and 0 belong to this thread.
  ASSERT_EQ(TThread::RunningSelfFreeingThreads(), 0);
  std::atomic<int> nice{-100};
  std::atomic<bool> destroyed{false};
  auto* t = new Reporting(&nice, &destroyed);
  t->SetFreeOnTerminate(true);
  int seenResult = 0;
  bool onGui = false, aliveInHandler = false;
  t->OnTerminate = [&](TThread& sender) {
    seenResult = static_cast<Reporting&>(sender).result;
    onGui = TThread::IsMainThread();
    aliveInHandler = !destroyed.load();
  };
  t->Start();
  // The hand-over waits for this thread, and the thread counts as running meanwhile.
  ASSERT_TRUE(PollUntil([&] { return nice.load() != -100; }));
  EXPECT_EQ(TThread::RunningSelfFreeingThreads(), 1);
  EXPECT_FALSE(destroyed.load());
  // Serving the pending hand-over calls OnTerminate here; the object is deleted only after the
  // handler returns, hence aliveInHandler.
  ASSERT_TRUE(PollUntil([] { return TThread::CheckSynchronize(); }));
  EXPECT_EQ(seenResult, 42);
  EXPECT_TRUE(onGui);
  EXPECT_TRUE(aliveInHandler);
  EXPECT_TRUE(PollUntil([&] { return destroyed.load() && TThread::RunningSelfFreeingThreads() == 0; }));
}

TEST(Thread, FailingTerminationHandlerStillFreesTheThread) {
  std::atomic<int> nice{-100};
  std::atomic<bool> destroyed{false};
  auto* t = new Reporting(&nice, &destroyed);
  t->SetFreeOnTerminate(true);
  // A throwing handler must not keep the thread from deleting itself.
  t->OnTerminate = [](TThread&) { throw std::runtime_error("handler fails"); };
  t->Start();
  ASSERT_TRUE(PollUntil([] { return TThread::CheckSynchronize(); }));
  EXPECT_TRUE(PollUntil([&] { return destroyed.load(); }));
}

TEST(Thread, LowerPriorityIsOneStepBelowTheStarter) {
  const int own = getpriority(PRIO_PROCESS, static_cast<id_t>(gettid()));
  // Nice 19 is the floor; a thread already there could not go one step lower.
  ASSERT_LT(own, 19) << "already at the lowest priority";
  for (const auto& [priority, expected] : {std::pair{TThreadPriority::tpNormal, own},
                                            std::pair{TThreadPriority::tpLower, own + 1}}) {
    std::atomic<int> nice{-100};
    std::atomic<bool> destroyed{false};
    {
      Reporting t(&nice, &destroyed);
      // tpNormal keeps the starter's nice value and tpLower adds one, so a starter at 0 gives 0
      // and 1.
      t.SetPriority(priority);
      t.Start();
      t.WaitFor();
    }
    EXPECT_EQ(nice.load(), expected);
  }
}

// Queued and synchronous hand-overs share one line to the GUI thread: they run
// there in the order they were made, and an owner's removal drops only its own
// calls that have not run.
TEST(Thread, QueuedCallsRunInOrderAndAnOwnersRemovalDropsOnlyItsOwn) {
  int leaving = 0, staying = 0;
  std::vector<std::string> ran;
  std::thread([&] {
    // Queued from a plain thread that ends before anything runs, so Queue does not wait for the
    // GUI thread.
    TThread::Queue(&leaving, [&] { ran.push_back("leaving 1"); });
    TThread::Queue(&staying, [&] { ran.push_back("staying 1"); });
    TThread::Queue(&leaving, [&] { ran.push_back("leaving 2"); });
  }).join();
  ASSERT_TRUE(ran.empty());  // nothing runs before the GUI thread serves the line

  // Drops both pending calls of &leaving and keeps "staying 1"; "leaving 3" is queued afterwards,
  // so it survives.
  TThread::RemoveQueuedEvents(&leaving);
  LambdaThread s([&](LambdaThread&) {
    TThread::Queue(&leaving, [&] { ran.push_back("leaving 3"); });
    TThread::Synchronize([&] { ran.push_back("waited"); });
  });
  s.Start();
  s.WaitFor();  // the thread blocks in Synchronize until the line reaches its call
  EXPECT_EQ(ran, (std::vector<std::string>{"staying 1", "leaving 3", "waited"}));
  EXPECT_FALSE(TThread::CheckSynchronize());
}

TEST(Thread, WhatEscapesAQueuedCallReachesTheHandlerAndTheLineGoesOn) {
  std::vector<std::string> errors;
  TThread::SetQueueErrorHandler([&](std::exception_ptr e) {
    try {
      std::rethrow_exception(e);
    } catch (const std::exception& x) {
      errors.push_back(x.what());
    }
  });
  bool after = false;
  const int owner = 0;
  // Queued on the GUI thread itself; nothing runs until CheckSynchronize below.
  TThread::Queue(&owner, [] { throw std::runtime_error("lost"); });
  TThread::Queue(&owner, [&] { after = true; });
  // Runs both calls: the first one's exception goes to the handler, the second still runs, and the
  // result is true because something ran.
  EXPECT_TRUE(TThread::CheckSynchronize());
  // Cleared before errors goes out of scope.
  TThread::SetQueueErrorHandler({});
  EXPECT_EQ(errors, std::vector<std::string>{"lost"});
  EXPECT_TRUE(after);
}
