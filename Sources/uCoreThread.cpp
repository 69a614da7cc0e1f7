#include "uCoreThread.h"

#include "uMainThread.h"

void BreakWork() {
  throw EThreadBreakWork("Task terminated");
}

TCoreThread::~TCoreThread() {
  WaitFor();
}

void TCoreThread::WaitFor() {
  if (FThread.joinable() && FThread.get_id() != std::this_thread::get_id()) {
    Terminate();
    FThread.join();
  }
}

void TCoreThread::Terminate() {
  FTerminated.store(true, std::memory_order_release);
  TerminateRequested();
}

void TCoreThread::Start() {
  FThread = std::thread([this, Alive = std::weak_ptr(FAlive)] { Run(Alive); });
}

void TCoreThread::Run(std::weak_ptr<TCoreThread*> Alive) {
  try {
    Execute();
  } catch (...) {
    FFatalException = std::current_exception();
  }
  // Hands the thread's final state to the main thread; Finish reads it back.
  FFinished.store(true, std::memory_order_release);
  RunOnMainThread([Alive = std::move(Alive)] {
    if (const auto Self = Alive.lock())
      (*Self)->Finish();
  });
}

void TCoreThread::Finish() {
  Assert(FFinished.load(std::memory_order_acquire), "Sources/uCoreThread");
  // The thread function has nothing left to do but return.
  FThread.join();
  // Deleting here is the one place a thread ends its own life.
  struct TFreeGuard {
    TCoreThread* Thread;
    ~TFreeGuard() {
      if (Thread->FFreeOnTerminate)
        delete Thread;
    }
  } Guard{this};
  DoTerminate();
}

void TCoreThread::DoTerminate() {
  if (FOnTerminate)
    FOnTerminate(this);
}
