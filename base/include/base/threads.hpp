// Background threads that end before the program does: started here,
// joined by stop_all() before main returns, so none of them meets the
// destruction of static objects at exit. Thread-safe.
#pragma once

#include <chrono>
#include <functional>

#include "base/result.hpp"

namespace quarnel::threads {

// Runs job on a new thread, or returns why none could be started (also once
// stop_all() has been called).
Status start(std::function<void()> job);

// True once stop_all() has been called: long work (a transfer, a wait)
// should end early.
bool stopping();

// Sleeps for duration; false, at once, when stop_all() is called meanwhile.
bool sleep_for(std::chrono::milliseconds duration);

// Main thread, at the end: no thread starts any more, sleepers wake, and
// the running threads get up to grace to end. True when every thread has
// ended and been joined; false when some still run (then the process must
// end without destroying its static objects, std::quick_exit).
bool stop_all(std::chrono::milliseconds grace);

}  // namespace quarnel::threads
