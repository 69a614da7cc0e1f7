#include "uWorkThread.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "TestUtils.h"
#include "uVCLUtils.h"

namespace {

// Lets a test hold tasks inside DoWork until it opens the gate.
class TGate {
 public:
  void Open() {
    {
      std::lock_guard Lock(FLock);
      FOpen = true;
    }
    FChanged.notify_all();
  }
  void Pass() {
    std::unique_lock Lock(FLock);
    ++FWaiting;
    FChanged.notify_all();
    FChanged.wait(Lock, [this] { return FOpen; });
    --FWaiting;
  }
  int Waiting() {
    std::lock_guard Lock(FLock);
    return FWaiting;
  }

 private:
  std::mutex FLock;
  std::condition_variable FChanged;
  bool FOpen = false;
  int FWaiting = 0;
};

struct TTask {
  int Value = 0;
  bool Hold = false;   // waits at the gate
  bool Raise = false;  // DoWork raises
  // Waits until its thread is asked to terminate (at most 30 s), as a slot
  // start retry does.
  bool UntilTerminated = false;
  TGate* OwnGate = nullptr;  // waits at this gate instead
};

class TTestThread : public TWorkThread {
 public:
  TTestThread(TNotifyEvent OnTerminate, int Id, TGate& Gate)
      : TWorkThread(OnTerminate), FId(Id), FGate(Gate) {}

  const int FId;
  // Tasks that have begun to wait for their thread's terminate request.
  static inline std::atomic<int> WaitingForTerminate = 0;
  // Task fields: written by the director while idle, by DoWork while working.
  std::optional<TTask> FTask;
  std::optional<int> FResult;
  bool FSawTerminate = false;

 protected:
  void DoWork() override {
    if (!FTask)
      return;
    if (FTask->Hold)
      FGate.Pass();
    if (FTask->OwnGate != nullptr)
      FTask->OwnGate->Pass();
    if (FTask->UntilTerminated)
      ++WaitingForTerminate;
    for (int Step = 0; FTask->UntilTerminated && !Terminated() && Step < 3000; ++Step)
      SleepMs(10);
    FSawTerminate = Terminated();
    if (FTask->Raise)
      throw Exception("task failed");
    FResult = FTask->Value * FTask->Value;
  }

 private:
  TGate& FGate;
};

// Records every hook call as a line of text.
class TTestDirector : public TWorkThreadDirector {
 public:
  explicit TTestDirector(int ThreadCount) : TWorkThreadDirector(ThreadCount) {}
  ~TTestDirector() override { Stop(); }

  void Add(TTask Task) {
    FQueue.push_back(Task);
    Start();
  }

  TGate Gate;
  std::deque<TTask> FQueue;
  std::vector<std::string> Log;
  std::vector<int> Results;
  std::vector<TWorkThread*> Created;
  std::function<void()> OnAccept;  // runs inside AcceptWorkResult
  int SystemThreadLimit = -1;      // creating more threads fails; -1: no limit

  int PendingQuestions = 0;  // HasPendingWork calls: every tick asks at least once
  using TWorkThreadDirector::SetTickInterval;

  int Count(const std::string& Line) const {
    return static_cast<int>(std::count(Log.begin(), Log.end(), Line));
  }
  int Live() const { return LiveThreadCount(); }
  TWorkThread& Thread(int Index) const { return Threads(Index); }

