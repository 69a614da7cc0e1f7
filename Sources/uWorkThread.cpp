#include "uWorkThread.h"

#include <algorithm>
#include <chrono>

#include "uVCLUtils.h"

namespace {
const char* const Unit = "Sources/uWorkThread";
constexpr auto PollInterval = std::chrono::milliseconds(100);
}  // namespace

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
      SetState(wsFinished);
      throw;
    }
    SetState(wsFinished);
  }
}

TWorkThreadDirector::TWorkThreadDirector(int ThreadCount) : FThreadCount(ThreadCount) {
  FTimer.SetInterval(100);
  FTimer.SetOnTimer(TNotifyEvent::Bind<&TWorkThreadDirector::TimerTick>(this));
}

TWorkThreadDirector::~TWorkThreadDirector() {
  FTimer.SetEnabled(false);
  TerminateThreads();
}

TWorkThread& TWorkThreadDirector::Threads(int Index) const {
  if (Index < 0 || Index >= LiveThreadCount())
    throw EListError(Format("List index out of bounds (%d)", Index));
  return *FThreads[static_cast<size_t>(Index)];
}

void TWorkThreadDirector::Start() {
  FTimer.SetEnabled(true);
}

void TWorkThreadDirector::TimerTick(TObject*) {
  if (!FStarted) {
    for (int I = 0; I < FThreadCount; ++I) {
      TWorkThread* Thread = CreateWorkThread(TNotifyEvent::Bind<&TWorkThreadDirector::ThreadTerminated>(this));
      Assert(Thread != nullptr, Unit);
      FThreads.push_back(Thread);
    }
    DoStarted();
    FStarted = true;
  }

  CollectResults();

  const size_t Count = FThreads.size();
  for (size_t I = 0; I < Count && I < FThreads.size(); ++I) {
    if (!HasPendingWork())
      break;
    TWorkThread& Thread = *FThreads[I];
    if (Thread.State() == wsIdle && !Thread.Broken()) {
      AssignWork(Thread);
      Thread.StartWork();
    }
  }

  const bool AllIdle = std::all_of(FThreads.begin(), FThreads.end(),
                                   [](const TWorkThread* T) { return T->State() == wsIdle; });
  if (!HasPendingWork() && AllIdle) {
    FTimer.SetEnabled(false);
    DoCompleted();
  }
}

void TWorkThreadDirector::CollectResults() {
  // A hook may process messages and so let a thread leave the list: the
  // bound is checked again on every step.
  const size_t Count = FThreads.size();
  for (size_t I = 0; I < Count && I < FThreads.size(); ++I) {
    TWorkThread& Thread = *FThreads[I];
    if (Thread.State() == wsFinished) {
      AcceptWorkResult(Thread);
      Thread.ResetWork();
    }
  }
}

bool TWorkThreadDirector::NoThreadWorking() const {
  return std::none_of(FThreads.begin(), FThreads.end(),
                      [](const TWorkThread* T) { return T->State() == wsWorking; });
}

void TWorkThreadDirector::ThreadTerminated(TObject* Sender) {
  const auto Found = std::find(FThreads.begin(), FThreads.end(), Sender);
  if (Found != FThreads.end())
    FThreads.erase(Found);
}

void TWorkThreadDirector::TerminateThreads() {
  for (auto Thread = FThreads.rbegin(); Thread != FThreads.rend(); ++Thread)
    (*Thread)->Terminate();
  // Every ending thread posts its notice, so this wait always wakes.
  while (!FThreads.empty())
    WaitAndProcessMessages();
}

void TWorkThreadDirector::Stop() {
  FTimer.SetEnabled(false);
  WaitUntil([this] { return NoThreadWorking(); });
  CollectResults();
  FTimer.SetEnabled(false);
  TerminateThreads();
  ClearPendingWork();
  DoStopped();
  FStarted = false;
}
