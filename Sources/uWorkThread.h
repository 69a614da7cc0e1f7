#pragma once

// A pool of worker threads steered from the main thread.
//
// The director owns the threads' schedule, its subclass owns the task queue:
// it collects finished results, hands pending tasks to idle threads (lowest
// index first) and notices when all work is done. A thread is made only when
// a pending task finds no idle thread that takes it, up to ThreadCount a run;
// threads stay, idle, until Stop, so a run of few tasks costs few threads. It does so on its 100 ms
// timer, and at once whenever a worker finishes a task: the worker files
// itself in a mailbox and asks for one hand-over on the main thread, a request
// that is coalesced (at most one is pending at any time). Everything here runs
// on the main thread except TWorkThread's loop and DoWork.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "uCoreThread.h"
#include "uMainThread.h"

enum TWorkThreadState : uint8_t { wsIdle, wsFinished, wsWorking, wsAssigned };

class TWorkThread;
class TWorkThreadDirector;

// Where workers file themselves when a task is done, in finishing order, and
// the one pending hand-over request. Shared by a director and its threads; a
// request still queued when the director is gone does nothing.
class TWorkThreadMailbox : public std::enable_shared_from_this<TWorkThreadMailbox> {
 public:
  explicit TWorkThreadMailbox(TWorkThreadDirector* Director) : FDirector(Director) {}

  // Worker thread: publishes the state and files the thread in one step, so
  // every thread the director sees finished is in the mailbox.
  void Finish(TWorkThread& Thread);
  // Main thread: the threads filed since the last call, in finishing order.
  std::vector<TWorkThread*> Take();
  // Main thread: forgets a thread that is ending.
  void Remove(TWorkThread* Thread);
  // Any thread: asks for a hand-over on the main thread unless one is pending.
  void RequestHandOver();
  // Main thread: the director is going; later requests do nothing.
  void Detach() { FDirector = nullptr; }

 private:
  void HandOver();

  std::mutex FLock;
  std::vector<TWorkThread*> FFinished;
  bool FHandOverPending = false;
  TWorkThreadDirector* FDirector;  // main thread only
};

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
  friend class TWorkThreadDirector;
  friend class TWorkThreadMailbox;

  void SetState(TWorkThreadState Value);
  void Finished();

  std::atomic<TWorkThreadState> FState = wsIdle;
  std::atomic<bool> FBroken = false;
  // Only lets the worker sleep until its state changes; the hand-over of the
  // task fields is the release store and acquire load of FState.
  std::mutex FWakeLock;
  std::condition_variable FWake;
  // Set by the director before the first task is handed over (the state's
  // release store publishes it); the worker files itself there.
  std::shared_ptr<TWorkThreadMailbox> FMailbox;
  // Main thread only: the director's bookkeeping.
  uint64_t FCreationIndex = 0;
  bool FHandedOver = false;  // a task went out and its result is not taken yet
};

class TWorkThreadDirector : public TObject {
 public:
  explicit TWorkThreadDirector(int ThreadCount);
  // Concrete directors call Stop in their own destructor: the hooks it runs
  // are theirs. This one only ends threads that are left.
  ~TWorkThreadDirector() override;

  // Switches the timer on and asks for a hand-over at once; calling it while
  // the timer is on changes nothing.
  void Start();
  // Asks the threads to terminate (so waits that only a terminate request
  // ends give up at once), waits for the tasks under way (processing messages
  // meanwhile), delivers their results, ends the threads and drops pending
  // work.
  void Stop();
  // True from Start until the work is complete or Stop is called.
  bool Active() const { return FTimer.Enabled(); }

  int ThreadCount() const { return FThreadCount; }
  bool Started() const { return FStarted; }
  // Empty, or why the last run got fewer threads than its work asked for: the
  // system gave no more (its limit of processes, or memory). A run asks no
  // more after that and goes on with the threads it got; one that got none
  // drops its pending work and completes, and the next start asks again.
  const std::string& ThreadShortage() const { return FThreadShortage; }
  // The last run got no thread at all, and its pending work was dropped.
  bool Starved() const { return FStarved; }

 protected:
  // Builds one running worker with the given OnTerminate; raising
  // std::system_error says that the system has no thread to give.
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
  // Whether a pending task fits this idle thread; a director whose threads
  // take different queues says so here, and an idle thread that nothing fits
  // is left alone instead of being handed an empty task.
  virtual bool HasWorkFor(TWorkThread&) { return true; }
  // Asked when pending work finds no idle thread that takes it: whether a
  // thread made now would be given some, or is needed before one that would.
  virtual bool NewThreadHasWork() { return true; }

  // The steady pace of the ticks, 100 ms unless a test needs it otherwise.
  void SetTickInterval(int Milliseconds) { FTimer.SetInterval(Milliseconds); }

  // The live threads of this run, in creation order.
  int LiveThreadCount() const { return static_cast<int>(FThreads.size()); }
  TWorkThread& Threads(int Index) const;

 private:
  friend class TWorkThreadMailbox;

  // The tick's work: results, hand-out (making threads the work needs),
  // DoStarted on the first one of a run, completion. Runs on the timer and on
  // every hand-over request while active.
  void HandOver();
  // One more idle thread, or nullptr when the run may have no more.
  TWorkThread* CreateThread();
  void TimerTick(TObject* Sender);
  void ThreadTerminated(TObject* Sender);
  void CollectResults();
  void Accept(TWorkThread& Thread);
  void HandOutWork();
  bool NoThreadWorking() const;
  void TerminateThreads();

  struct TByCreation {
    bool operator()(const TWorkThread* A, const TWorkThread* B) const {
      return A->FCreationIndex < B->FCreationIndex;
    }
  };

  const int FThreadCount;
  std::vector<TWorkThread*> FThreads;
  // Threads that may be handed a task, lowest creation index first.
  std::set<TWorkThread*, TByCreation> FIdle;
  // Threads that hold a task whose result has not been taken yet.
  int FBusyCount = 0;
  uint64_t FCreated = 0;
  // Threads made in this run (one that ended is not made again), and whether
  // the system refused one.
  int FRunCreated = 0;
  bool FCreationRefused = false;
  // Stops so far: a hook that stops the director leaves the tick at once.
  uint64_t FStops = 0;
  // Threads given a task in this tick, started after DoStarted on a run's
  // first one.
  std::vector<TWorkThread*> FAssigned;
  std::string FThreadShortage;
  bool FStarved = false;
  bool FStarted = false;
  bool FInHandOver = false;
  bool FHandOverMissed = false;
  // The results being collected; an entry whose thread ends meanwhile is
  // cleared.
  std::vector<TWorkThread*> FCollecting;
  std::shared_ptr<TWorkThreadMailbox> FMailbox;
  TTimer FTimer;
};
