#include "uWorkThread.h"

#include <algorithm>
#include <chrono>
#include <system_error>

#include "uVCLUtils.h"

namespace {
const char* const Unit = "Sources/uWorkThread";
constexpr auto PollInterval = std::chrono::milliseconds(100);
}  // namespace

void TWorkThreadMailbox::Finish(TWorkThread& Thread) {
  bool Request;
  {
    std::lock_guard Lock(FLock);
    // Publishes the task's output together with the state.
    Thread.FState.store(wsFinished, std::memory_order_release);
    FFinished.push_back(&Thread);
    Request = !FHandOverPending;
    FHandOverPending = true;
  }
  if (Request)
    RunOnMainThread([Mailbox = weak_from_this()] {
      if (const auto Self = Mailbox.lock())
        Self->HandOver();
    });
}

void TWorkThreadMailbox::RequestHandOver() {
  {
    std::lock_guard Lock(FLock);
    if (FHandOverPending)
      return;
    FHandOverPending = true;
  }
  RunOnMainThread([Mailbox = weak_from_this()] {
    if (const auto Self = Mailbox.lock())
      Self->HandOver();
  });
}

std::vector<TWorkThread*> TWorkThreadMailbox::Take() {
  std::vector<TWorkThread*> Result;
  std::lock_guard Lock(FLock);
  Result.swap(FFinished);
  return Result;
}

void TWorkThreadMailbox::Remove(TWorkThread* Thread) {
  std::lock_guard Lock(FLock);
  FFinished.erase(std::remove(FFinished.begin(), FFinished.end(), Thread), FFinished.end());
}

void TWorkThreadMailbox::HandOver() {
  {
    // Cleared first: a task finishing from here on asks again.
    std::lock_guard Lock(FLock);
    FHandOverPending = false;
  }
  if (FDirector != nullptr)
    FDirector->HandOver();
}

TWorkThread::TWorkThread(TNotifyEvent OnTerminate) {
  Assert(OnTerminate.Assigned(), Unit);
  SetOnTerminate(OnTerminate);
  SetFreeOnTerminate(true);
}

void TWorkThread::StartWork() {
  Assert(State() == wsIdle, Unit);
  SetState(wsAssigned);
}

void TWorkThread::ResetWork() {
  Assert(State() == wsFinished, Unit);
  SetState(wsIdle);
}

void TWorkThread::SetState(TWorkThreadState Value) {
  {
    std::lock_guard Lock(FWakeLock);
    // Publishes the task fields written before this store to the other side.
    FState.store(Value, std::memory_order_release);
  }
  FWake.notify_one();
}

void TWorkThread::Finished() {
  // A thread made outside a director has no mailbox.
  if (FMailbox)
    FMailbox->Finish(*this);
  else
    SetState(wsFinished);
}

void TWorkThread::TerminateRequested() {
  { std::lock_guard Lock(FWakeLock); }
  FWake.notify_one();
}

void TWorkThread::Execute() {
  while (!Terminated()) {
    {
      // Polls every 100 ms as before, but wakes at once on a hand-over.
      std::unique_lock Lock(FWakeLock);
      while (!Terminated() && State() != wsAssigned)
        FWake.wait_for(Lock, PollInterval);
    }
    if (Terminated())
      break;
    SetState(wsWorking);
    try {
      DoWork();
    } catch (...) {
      // Marked before the state says finished, so the director never hands
      // this ending thread a task that would be lost with it.
      FBroken.store(true, std::memory_order_release);
      Finished();
      throw;
    }
    Finished();
  }
}

TWorkThreadDirector::TWorkThreadDirector(int ThreadCount)
    : FThreadCount(ThreadCount), FMailbox(std::make_shared<TWorkThreadMailbox>(this)) {
  FTimer.SetInterval(100);
  FTimer.SetOnTimer(TNotifyEvent::Bind<&TWorkThreadDirector::TimerTick>(this));
}

TWorkThreadDirector::~TWorkThreadDirector() {
  FTimer.SetEnabled(false);
  TerminateThreads();
  FMailbox->Detach();
}

TWorkThread& TWorkThreadDirector::Threads(int Index) const {
  if (Index < 0 || Index >= LiveThreadCount())
    throw EListError(Format("List index out of bounds (%d)", Index));
  return *FThreads[static_cast<size_t>(Index)];
}

void TWorkThreadDirector::Start() {
  if (FTimer.Enabled())
    return;
  FTimer.SetEnabled(true);
  FMailbox->RequestHandOver();
}

void TWorkThreadDirector::TimerTick(TObject*) { HandOver(); }

void TWorkThreadDirector::HandOver() {
  // The timer is off while stopped, completed or stopping: no tick then.
  if (!FTimer.Enabled())
    return;
  // A hook that processes messages may let a request in; the outer pass
  // takes whatever it would have taken, and asks again afterwards.
  if (FInHandOver) {
    FHandOverMissed = true;
    return;
  }
  FInHandOver = true;
  struct TLeave {
    TWorkThreadDirector& Director;
    ~TLeave() {
      Director.FInHandOver = false;
      if (Director.FHandOverMissed) {
        Director.FHandOverMissed = false;
        Director.FMailbox->RequestHandOver();
      }
    }
  } Leave{*this};

  if (!FStarted) {
    // A run begins; it asks the system for threads afresh.
    FRunCreated = 0;
    FCreationRefused = false;
    FThreadShortage.clear();
    FStarved = false;
  }

  CollectResults();
  HandOutWork();

  if (FThreads.empty() && FCreationRefused && HasPendingWork()) {
    // Without a thread the work would wait for ever.
    FStarved = true;
    FStarted = false;
    FTimer.SetEnabled(false);
    ClearPendingWork();
    DoCompleted();
    return;
  }
  if (!FStarted) {
    // After the threads of the first hand-out exist and before they start,
    // so the hook may still set up what they have not begun to use.
    FStarted = true;
    const uint64_t Stops = FStops;
    DoStarted();
    if (FStops != Stops) {
      // Stopped meanwhile: the threads that were given a task are gone.
      FAssigned.clear();
      return;
    }
  }
  for (TWorkThread* Thread : FAssigned)
    Thread->StartWork();
  FAssigned.clear();

  if (!HasPendingWork() && FBusyCount == 0) {
    FTimer.SetEnabled(false);
    DoCompleted();
  }
}

