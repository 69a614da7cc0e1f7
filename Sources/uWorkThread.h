#pragma once

// A pool of worker threads steered from the main thread by a 100 ms timer.
//
// The director owns the threads' schedule, its subclass owns the task queue:
// on every tick the director collects finished results, hands pending tasks
// to idle threads (lowest index first) and notices when all work is done.
// Everything here runs on the main thread except TWorkThread's loop and
// DoWork.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <vector>

#include "uCoreThread.h"
#include "uMainThread.h"

enum TWorkThreadState : uint8_t { wsIdle, wsFinished, wsWorking, wsAssigned };

// A worker that runs one task at a time. Task input and output live in the
// fields of the concrete class; the state hands them over between threads.
// It always deletes itself after OnTerminate.
class TWorkThread : public TCoreThread {
public:
  // Main thread. OnTerminate is required.
  void StartWork();  // wsIdle -> wsAssigned
  void ResetWork();  // wsFinished -> wsIdle

  TWorkThreadState State() const { return FState.load(std::memory_order_acquire); }
  // True once a task raised: the thread is ending and takes no further task.
  bool Broken() const { return FBroken.load(std::memory_order_acquire); }

protected:
  explicit TWorkThread(TNotifyEvent OnTerminate);

  // Runs the task that was handed over, on the worker thread. It may be given
  // no task at all, and must cope with that.
  virtual void DoWork() = 0;

  void Execute() final;
  void TerminateRequested() final;

private:
  void SetState(TWorkThreadState Value);

  std::atomic<TWorkThreadState> FState = wsIdle;
  std::atomic<bool> FBroken = false;
  // Only lets the worker sleep until its state changes; the hand-over of the
  // task fields is the release store and acquire load of FState.
  std::mutex FWakeLock;
  std::condition_variable FWake;
};

class TWorkThreadDirector : public TObject {
public:
  explicit TWorkThreadDirector(int ThreadCount);
  // Concrete directors call Stop in their own destructor: the hooks it runs
  // are theirs. This one only ends threads that are left.
  ~TWorkThreadDirector() override;

  // Switches the timer on; the next tick does the rest.
  void Start();
  // Waits for running tasks (processing messages meanwhile), delivers their
  // results, ends the threads and drops pending work.
  void Stop();
  // True from Start until the work is complete or Stop is called.
  bool Active() const { return FTimer.Enabled(); }

  int ThreadCount() const { return FThreadCount; }
  bool Started() const { return FStarted; }

protected:
  // Builds one running worker with the given OnTerminate.
  virtual TWorkThread* CreateWorkThread(TNotifyEvent OnTerminate) = 0;
  // Takes the result out of a finished thread and delivers it.
  virtual void AcceptWorkResult(TWorkThread& Thread) = 0;
  // Moves the next pending task into an idle thread.
  virtual void AssignWork(TWorkThread& Thread) = 0;
  virtual bool HasPendingWork() = 0;
  virtual void ClearPendingWork() = 0;
  virtual void DoStopped() {}
  virtual void DoStarted() {}
  virtual void DoCompleted() {}

  // The live threads of this run, in creation order.
  int LiveThreadCount() const { return static_cast<int>(FThreads.size()); }
  TWorkThread& Threads(int Index) const;

private:
  void TimerTick(TObject* Sender);
  void ThreadTerminated(TObject* Sender);
  void CollectResults();
  bool NoThreadWorking() const;
  void TerminateThreads();

  const int FThreadCount;
  std::vector<TWorkThread*> FThreads;
  bool FStarted = false;
  TTimer FTimer;
};
