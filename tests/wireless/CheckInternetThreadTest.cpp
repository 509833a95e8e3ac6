/*
 * Exercises TThreadCheckInternet, a thread that tests the connection through a SimInternet, waits
 * between tests, and reports to an IInternetStateOwner only a state that differs from the last
 * one. StartMonitor sets the owner before Start, so the first answer is reported; StopWithin
 * clears the owner, terminates, and waits on a separate task, so a hang becomes a failed check and
 * not a hung suite. States seen are 0 before any answer, 1 when reachable and 2 otherwise. Gates
 * hold a test inside the sim's check hook, so wake-ups and termination can land while a test is
 * under way.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

#include "fixtures/Gate.h"
#include "platform/Internet.h"
#include "platform/sim/SimInternet.h"
#include "wireless/CheckInternetThread.h"
#include "fixtures/PollUntil.h"

using namespace std::chrono_literals;
using kestrune::platform::SimInternet;

namespace {

// Upper bound for stopping, deleting and reaching a gate.
constexpr auto kLimit = 5s;
// Long enough that only a wake-up or a termination can explain an early end.
constexpr auto kLongWait = std::chrono::milliseconds(60s);
// With a 1 ms wait, tests run nearly back to back, so the call counts climb quickly.
constexpr auto kShortWait = 1ms;

// Stores every reported state under a mutex, because reports come from the monitor thread while
// the test reads them from its own; when asked to throw, it stores first, so the failed report
// still shows up.
class RecordingOwner : public IInternetStateOwner {
 public:
  explicit RecordingOwner(bool throwAfterRecording = false) : throws_(throwAfterRecording) {}

  void SetInternetState(std::uint8_t value) override {
    {
      std::lock_guard lock(mutex_);
      states_.push_back(value);
    }
    if (throws_) throw std::runtime_error("receiver failed");
  }

  // Returns a copy, so callers compare it without holding the lock.
  std::vector<std::uint8_t> States() const {
    std::lock_guard lock(mutex_);
    return states_;
  }

 private:
  const bool throws_;
  mutable std::mutex mutex_;
  std::vector<std::uint8_t> states_;
};

// Stops the monitor the way its owner does; false when it did not end in time.
bool StopWithin(std::unique_ptr<TThreadCheckInternet>& monitor, std::chrono::milliseconds limit) {
  // Clearing the owner first means a test that ends during the stop reports to nobody.
  monitor->SetOwner(nullptr);
  monitor->Terminate();
  // WaitFor runs on its own task so wait_for can bound it; done.wait() then lets the task, which
  // uses monitor by reference, finish before monitor can go away, and a late end shows only in
  // inTime.
  auto done = std::async(std::launch::async, [&] { monitor->WaitFor(); });
  const bool inTime = done.wait_for(limit) == std::future_status::ready;
  done.wait();
  return inTime;
}

std::unique_ptr<TThreadCheckInternet> StartMonitor(SimInternet& internet, RecordingOwner& owner,
                                                   std::chrono::milliseconds wait) {
  auto monitor = std::make_unique<TThreadCheckInternet>(internet, wait);
  monitor->SetOwner(&owner);
  monitor->Start();
  return monitor;
}

}  // namespace

TEST(CheckInternetThread, FirstTestIsReportedExactlyOnceAndRepeatsReachNobody) {
  struct Case {
    const char* name;
    bool probeAnswers;
    std::uint32_t connectedState;
    std::uint8_t expected;
  };
  // Only a probe that answers together with the connected state gives 1; either failure gives 2.
  const Case cases[] = {
      {"reachable", true, kestrune::platform::INTERNET_STATE_CONNECTED, 1},
      {"probe unanswered", false, kestrune::platform::INTERNET_STATE_CONNECTED, 2},
      {"disconnected bit set", true, kestrune::platform::INTERNET_STATE_DISCONNECTED, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SimInternet internet;
    internet.SetProbeAnswers(c.probeAnswers);
    internet.SetConnectedState(c.connectedState);
    RecordingOwner owner;
    auto monitor = std::make_unique<TThreadCheckInternet>(internet, kShortWait);
    // Before Start the state is 0.
    EXPECT_EQ(monitor->State(), 0);
    monitor->SetOwner(&owner);
    monitor->Start();

    // Several tests with the same answer have run; only the first was news.
    ASSERT_TRUE(PollUntil([&] { return internet.CheckConnectionCalls() >= 5; }));
    ASSERT_TRUE(StopWithin(monitor, kLimit));
    // Five or more tests ran, yet exactly one report arrived.
    EXPECT_EQ(owner.States(), std::vector<std::uint8_t>{c.expected});
    EXPECT_EQ(monitor->State(), c.expected);
  }
}

TEST(CheckInternetThread, ReportsEachChangeOnce) {
  SimInternet internet;
  RecordingOwner owner;
  auto monitor = StartMonitor(internet, owner, kShortWait);
  using States = std::vector<std::uint8_t>;

  ASSERT_TRUE(PollUntil([&] { return owner.States() == States{1}; }));
  internet.SetReachable(false);
  ASSERT_TRUE(PollUntil([&] { return owner.States() == States{1, 2}; }));
  // Counting from here, five more tests with the unchanged answer must add no report.
  const int after = internet.CheckConnectionCalls();
  ASSERT_TRUE(PollUntil([&] { return internet.CheckConnectionCalls() >= after + 5; }));
  EXPECT_EQ(owner.States(), (States{1, 2}));
  internet.SetReachable(true);
  ASSERT_TRUE(PollUntil([&] { return owner.States() == States{1, 2, 1}; }));
  EXPECT_EQ(monitor->State(), 1);
  ASSERT_TRUE(StopWithin(monitor, kLimit));
  EXPECT_EQ(owner.States(), (States{1, 2, 1}));
}

TEST(CheckInternetThread, WakeUpDuringWaitStartsNextTestAtOnce) {
  SimInternet internet;
  RecordingOwner owner;
  auto monitor = StartMonitor(internet, owner, kLongWait);
  ASSERT_TRUE(PollUntil([&] { return owner.States().size() == 1; }));

  // The first test was call 1; each wake-up during the 60 s wait adds exactly one test, so the
  // count equals round: 2, 3, 4.
  for (int round = 2; round <= 4; ++round) {
    monitor->WakeUp();
    ASSERT_TRUE(PollUntil([&] { return internet.CheckConnectionCalls() == round; }))
        << "round " << round;
  }
  // The wake-up was used up: without another one the 60 s wait holds.
  std::this_thread::sleep_for(100ms);
  // Still 4 after 100 ms, so no wake-up was left over.
  EXPECT_EQ(internet.CheckConnectionCalls(), 4);

  // Wake-ups from several threads at once wake one test, not a storm.
  std::vector<std::thread> wakers;
  for (int i = 0; i < 4; ++i) wakers.emplace_back([&] { monitor->WakeUp(); });
  for (auto& t : wakers) t.join();
  // This check asks only for at least one more test.
  ASSERT_TRUE(PollUntil([&] { return internet.CheckConnectionCalls() >= 5; }));
  EXPECT_TRUE(StopWithin(monitor, kLimit));
  // Every test gave the same answer, so only the first was reported.
  EXPECT_EQ(owner.States(), std::vector<std::uint8_t>{1});
}

TEST(CheckInternetThread, WakeUpDuringTestEndsTheFollowingWait) {
  SimInternet internet;
  Gate gate;
  std::atomic<int> calls{0};
  // Only the first test is held in the gate, for up to 10 s; later tests pass straight through.
  internet.SetCheckHook([&](const std::string&, std::uint32_t) {
    if (++calls == 1) gate.PassWithin(10s);
  });
  RecordingOwner owner;
  auto monitor = StartMonitor(internet, owner, kLongWait);

  // True once the monitor thread is inside the gate, so the wake-up below lands during a test.
  ASSERT_TRUE(gate.WaitHolding(kLimit));
  monitor->WakeUp();
  gate.Open();
  // A second call within the 60 s wait proves the wake-up given during the test ended the wait
  // that followed it.
  ASSERT_TRUE(PollUntil([&] { return calls.load() == 2; }));
  EXPECT_EQ(owner.States(), std::vector<std::uint8_t>{1});
  EXPECT_TRUE(StopWithin(monitor, kLimit));
}

TEST(CheckInternetThread, TerminationDuringWaitEndsThreadAtOnce) {
  SimInternet internet;
  RecordingOwner owner;
  auto monitor = StartMonitor(internet, owner, kLongWait);
  ASSERT_TRUE(PollUntil([&] { return owner.States().size() == 1; }));
  EXPECT_TRUE(StopWithin(monitor, kLimit));
  EXPECT_TRUE(monitor->Finished());
  // Only the first test ran: termination cut the long wait short.
  EXPECT_EQ(internet.CheckConnectionCalls(), 1);
}

TEST(CheckInternetThread, TerminationDuringTestWaitsForItAndTellsNobody) {
  SimInternet internet;
  Gate gate;
  internet.SetCheckHook([&](const std::string&, std::uint32_t) { gate.PassWithin(10s); });
  RecordingOwner owner;
  auto monitor = StartMonitor(internet, owner, kLongWait);

  ASSERT_TRUE(gate.WaitHolding(kLimit));
  monitor->SetOwner(nullptr);
  monitor->Terminate();
  auto done = std::async(std::launch::async, [&] { monitor->WaitFor(); });
  // Termination is never noticed inside a test: the thread waits for it.
  EXPECT_EQ(done.wait_for(50ms), std::future_status::timeout);
  gate.Open();
  EXPECT_EQ(done.wait_for(kLimit), std::future_status::ready);
  done.wait();

  // With the owner cleared, the result is stored in State (1) but reported to nobody.
  EXPECT_TRUE(owner.States().empty());
  EXPECT_EQ(monitor->State(), 1);  // found, just not told
  EXPECT_EQ(internet.CheckConnectionCalls(), 1);
}

TEST(CheckInternetThread, ThrowingReceiverDoesNotStopMonitorNorRepeatState) {
  SimInternet internet;
  RecordingOwner owner(/*throwAfterRecording=*/true);
  auto monitor = StartMonitor(internet, owner, kShortWait);
  using States = std::vector<std::uint8_t>;

  ASSERT_TRUE(PollUntil([&] { return owner.States() == States{1}; }));
  const int after = internet.CheckConnectionCalls();
  ASSERT_TRUE(PollUntil([&] { return internet.CheckConnectionCalls() >= after + 5; }));
  // The receiver threw, yet no repeat report came, so the thrown report still counts as delivered.
  EXPECT_EQ(owner.States(), States{1});
  internet.SetReachable(false);
  ASSERT_TRUE(PollUntil([&] { return owner.States() == States{1, 2}; }));
  EXPECT_EQ(monitor->State(), 2);
  ASSERT_TRUE(StopWithin(monitor, kLimit));
  // The receiver's exception did not end the thread with a fatal exception.
  EXPECT_FALSE(monitor->FatalException());
}

