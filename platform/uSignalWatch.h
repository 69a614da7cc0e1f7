#pragma once

// Termination requests from outside (Ctrl-C, SIGTERM, SIGHUP) delivered to
// the main thread's event loop instead of killing the process.

#include <functional>
#include <initializer_list>
#include <memory>
#include <vector>

class QSocketNotifier;

// While it lives, each of the signals calls Handler(Signal) on the main
// thread, in the event loop. With HandledBeforeHardEnd above 0, a signal
// arriving after that many ends the process at once (exit status 128 +
// signal), even when the event loop does not run; 0 never does. One at a
// time per process; made and destroyed on the main thread.
class TSignalWatch {
 public:
  TSignalWatch(std::initializer_list<int> Signals, std::function<void(int Signal)> Handler,
               int HandledBeforeHardEnd);
  // Restores the default reactions.
  ~TSignalWatch();
  TSignalWatch(const TSignalWatch&) = delete;
  TSignalWatch& operator=(const TSignalWatch&) = delete;

 private:
  std::vector<int> FSignals;
  std::unique_ptr<QSocketNotifier> FNotifier;
};
