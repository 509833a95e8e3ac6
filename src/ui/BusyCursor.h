#pragma once
// The hourglass for the length of a piece of work on the GUI thread, restored
// on every way out, exceptions included.
#include <QApplication>

namespace kestrune::ui {

class TBusyCursor {
 public:
  TBusyCursor() { QApplication::setOverrideCursor(Qt::WaitCursor); }
  ~TBusyCursor() { QApplication::restoreOverrideCursor(); }
  TBusyCursor(const TBusyCursor&) = delete;
  TBusyCursor& operator=(const TBusyCursor&) = delete;
};

}  // namespace kestrune::ui