TEST(CheckInternetThread, ThrowingTestIsDiscardedAndKeepsState) {
  struct Case {
    const char* name;
    // What the hook throws: a std::exception or an int, which is not one.
    std::function<void()> raise;
  };
  const Case cases[] = {
      {"standard exception", [] { throw std::runtime_error("probe failed"); }},
      {"foreign exception", [] { throw 42; }},
  };
  using States = std::vector<std::uint8_t>;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SimInternet internet;
    std::atomic<bool> raising{true};
    std::atomic<int> raised{0};
    internet.SetCheckHook([&](const std::string&, std::uint32_t) {
      if (raising.load()) {
        ++raised;
        c.raise();
      }
    });
    RecordingOwner owner;
    auto monitor = StartMonitor(internet, owner, kShortWait);

    // Failing tests before the first answer leave the state unknown.
    ASSERT_TRUE(PollUntil([&] { return raised.load() >= 3; }));
    EXPECT_EQ(monitor->State(), 0);
    EXPECT_TRUE(owner.States().empty());
    raising = false;
    ASSERT_TRUE(PollUntil([&] { return owner.States() == States{1}; }));

    // A failing test after an answer keeps that answer. The first raise
    // proves no test that ignores the hook is still under way.
    const int before = raised.load();
    raising = true;
    // A new raise shows that tests which throw are under way again before the answer changes.
    ASSERT_TRUE(PollUntil([&] { return raised.load() > before; }));
    internet.SetReachable(false);
    // Four failing tests after reachability was lost leave state 1 in place.
    ASSERT_TRUE(PollUntil([&] { return raised.load() >= before + 4; }));
    EXPECT_EQ(monitor->State(), 1);
    raising = false;
    // Once the tests stop throwing, the unreachable answer arrives and is reported as 2.
    ASSERT_TRUE(PollUntil([&] { return owner.States() == States{1, 2}; }));
    ASSERT_TRUE(StopWithin(monitor, kLimit));
    EXPECT_FALSE(monitor->FatalException());
  }
}

