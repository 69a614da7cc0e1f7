// The front controller over a fake slot: the retry sequence of failed starts,
// termination during its waits, the wait for the network.

#include "uSlotDriverFrontController.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "FakeSlot.h"
#include "SlotTestSupport.h"
#include "uCoreThread.h"
#include "uOSUtils.h"
#include "uVCLUtils.h"

namespace {

// OnlineQueries counts every call of the online test, and OfflineAnswersLeft is how many of the
// next calls still answer offline. They live at namespace level so that the capture-free
// CountingOnlineTest can reach them, and the fixture's constructor zeroes both for each test.
std::atomic<int> OnlineQueries{0};
std::atomic<int> OfflineAnswersLeft{0};
// Answers false while offline answers are left, taking one off each time, and true after that.
// With OfflineAnswersLeft at 3 the calls give false, false, false, true, which is why
// NothingStartsWhileOffline expects four queries.
bool CountingOnlineTest() {
  ++OnlineQueries;
  if (OfflineAnswersLeft > 0) {
    --OfflineAnswersLeft;
    return false;
  }
  return true;
}

class SlotFrontControllerTest : public testing::Test {
 protected:
  // The counters outlive each fixture, so they are reset here rather than left over from the
  // previous test.
  SlotFrontControllerTest() {
    OnlineQueries = 0;
    OfflineAnswersLeft = 0;
  }

  // Settings whose starts fail with "abc" in the reply file FailedStarts times.
  TSlotFrontControllerSettings Settings(int FailedStarts, uint32_t RetryPauseMs = 10) {
    TSlotFrontControllerSettings Result;
    Result.OnlineTest = CountingOnlineTest;
    Result.RetryPauseMs = RetryPauseMs;
    Result.OnlinePollMs = 150;
    Result.Driver = FSlot.Settings(300);
    // The reply is chosen before each start from how many starts came before. With FailedStarts 2,
    // starts 0 and 1 write "abc", which is no port, and start 2 writes the port. Settings(0)
    // therefore starts cleanly at once.
    Result.Driver.Execute = [this, FailedStarts](const std::string&, const std::string& Parameters) {
      FSlot.Reply = FSlot.StartCount() < FailedStarts ? "abc" : "{PORT}";
      FSlot.Start(Parameters);
    };
    return Result;
  }

  // Records each message with " (final)" appended when the flag is set, so the expected lists show
  // which reports were final.
  TSlotErrorEvent RecordErrors() {
    return [this](TObject*, const std::string& Message, bool Final) {
      FErrors.push_back(Message + (Final ? " (final)" : ""));
    };
  }

  // Counts every termination query, so a test can tell whether and how often the controller asked.
  std::function<bool()> IsTerminated() {
    return [this] {
      ++FTerminatedQueries;
      return FTerminated.load();
    };
  }

