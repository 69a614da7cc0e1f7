#pragma once

// Termination requests from outside (Ctrl-C, SIGTERM, SIGHUP) delivered to
// the main thread's event loop instead of killing the process.

#include <functional>
#include <initializer_list>
#include <memory>
#include <vector>

class QSocketNotifier;

// While it lives, each of the signals calls Handler(Signal) on the main
// thread, in the event loop. With SecondEndsAtOnce, a further signal arriving
// after the first ends the process at once (exit status 128 + signal). One
// at a time per process; made and destroyed on the main thread.
class TSignalWatch {
public:
  TSignalWatch(std::initializer_list<int> Signals, std::function<void(int Signal)> Handler, bool SecondEndsAtOnce);
  // Restores the default reactions.
  ~TSignalWatch();
  TSignalWatch(const TSignalWatch&) = delete;
  TSignalWatch& operator=(const TSignalWatch&) = delete;

private:
  std::vector<int> FSignals;
  std::unique_ptr<QSocketNotifier> FNotifier;
};
