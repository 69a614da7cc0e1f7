#pragma once

// The main thread's event loop in the program's terms: timers delivered on the
// main thread, processing of pending messages, calls handed to the main thread
// by workers, and the application's default display of errors that reach the
// loop. Backed by QtCore; a QCoreApplication (or QApplication) must exist.

#include <exception>
#include <functional>
#include <memory>

#include "uSysUtils.h"

class QTimer;

// A main-thread timer: interval in milliseconds, an enabled flag and a tick
// handler. Created and used on the main thread only. An exception raised by
// the handler goes to HandleException and the timer keeps running.
class TTimer : public TObject {
 public:
  TTimer();
  ~TTimer() override;
  TTimer(const TTimer&) = delete;
  TTimer& operator=(const TTimer&) = delete;

  int Interval() const { return FInterval; }
  void SetInterval(int Milliseconds);

  bool Enabled() const { return FEnabled; }
  void SetEnabled(bool Value);

  const TNotifyEvent& OnTimer() const { return FOnTimer; }
  void SetOnTimer(TNotifyEvent Handler) {
    FOnTimer = Handler;
    Update();
  }

 private:
  void Tick();
  void Update();

  std::unique_ptr<QTimer> FTimer;
  int FInterval = 1000;
  bool FEnabled = false;
  TNotifyEvent FOnTimer;
};

// Handles every message that is waiting on the main thread, then returns.
void ProcessMessages();

// Sleeps until at least one message arrives for the main thread, then handles
// the waiting messages.
void WaitAndProcessMessages();

// Queues Call to run on the main thread, in the order of queueing. Safe from
// any thread. An exception it raises goes to HandleException.
void RunOnMainThread(std::function<void()> Call);

// The application's default display of an error that reached the event loop.
// Without a display of its own installed, the message goes to standard error.
using TExceptionHandler = std::function<void(const std::string& Message)>;
void SetExceptionHandler(TExceptionHandler Handler);
void HandleException(std::exception_ptr Error);

// Runs Call and hands any exception it raises to HandleException: the
// boundary between the event loop and the program's handlers.
template <class F>
void CallGuarded(F&& Call) {
  try {
    Call();
  } catch (...) {
    HandleException(std::current_exception());
  }
}