  TTestFolder FFolder;
  TPrivateFolders FPrivateFolders{FFolder};
  TFakeSlot FSlot;
  std::vector<std::string> FErrors;
  std::atomic<bool> FTerminated{false};
  std::atomic<int> FTerminatedQueries{0};
};

TEST_F(SlotFrontControllerTest, FiveFailedStartsAreReportedInOrder) {
  TSlotFrontControllerSettings NeverGiveUp = Settings(5);
  // Per the expected list, the first failed start is reported alone and each later one is followed
  // by a final report. Five failures therefore give nine entries, and the sixth start connects.
  NeverGiveUp.MaxFailedStarts = 0;
  TSlotDriverFrontController Controller("orvane_slot", {}, IsTerminated(), RecordErrors(), NeverGiveUp);
  EXPECT_TRUE(Controller.Driver().Connected());
  const std::string Failed = "Connection error: Error port number";
  const std::string Final = "Failed to connect (final)";
  EXPECT_EQ(FErrors,
            (std::vector<std::string>{Failed, Failed, Final, Failed, Final, Failed, Final, Failed, Final}));
  EXPECT_EQ(FSlot.StartCount(), 6);
}

TEST_F(SlotFrontControllerTest, ThreeFailedStartsInARowGiveUpWithTheLastError) {
  // Every start fails here. The third failure in a row ends with the exception carrying its
  // message, and after three entries only its plain report is recorded, not another final one.
  TSlotDriverFrontController Controller("orvane_slot", {}, IsTerminated(), RecordErrors(), Settings(1000));
  try {
    Controller.Driver();
    ADD_FAILURE() << "the controller did not give up";
  } catch (const EOrvaneSlotException& Error) {
    EXPECT_EQ(Error.Message(), "Connection error: Error port number");
  }
  const std::string Failed = "Connection error: Error port number";
  EXPECT_EQ(FErrors, (std::vector<std::string>{Failed, Failed, "Failed to connect (final)", Failed}));
  EXPECT_EQ(FSlot.StartCount(), 3);

  // Two failures and then a start that works: the count starts afresh.
  TSlotDriverFrontController Healed("orvane_slot", {}, IsTerminated(), RecordErrors(), Settings(2));
  // Settings(2) fails twice and then connects, so the give-up count of the first controller does
  // not carry over.
  EXPECT_TRUE(Healed.Driver().Connected());
}

TEST_F(SlotFrontControllerTest, StartsThatWaitingCannotMendAreGivenUpAtOnce) {
  struct TCase {
    const char* Name;
    std::function<void(const std::string&, const std::string&)> Execute;
    std::string Message;
  };
  const TCase Cases[] = {
      {"missing file",
       [](const std::string&, const std::string&) { ExecuteFile("/nonexistent/orvane_slot", "1"); },
       "The specified file was not found."},
      {"helper says it cannot run",
       [this](const std::string&, const std::string& Parameters) {
         FSlot.Reply = "ERROR no browser";
         FSlot.Start(Parameters);
       },
       "Connection error: Slot is closed -  no browser"},
  };
  for (const TCase& C : Cases) {
    FErrors.clear();
    // A one-minute retry pause: if either case were retried, the test would take that long instead
    // of ending after one report.
    TSlotFrontControllerSettings Options = Settings(0, 60000);
    Options.Driver.Execute = C.Execute;
    TSlotDriverFrontController Controller("orvane_slot", {}, IsTerminated(), RecordErrors(), Options);
    try {
      Controller.Driver();
      ADD_FAILURE() << C.Name << ": no error";
    } catch (const Exception& Error) {
      EXPECT_EQ(Error.Message(), C.Message) << C.Name;
    }
    EXPECT_EQ(FErrors, std::vector<std::string>{C.Message}) << C.Name;
  }
}

TEST_F(SlotFrontControllerTest, AHelperThatEndsBeforeItSignalsFailsAtOnce) {
  // A real child that exits at once; the start would otherwise wait its full
  // ten minutes for the signal.
  TSlotFrontControllerSettings Options = Settings(0, 60000);
  // Default driver settings replace the fake's, so the real /bin/false is executed and not the
  // in-process slot.
  Options.Driver = TSlotDriverSettings();
  Options.Driver.StartTimeoutMs = 600000;
  TSlotDriverFrontController Controller("/bin/false", {}, IsTerminated(), RecordErrors(), Options);
  try {
    Controller.Driver();
    ADD_FAILURE() << "no error";
  } catch (const EOrvaneSlotCannotStart& Error) {
    EXPECT_EQ(Error.Message(), "Connection error: Cannot run slot (it ended at once with exit code 1)");
  }
  EXPECT_EQ(FErrors.size(), 1u);
}

TEST_F(SlotFrontControllerTest, AConnectedDriverIsReadWithoutStartingAgain) {
  TSlotDriverFrontController Controller("orvane_slot", {}, IsTerminated(), RecordErrors(), Settings(0));
  Controller.Driver();
  const int Queries = OnlineQueries;
  Controller.Driver();
  // The second read asks the online test once more but starts nothing.
  EXPECT_EQ(OnlineQueries, Queries + 1);
  EXPECT_EQ(FSlot.StartCount(), 1);
  EXPECT_TRUE(FErrors.empty());
  // A closed slot is started afresh on the next read.
  Controller.CloseSlot();
  EXPECT_TRUE(Controller.Driver().Connected());
  EXPECT_EQ(FSlot.StartCount(), 2);
}

// Every start fails and the retry pause is ten seconds. The stopper waits for the first start,
// then sets the flag half a second into the pause.
TEST_F(SlotFrontControllerTest, ATerminateEndsTheRetryPauseAtItsNextStep) {
  TSlotDriverFrontController Controller("orvane_slot", {}, IsTerminated(), RecordErrors(),
                                        Settings(1000, 10000));
  std::thread Stopper([this] {
    while (FSlot.StartCount() == 0)
      SleepMs(10);
    SleepMs(500);  // well into the pause after the failed start
    FTerminated = true;
  });
  int QueriesAtTerminate = 0;
  try {
    Controller.Driver();
    ADD_FAILURE() << "no break";
  } catch (const EThreadBreakWork& Error) {
    EXPECT_EQ(Error.Message(), "Task terminated");
    QueriesAtTerminate = FTerminatedQueries;
  }
  Stopper.join();
  EXPECT_EQ(FErrors, (std::vector<std::string>{"Connection error: Error port number"}));
  // One query per 100 ms step: a pause that ran its 10 seconds would have
  // asked about a hundred times.
  EXPECT_LT(QueriesAtTerminate, 15);
  // The break came during the pause, before any second start.
  EXPECT_EQ(FSlot.StartCount(), 1);
}

TEST_F(SlotFrontControllerTest, NothingStartsWhileOffline) {
  OfflineAnswersLeft = 3;
  TSlotFrontControllerSettings Options = Settings(0);
  // A copy of the fake's Execute is kept so the wrapper can check that no start happens while
  // offline answers remain, and then forward the call to it.
  TSlotDriverSettings DriverSettings = Options.Driver;
  Options.Driver.Execute = [&](const std::string& Path, const std::string& Parameters) {
    EXPECT_EQ(OfflineAnswersLeft, 0);
    DriverSettings.Execute(Path, Parameters);
  };
  TSlotDriverFrontController Controller("orvane_slot", {}, IsTerminated(), RecordErrors(), Options);
  EXPECT_TRUE(Controller.Driver().Connected());
  // Three offline answers and one online answer.
  EXPECT_EQ(OnlineQueries, 4);
}

TEST_F(SlotFrontControllerTest, ATerminateWhileOfflineBreaksWithoutAStart) {
  // A million offline answers keep the controller offline well past the stopper's 400 ms, so only
  // termination can end the wait.
  OfflineAnswersLeft = 1000000;
  TSlotDriverFrontController Controller("orvane_slot", {}, IsTerminated(), RecordErrors(), Settings(0));
  std::thread Stopper([this] {
    SleepMs(400);
    FTerminated = true;
  });
  EXPECT_THROW(Controller.Driver(), EThreadBreakWork);
  Stopper.join();
  EXPECT_EQ(FSlot.StartCount(), 0);
}

TEST_F(SlotFrontControllerTest, ShortWaitsDoNotAskAboutTermination) {
  TSlotDriverFrontController Controller("orvane_slot", {}, IsTerminated(), RecordErrors(), Settings(0));
  FTerminated = true;
  const int Before = FTerminatedQueries;
  // The flag is already set, yet a 100 ms wait asks nothing. The 5000 ms wait asks once, sees the
  // flag and returns at once.
  Controller.WaitInterruptibly(100);
  EXPECT_EQ(FTerminatedQueries, Before);
  Controller.WaitInterruptibly(5000);  // ends at once
  EXPECT_EQ(FTerminatedQueries, Before + 1);
}

TEST_F(SlotFrontControllerTest, MissingHandlersAreAssertions) {
  // A missing terminate handler or a missing error handler is each refused by the constructor. The
  // expected message carries the source file and line of the check, so it has to match them.
  EXPECT_THROW(TSlotDriverFrontController("orvane_slot", {}, {}, RecordErrors()), EAssertionFailed);
  try {
    TSlotDriverFrontController("orvane_slot", {}, IsTerminated(), {});
    FAIL();
  } catch (const EAssertionFailed& Error) {
    EXPECT_EQ(Error.Message(), "Assertion failure (Sources/SlotDriver/uSlotDriverFrontController, line 54)");
  }
}

}  // namespace
