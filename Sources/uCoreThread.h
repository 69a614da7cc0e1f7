#pragma once

// The program's thread base: a worker thread with a cooperative terminate
// request and a termination notice delivered on the main thread.

#include <atomic>
#include <exception>
#include <memory>
#include <thread>
#include <utility>

#include "uSysUtils.h"

// Raised by task code to leave a task once its thread was asked to terminate.
class EThreadBreakWork : public Exception {
  using Exception::Exception;
};

// Raises EThreadBreakWork with "Task terminated".
[[noreturn]] void BreakWork();

class TCoreThread : public TObject {
public:
  // A thread that has not ended by now is asked to terminate and waited for.
  ~TCoreThread() override;
  TCoreThread(const TCoreThread&) = delete;
  TCoreThread& operator=(const TCoreThread&) = delete;

  // Sets the terminate request that the thread's own loop reads; any thread.
  void Terminate();
  bool Terminated() const { return FTerminated.load(std::memory_order_acquire); }

  // Runs on the main thread, sender = this thread, after the run has ended.
  void SetOnTerminate(TNotifyEvent Handler) { FOnTerminate = Handler; }
  // With it set, the thread deletes itself right after OnTerminate.
  void SetFreeOnTerminate(bool Value) { FFreeOnTerminate = Value; }
  bool FreeOnTerminate() const { return FFreeOnTerminate; }

  // The exception that ended Execute, if any; read it on the main thread
  // from OnTerminate on.
  std::exception_ptr FatalException() const { return FFatalException; }

  // Constructs a thread and starts it once construction is complete. A thread
  // with FreeOnTerminate owns itself; any other belongs to the caller.
  template <class T, class... Args>
  friend T* NewThread(Args&&... A);

protected:
  TCoreThread() = default;

  // The thread's work; runs on the thread.
  virtual void Execute() = 0;
  // Main thread, after the run: delivers OnTerminate.
  virtual void DoTerminate();
  // Asks the thread to terminate and waits until its run has ended. A class
  // whose objects are deleted by their owner calls it first in its own
  // destructor, while its Execute can still run.
  void WaitFor();
  // Called by Terminate, on the caller's thread, after the request was set:
  // lets a waiting loop notice it at once.
  virtual void TerminateRequested() {}

private:
  void Start();
  void Run(std::weak_ptr<TCoreThread*> Alive);
  void Finish();

  std::thread FThread;
  // The termination notice finds the object through this; an owner that
  // deletes the thread first leaves the notice with nobody to deliver to.
  std::shared_ptr<TCoreThread*> FAlive = std::make_shared<TCoreThread*>(this);
  std::atomic<bool> FTerminated = false;
  std::atomic<bool> FFinished = false;
  bool FFreeOnTerminate = false;
  TNotifyEvent FOnTerminate;
  std::exception_ptr FFatalException;
};

template <class T, class... Args>
T* NewThread(Args&&... A) {
  std::unique_ptr<T> Thread(new T(std::forward<Args>(A)...));
  Thread->Start();
  return Thread.release();
}