// Whether deleting the monitor returns within limit. A deletion that hangs is
// left to its own thread (and the monitor leaked), so the test fails instead of hanging.
bool DeletedWithin(std::unique_ptr<TThreadCheckInternet> monitor, std::chrono::milliseconds limit) {
  // The promise is shared with the detached thread, so it outlives this function if the deletion
  // hangs.
  auto done = std::make_shared<std::promise<void>>();
  auto ready = done->get_future();
  // Ownership passes to the detached thread, so the deletion runs there and only this wait is
  // bounded.
  std::thread([m = monitor.release(), done] {
    delete m;
    done->set_value();
  }).detach();
  return ready.wait_for(limit) == std::future_status::ready;
}

TEST(CheckInternetThread, NeverStartedOrOwnerlessMonitorIsHarmless) {
  auto internet = std::make_shared<SimInternet>();  // a hung deletion may still use it
  auto idle = std::make_unique<TThreadCheckInternet>(*internet, kLongWait);
  idle->WakeUp();  // a wake-up starts nothing
  EXPECT_TRUE(DeletedWithin(std::move(idle), kLimit)) << "destroying a thread that never ran hangs";
  // No test ran, because the monitor was never started.
  EXPECT_EQ(internet->CheckConnectionCalls(), 0);

  // Without an owner the tests still run and record their result.
  auto monitor = std::make_unique<TThreadCheckInternet>(*internet, kShortWait);
  monitor->Start();
  // With no owner set, the first answer is still stored in State.
  ASSERT_TRUE(PollUntil([&] { return monitor->State() == 1; }));
  EXPECT_TRUE(DeletedWithin(std::move(monitor), kLimit)) << "destruction alone does not stop a running monitor";
}
