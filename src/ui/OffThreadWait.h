#pragma once
// A blocking call that the window's thread waits for without freezing: the
// call runs on a thread of its own while the window keeps painting and running
// its timers and hand-overs. User input is held back until the call returns
// and the busy cursor shows, so for the caller the wait stays synchronous.
#include <functional>

namespace kestrune::ui {

// Runs call and returns its result (its exception comes back to the caller).
// Off the GUI thread, or without an application, call runs right here. When
// every loop is told to end meanwhile (the application is ending), the wait
// gives up with fallback and call finishes on its own thread.
bool RunOffThread(const std::function<bool()>& call, bool fallback);

// The waits under way give up now, as if the application were ending; for
// an end that comes before the application's loop runs. GUI thread only.
void StopOffThreadWaits();

// True on a thread that RunOffThread started.
bool OnOffThreadCall();

// Calls given up on that may still be running. Their process must not tear
// down what they use: it ends with _exit once its own work is done.
int AbandonedOffThreadCalls();

}  // namespace kestrune::ui
