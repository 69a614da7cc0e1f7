#pragma once

// Termination requests from outside (Ctrl-C, SIGTERM, SIGHUP) delivered to
// the main thread's event loop instead of killing the process.

#include <functional>
#include <initializer_list>

// From now on each of Signals calls Handler(Signal) on the main thread, in
// the event loop. With SecondEndsAtOnce, a further signal arriving after the
// first ends the process at once (exit status 128 + signal). Main thread,
// once per process.
void WatchSignals(std::initializer_list<int> Signals, std::function<void(int Signal)> Handler,
                  bool SecondEndsAtOnce);