TWorkThread* TWorkThreadDirector::CreateThread() {
  if (FCreationRefused || FRunCreated >= FThreadCount)
    return nullptr;
  TWorkThread* Thread = nullptr;
  try {
    Thread = CreateWorkThread(TNotifyEvent::Bind<&TWorkThreadDirector::ThreadTerminated>(this));
  } catch (const std::system_error& E) {
    FCreationRefused = true;
    FThreadShortage = Format("%d of %d worker threads could be started: %s", LiveThreadCount(), FThreadCount,
                             E.code().message().c_str());
    return nullptr;
  }
  Assert(Thread != nullptr, Unit);
  Thread->FMailbox = FMailbox;
  Thread->FCreationIndex = FCreated++;
  ++FRunCreated;
  FThreads.push_back(Thread);
  FIdle.insert(Thread);
  return Thread;
}

void TWorkThreadDirector::Accept(TWorkThread& Thread) {
  AcceptWorkResult(Thread);
  Thread.ResetWork();
  if (Thread.FHandedOver) {
    Thread.FHandedOver = false;
    --FBusyCount;
  }
  if (!Thread.Broken())
    FIdle.insert(&Thread);
}

void TWorkThreadDirector::CollectResults() {
  // In finishing order. A hook may process messages and so let a thread
  // end: ThreadTerminated takes it out of this list too.
  FCollecting = FMailbox->Take();
  for (size_t I = 0; I < FCollecting.size(); ++I)
    if (TWorkThread* Thread = FCollecting[I]; Thread != nullptr && Thread->State() == wsFinished)
      Accept(*Thread);
  FCollecting.clear();
}

void TWorkThreadDirector::HandOutWork() {
  auto Next = FIdle.begin();
  while (HasPendingWork()) {
    if (Next == FIdle.end()) {
      // No idle thread takes what is pending. A new one has the highest
      // creation index, so it is the last of the idle ones.
      TWorkThread* Made = NewThreadHasWork() ? CreateThread() : nullptr;
      if (Made == nullptr)
        break;
      Next = FIdle.find(Made);
      continue;
    }
    TWorkThread& Thread = **Next;
    if (Thread.State() != wsIdle || Thread.Broken()) {
      // Taken by hand meanwhile; it comes back when its result is collected.
      Next = FIdle.erase(Next);
      continue;
    }
    if (!HasWorkFor(Thread)) {
      ++Next;
      continue;
    }
    Next = FIdle.erase(Next);
    AssignWork(Thread);
    Thread.FHandedOver = true;
    ++FBusyCount;
    FAssigned.push_back(&Thread);
  }
}

bool TWorkThreadDirector::NoThreadWorking() const {
  return std::none_of(FThreads.begin(), FThreads.end(),
                      [](const TWorkThread* T) { return T->State() == wsWorking; });
}

void TWorkThreadDirector::ThreadTerminated(TObject* Sender) {
  const auto Found = std::find(FThreads.begin(), FThreads.end(), Sender);
  if (Found == FThreads.end())
    return;
  TWorkThread& Thread = **Found;
  FMailbox->Remove(&Thread);
  std::replace(FCollecting.begin(), FCollecting.end(), &Thread, static_cast<TWorkThread*>(nullptr));
  FIdle.erase(&Thread);
  // A task that finished on the way out, during a stop or because it raised,
  // is still delivered: nothing that was checked is lost.
  if (Thread.State() == wsFinished) {
    AcceptWorkResult(Thread);
    Thread.ResetWork();
  }
  if (Thread.FHandedOver) {
    Thread.FHandedOver = false;
    --FBusyCount;
  }
  FThreads.erase(std::find(FThreads.begin(), FThreads.end(), Sender));
}

void TWorkThreadDirector::TerminateThreads() {
  for (auto Thread = FThreads.rbegin(); Thread != FThreads.rend(); ++Thread)
    (*Thread)->Terminate();
  // Every ending thread posts its notice, so this wait always wakes.
  while (!FThreads.empty())
    WaitAndProcessMessages();
}

void TWorkThreadDirector::Stop() {
  ++FStops;
  FTimer.SetEnabled(false);
  // Asked first, so a worker that waits for something only a terminate
  // request ends (a retry pause, the network) leaves its wait at once; a
  // check or a download under way runs to its end.
  for (auto Thread = FThreads.rbegin(); Thread != FThreads.rend(); ++Thread)
    (*Thread)->Terminate();
  WaitUntil([this] { return NoThreadWorking(); });
  CollectResults();
  FTimer.SetEnabled(false);
  TerminateThreads();
  ClearPendingWork();
  DoStopped();
  FStarted = false;
}