 protected:
  TWorkThread* CreateWorkThread(TNotifyEvent OnTerminate) override {
    // As std::thread says that the system has no thread left.
    if (static_cast<int>(Created.size()) == SystemThreadLimit)
      throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
    Log.push_back("create");
    Created.push_back(NewThread<TTestThread>(OnTerminate, static_cast<int>(Created.size()), Gate));
    return Created.back();
  }
  void AcceptWorkResult(TWorkThread& Thread) override {
    auto& T = static_cast<TTestThread&>(Thread);
    Log.push_back("accept " + std::to_string(T.FId));
    if (T.FResult)
      Results.push_back(*T.FResult);
    if (T.FSawTerminate)
      Log.push_back("saw terminate " + std::to_string(T.FId));
    T.FTask.reset();
    T.FResult.reset();
    if (OnAccept)
      OnAccept();
  }
  void AssignWork(TWorkThread& Thread) override {
    auto& T = static_cast<TTestThread&>(Thread);
    T.FTask = FQueue.front();
    FQueue.pop_front();
    Log.push_back("assign " + std::to_string(T.FId) + " " + std::to_string(T.FTask->Value));
  }
  bool HasPendingWork() override {
    ++PendingQuestions;
    return !FQueue.empty();
  }
  void ClearPendingWork() override {
    Log.push_back("clear");
    FQueue.clear();
  }
  void DoStopped() override { Log.push_back("stopped"); }
  void DoStarted() override { Log.push_back("started"); }
  void DoCompleted() override { Log.push_back("completed"); }
};

bool AllIdle(const TTestDirector& Director) {
  for (int I = 0; I < Director.Live(); ++I)
    if (Director.Thread(I).State() != wsIdle)
      return false;
  return true;
}

TEST(TWorkThreadDirector, EmptyStartCreatesNoThreadAndCompletes) {
  TTestDirector Director(3);
  EXPECT_FALSE(Director.Active());
  Director.Start();
  EXPECT_TRUE(Director.Active());
  ASSERT_TRUE(ProcessMessagesUntil([&] { return !Director.Active(); }));
  EXPECT_EQ(Director.Log, (std::vector<std::string>{"started", "completed"}));
  EXPECT_TRUE(Director.Started());
  EXPECT_EQ(Director.Live(), 0);
}

TEST(TWorkThreadDirector, ThreadsAreMadeOnlyForTasksThatFindNoIdleOne) {
  TTestDirector Director(1000);
  Director.Add({1, true});
  Director.Add({2, true});
  ASSERT_TRUE(ProcessMessagesUntil([&] { return Director.Gate.Waiting() == 2; }));
  // The threads exist before the run's start hook, which sees them idle.
  EXPECT_EQ(Director.Log,
            (std::vector<std::string>{"create", "assign 0 1", "create", "assign 1 2", "started"}));
  EXPECT_EQ(Director.Live(), 2);
  Director.Gate.Open();
  ASSERT_TRUE(ProcessMessagesUntil([&] { return !Director.Active(); }));
  EXPECT_TRUE(AllIdle(Director));

  // The idle threads take the next tasks; a third is made only for the task
  // that finds both busy.
  TGate Later;
  Director.Add({3, false, false, false, &Later});
  Director.Add({4, false, false, false, &Later});
  Director.Add({5});
  ASSERT_TRUE(ProcessMessagesUntil([&] { return Later.Waiting() == 2 && Director.FQueue.empty(); }));
  EXPECT_EQ(Director.Count("create"), 3);
  EXPECT_EQ(Director.Count("assign 2 5"), 1);
  Later.Open();
  ASSERT_TRUE(ProcessMessagesUntil([&] { return !Director.Active(); }));
  EXPECT_EQ(Director.Live(), 3);
  EXPECT_EQ(Director.Count("started"), 1);
  std::sort(Director.Results.begin(), Director.Results.end());
  EXPECT_EQ(Director.Results, (std::vector<int>{1, 4, 9, 16, 25}));
}

TEST(TWorkThreadDirector, ZeroThreadsCompleteWhenEmptyAndStayActiveWithTasks) {
  TTestDirector Empty(0);
  Empty.Start();
  ASSERT_TRUE(ProcessMessagesUntil([&] { return !Empty.Active(); }));
  EXPECT_EQ(Empty.Log, (std::vector<std::string>{"started", "completed"}));

  TTestDirector Director(0);
  Director.Add({1});
  Delay(350);  // several ticks
  EXPECT_TRUE(Director.Active());
  EXPECT_EQ(Director.Count("started"), 1);
  Director.Stop();
  EXPECT_FALSE(Director.Active());
  EXPECT_TRUE(Director.FQueue.empty());
  EXPECT_EQ(Director.Count("clear"), 1);
}

TEST(TWorkThreadDirector, ARunGoesOnWithTheThreadsTheSystemGaveAndEndsWithoutAny) {
  TTestDirector Short(4);
  Short.SystemThreadLimit = 2;
  for (int V = 1; V <= 5; ++V)
    Short.Add({V});
  ASSERT_TRUE(ProcessMessagesUntil([&] { return !Short.Active(); }));
  EXPECT_EQ(Short.Live(), 2);
  std::sort(Short.Results.begin(), Short.Results.end());
  EXPECT_EQ(Short.Results, (std::vector<int>{1, 4, 9, 16, 25}));
  EXPECT_EQ(Short.ThreadShortage(),
            "2 of 4 worker threads could be started: Resource temporarily unavailable");
  EXPECT_FALSE(Short.Starved());

  TTestDirector None(3);
  None.SystemThreadLimit = 0;
  None.Add({1});
  None.Add({2});
  // Without a thread the tasks could never run: they go, and the run ends.
  ASSERT_TRUE(ProcessMessagesUntil([&] { return !None.Active(); }));
  EXPECT_EQ(None.Log, (std::vector<std::string>{"clear", "completed"}));
  EXPECT_TRUE(None.FQueue.empty());
  EXPECT_TRUE(None.Starved());
  EXPECT_EQ(None.ThreadShortage(),
            "0 of 3 worker threads could be started: Resource temporarily unavailable");

  // Once the system has threads again, the next run gets them all.
  None.SystemThreadLimit = -1;
  None.Add({3});
  ASSERT_TRUE(ProcessMessagesUntil([&] { return !None.Active(); }));
  EXPECT_EQ(None.Results, (std::vector<int>{9}));
  EXPECT_EQ(None.ThreadShortage(), "");
  EXPECT_FALSE(None.Starved());
}

TEST(TWorkThreadDirector, MoreTasksThanThreadsGoLowestIndexFirst) {
  TTestDirector Director(3);
  // Two held tasks keep threads 0 and 1 busy; the rest all pass through 2.
  Director.Add({1, true});
  Director.Add({2, true});
  for (int V = 3; V <= 6; ++V)
    Director.Add({V});
  ASSERT_TRUE(ProcessMessagesUntil([&] { return Director.Gate.Waiting() == 2 && Director.FQueue.empty(); }));
  Director.Gate.Open();
  ASSERT_TRUE(ProcessMessagesUntil([&] { return !Director.Active(); }));

  std::vector<std::string> Assigned;
  for (const auto& Line : Director.Log)
    if (Line.rfind("assign", 0) == 0)
      Assigned.push_back(Line);
  EXPECT_EQ(Assigned, (std::vector<std::string>{"assign 0 1", "assign 1 2", "assign 2 3", "assign 2 4",
                                                "assign 2 5", "assign 2 6"}));
  std::sort(Director.Results.begin(), Director.Results.end());
  EXPECT_EQ(Director.Results, (std::vector<int>{1, 4, 9, 16, 25, 36}));
  EXPECT_EQ(Director.Log.back(), "completed");
}

TEST(TWorkThreadDirector, StartAfterCompletionReusesTheThreads) {
  TTestDirector Director(2);
  Director.Add({2});
  ASSERT_TRUE(ProcessMessagesUntil([&] { return !Director.Active(); }));
  const std::vector<TWorkThread*> First = Director.Created;

  Director.Start();  // while Completed: the same threads
  Director.Start();  // while Running: nothing changes
  Director.Add({3});
  ASSERT_TRUE(ProcessMessagesUntil([&] { return !Director.Active(); }));
  EXPECT_EQ(Director.Created, First);
  EXPECT_EQ(Director.Count("started"), 1);
  EXPECT_EQ(Director.Count("create"), 1);
  EXPECT_EQ(Director.Count("completed"), 2);
  EXPECT_EQ(Director.Results, (std::vector<int>{4, 9}));

  // After a stop, the next run makes new threads.
  Director.Stop();
  EXPECT_EQ(Director.Live(), 0);
  EXPECT_FALSE(Director.Started());
  Director.Add({4});
  ASSERT_TRUE(ProcessMessagesUntil([&] { return !Director.Active(); }));
  EXPECT_EQ(Director.Count("create"), 2);
  EXPECT_EQ(Director.Count("started"), 2);
}

TEST(TWorkThreadDirector, StopWaitsForTheRunningTaskAndDropsTheRest) {
  TTestDirector Director(1);
  Director.Add({5, true});
  Director.Add({6});
  Director.Add({7});
  ASSERT_TRUE(ProcessMessagesUntil([&] { return Director.Gate.Waiting() == 1; }));

  // Opens the gate from another thread while Stop waits.
  std::thread Opener([&] {
    SleepMs(300);
    Director.Gate.Open();
  });
  Director.Stop();
  Opener.join();

  EXPECT_EQ(Director.Results, std::vector<int>{25});
  EXPECT_TRUE(Director.FQueue.empty());
  EXPECT_EQ(Director.Live(), 0);
  EXPECT_FALSE(Director.Active());
  const std::vector<std::string> Tail(Director.Log.end() - 4, Director.Log.end());
  EXPECT_EQ(Tail, (std::vector<std::string>{"accept 0", "saw terminate 0", "clear", "stopped"}));
}

TEST(TWorkThreadDirector, ATaskThatRaisesEndsOnlyItsThread) {
  TTestDirector Director(2);
  Director.Add({1, true});
  Director.Add({2, false, true});
  ASSERT_TRUE(ProcessMessagesUntil([&] { return Director.Live() == 1; }));
  EXPECT_EQ(&Director.Thread(0), Director.Created[0]);  // the raising one left

  Director.Add({3});
  Director.Gate.Open();
  ASSERT_TRUE(ProcessMessagesUntil([&] { return !Director.Active(); }));
  std::sort(Director.Results.begin(), Director.Results.end());
  EXPECT_EQ(Director.Results, (std::vector<int>{1, 9}));
  EXPECT_EQ(Director.Live(), 1);
}

TEST(TWorkThreadDirector, NoTaskIsHandedToAThreadWhoseTaskRaised) {
  // The only thread raises; the task queued behind it must wait, not vanish
  // with the ending thread.
  TTestDirector Director(1);
  Director.Add({1, false, true});
  Director.Add({2});
  ASSERT_TRUE(ProcessMessagesUntil([&] { return Director.Live() == 0; }));
  Delay(300);
  EXPECT_TRUE(Director.Active());
  EXPECT_EQ(Director.Count("assign 0 2"), 0);
  ASSERT_EQ(Director.FQueue.size(), 1u);
  EXPECT_EQ(Director.FQueue.front().Value, 2);
  Director.Stop();
  EXPECT_FALSE(Director.Active());
}

TEST(TWorkThreadDirector, StopOfADirectorThatNeverRanStillCallsItsHooks) {
  TTestDirector Director(4);
  Director.Stop();
  Director.Stop();
  EXPECT_EQ(Director.Log, (std::vector<std::string>{"clear", "stopped", "clear", "stopped"}));
}

TEST(TWorkThreadDirector, NestedStopCompletesAndTheOuterOneFinishesAfterIt) {
  TTestDirector Director(1);
  Director.Add({3, true});
  ASSERT_TRUE(ProcessMessagesUntil([&] { return Director.Gate.Waiting() == 1; }));

  // While the outer Stop waits, a queued call stops the director again.
  bool InnerDone = false;
  RunOnMainThread([&] {
    Director.Gate.Open();
    Director.Stop();
    InnerDone = true;
  });
  Director.Stop();

  EXPECT_TRUE(InnerDone);
  EXPECT_EQ(Director.Results, std::vector<int>{9});
  EXPECT_EQ(Director.Count("accept 0"), 1);
  EXPECT_EQ(Director.Count("clear"), 2);
  EXPECT_EQ(Director.Count("stopped"), 2);
  EXPECT_EQ(Director.Live(), 0);
}

TEST(TWorkThreadDirector, DestroyingARunningDirectorStopsIt) {
  std::vector<int> Results;
  {
    TTestDirector Director(2);
    Director.Add({4, true});
    Director.Add({5});
    Director.Add({6});
    ASSERT_TRUE(ProcessMessagesUntil([&] { return Director.Gate.Waiting() == 1; }));
    Director.Gate.Open();
    Director.OnAccept = [&] { Results = Director.Results; };
  }
  // The held task's result was delivered before the threads ended.
  EXPECT_FALSE(Results.empty());
  EXPECT_NE(std::find(Results.begin(), Results.end(), 16), Results.end());
}

TEST(TWorkThreadDirector, StartWhileRunningKeepsTheTicksComing) {
  // One thread held at the gate and one task queued behind it: only the
  // timer's ticks ask for pending work now. Start every 50 ms must not
  // restart the 100 ms timer, or no tick would ever come.
  TTestDirector Director(1);
  Director.Add({1, true});
  Director.Add({2});
  ASSERT_TRUE(ProcessMessagesUntil([&] { return Director.Gate.Waiting() == 1; }));
  const int Before = Director.PendingQuestions;
  for (int Step = 0; Step < 30; ++Step) {
    Director.Start();
    SleepMs(50);
    ProcessMessages();
  }
  EXPECT_GE(Director.PendingQuestions - Before, 3) << "no tick while Start was called every 50 ms";
  Director.Gate.Open();
  ASSERT_TRUE(ProcessMessagesUntil([&] { return !Director.Active(); }));
  EXPECT_EQ(Director.Results, (std::vector<int>{1, 4}));
}

TEST(TWorkThreadDirector, FinishedTasksAreHandedOverWithoutWaitingForATick) {
  // With the steady tick an hour away, every hand-over, the threads of the
  // first one and the completion come from the workers' own requests.
  TTestDirector Director(2);
  Director.SetTickInterval(3600 * 1000);
  for (int V = 1; V <= 40; ++V)
    Director.Add({V});
  ASSERT_TRUE(ProcessMessagesUntil([&] { return !Director.Active(); }));
  std::sort(Director.Results.begin(), Director.Results.end());
  ASSERT_EQ(Director.Results.size(), 40u);
  for (int V = 1; V <= 40; ++V)
    EXPECT_EQ(Director.Results[V - 1], V * V);
  EXPECT_EQ(Director.Count("completed"), 1);

  // A later start in the completed state is taken at once as well.
  Director.Add({50});
  ASSERT_TRUE(ProcessMessagesUntil([&] { return !Director.Active(); }));
  EXPECT_EQ(Director.Count("completed"), 2);
  EXPECT_EQ(Director.Results.back(), 2500);
}

TEST(TWorkThreadDirector, ResultsAreDeliveredInFinishingOrder) {
  TTestDirector Director(2);
  TGate First, Second;
  Director.Add({3, false, false, false, &First});   // thread 0
  Director.Add({4, false, false, false, &Second});  // thread 1
  ASSERT_TRUE(ProcessMessagesUntil([&] { return First.Waiting() == 1 && Second.Waiting() == 1; }));
  // Thread 1 finishes before thread 0, both before the main thread looks.
  Second.Open();
  while (Director.Thread(1).State() != wsFinished)
    SleepMs(1);
  First.Open();
  while (Director.Thread(0).State() != wsFinished)
    SleepMs(1);
  ASSERT_TRUE(ProcessMessagesUntil([&] { return !Director.Active(); }));
  std::vector<std::string> Accepted;
  for (const auto& Line : Director.Log)
    if (Line.rfind("accept", 0) == 0)
      Accepted.push_back(Line);
  EXPECT_EQ(Accepted, (std::vector<std::string>{"accept 1", "accept 0"}));
}

TEST(TWorkThreadDirector, StopAsksRunningTasksToTerminateBeforeItWaits) {
  // A task that only a terminate request ends: Stop must request it first,
  // and the task's result is still delivered.
  TTestThread::WaitingForTerminate = 0;
  TTestDirector Director(2);
  Director.Add({7, false, false, true});
  Director.Add({8});
  // The waiting task is under way and the other one is done.
  ASSERT_TRUE(ProcessMessagesUntil([&] {
    return TTestThread::WaitingForTerminate == 1 &&
           (Director.Count("accept 1") == 1 || Director.Count("accept 0") == 1);
  }));
  Director.Stop();
  EXPECT_EQ(Director.Count("saw terminate 0") + Director.Count("saw terminate 1"), 1);
  std::sort(Director.Results.begin(), Director.Results.end());
  EXPECT_EQ(Director.Results, (std::vector<int>{49, 64}));
  EXPECT_EQ(Director.Live(), 0);
  EXPECT_EQ(Director.Log.back(), "stopped");
}

TEST(TWorkThread, StateAssertionsAndRequiredHandler) {
  TGate Gate;
  EXPECT_THROW(NewThread<TTestThread>(TNotifyEvent(), 0, Gate), EAssertionFailed);

  TTestDirector Director(1);
  Director.Add({1});
  ASSERT_TRUE(ProcessMessagesUntil([&] { return !Director.Active(); }));
  TWorkThread& Thread = Director.Thread(0);
  EXPECT_THROW(Thread.ResetWork(), EAssertionFailed);  // idle, not finished
  Thread.StartWork();                                  // a thread without a task
  EXPECT_THROW(Thread.StartWork(), EAssertionFailed);
  ASSERT_TRUE(ProcessMessagesUntil([&] { return Thread.State() == wsFinished; }));
  Thread.ResetWork();
}

TEST(WaitUntil, ReturnsAtOnceWhenTrueAndAssertsItsCondition) {
  bool Ran = false;
  RunOnMainThread([&] { Ran = true; });
  WaitUntil([] { return true; });
  EXPECT_FALSE(Ran);  // no messages were processed
  WaitUntil([&] { return Ran; });
  EXPECT_TRUE(Ran);
  try {
    WaitUntil(nullptr);
    FAIL() << "no exception";
  } catch (const EAssertionFailed& E) {
    EXPECT_EQ(E.Message().rfind("Assertion failure (Sources/uVCLUtils, line ", 0), 0u) << E.Message();
  }
}

TEST(TCoreThread, OwnedThreadDeletedBeforeItsNoticeIsSafe) {
  struct TQuick : TCoreThread {
    int* Notices;
    explicit TQuick(int* N) : Notices(N) { SetOnTerminate(TNotifyEvent::Bind<&TQuick::Ended>(this)); }
    ~TQuick() override { WaitFor(); }
    void Ended(TObject*) { ++*Notices; }
    void Execute() override {}
  };
  int Notices = 0;
  std::unique_ptr<TQuick> Thread(NewThread<TQuick>(&Notices));
  Thread.reset();  // the notice is still queued
  ProcessMessages();
  EXPECT_EQ(Notices, 0);

  std::unique_ptr<TQuick> Kept(NewThread<TQuick>(&Notices));
  ASSERT_TRUE(ProcessMessagesUntil([&] { return Notices == 1; }));
}

}  // namespace
