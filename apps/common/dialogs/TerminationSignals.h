// SIGTERM and SIGINT end a GUI program as its close button does: the handler only writes a byte
// to a pipe that the message loop watches, and the loop calls the program's quit request.
#pragma once

#include <functional>

namespace vorn::programs {

// Starts watching (once per process; a second call while watching does nothing).
void WatchTerminationSignals(std::function<void()> quit);
// Stops watching and puts the default handlers back.
void StopWatchingTerminationSignals();

}  // namespace vorn::programs
