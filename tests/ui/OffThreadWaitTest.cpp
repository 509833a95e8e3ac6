// A blocking call waited for off the window's thread: its answer and its error
// come back to the caller, and when the application ends meanwhile nobody
// waits for it any more.
#include <gtest/gtest.h>

#include <QApplication>
#include <QTimer>
#include <chrono>
#include <memory>
#include <stdexcept>

#include "fixtures/Gate.h"
#include "ui/OffThreadWait.h"

using kestrune::ui::AbandonedOffThreadCalls;
using kestrune::ui::OnOffThreadCall;
using kestrune::ui::RunOffThread;


TEST(OffThreadWait, AnswersAndErrorsComeBackToTheCaller) {
  bool inside = false;
  EXPECT_TRUE(RunOffThread([&] { return inside = OnOffThreadCall(); }, false));
  EXPECT_TRUE(inside);
  EXPECT_FALSE(OnOffThreadCall());
  EXPECT_FALSE(RunOffThread([] { return false; }, true));
  EXPECT_THROW(RunOffThread([]() -> bool { throw std::runtime_error("probe failed"); }, false), std::runtime_error);
  EXPECT_EQ(QApplication::overrideCursor(), nullptr);
}

TEST(OffThreadWait, TimersRunAndTheBusyCursorShowsWhileTheCallBlocks) {
  auto latch = std::make_shared<Gate>();
  bool fired = false, busy = false;
  QTimer::singleShot(20, [&] {
    fired = true;
    busy = QApplication::overrideCursor() != nullptr && QApplication::overrideCursor()->shape() == Qt::WaitCursor;
    latch->Open();
  });
  EXPECT_TRUE(RunOffThread([latch] {
    latch->Pass();
    return true;
  }, false));
  EXPECT_TRUE(fired);
  EXPECT_TRUE(busy);
  EXPECT_EQ(QApplication::overrideCursor(), nullptr);
}

TEST(OffThreadWait, TheEndOfTheApplicationStopsTheWait) {
  auto latch = std::make_shared<Gate>();
  const int before = AbandonedOffThreadCalls();
  bool result = true;
  QTimer::singleShot(0, [&] {
    QTimer::singleShot(20, [] { QCoreApplication::exit(0); });
    result = RunOffThread([latch] {
      latch->Pass();
      return true;
    }, false);
  });
  QCoreApplication::exec();
  EXPECT_FALSE(result);
  EXPECT_EQ(AbandonedOffThreadCalls(), before + 1);
  EXPECT_EQ(QApplication::overrideCursor(), nullptr);
  latch->Open();  // the call given up on ends on its own
}

// An end that comes before the application's loop runs stops the waits too.
TEST(OffThreadWait, StoppingGivesUpOnEveryWaitUnderWay) {
  auto latch = std::make_shared<Gate>();
  const int before = AbandonedOffThreadCalls();
  bool inner = true;
  QTimer::singleShot(20, [&] {
    // A wait inside a wait: both give up.
    QTimer::singleShot(20, [] { kestrune::ui::StopOffThreadWaits(); });
    inner = RunOffThread([latch] {
      latch->Pass();
      return true;
    }, false);
  });
  const bool outer = RunOffThread([latch] {
    latch->Pass();
    return true;
  }, false);
  EXPECT_FALSE(outer);
  EXPECT_FALSE(inner);
  EXPECT_EQ(AbandonedOffThreadCalls(), before + 2);
  latch->Open();
}
