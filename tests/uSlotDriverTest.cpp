// The slot driver against a fake slot in this process: the start and its
// reply file, the commands on the wire, data blocks, temporary files, close.

#include "uSlotDriver.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <semaphore.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <thread>
#include <vector>

#include "FakeSlot.h"
#include "SlotTestSupport.h"
#include "uFileUtils.h"
#include "uNamedSemaphore.h"
#include "uOSError.h"
#include "uOSUtils.h"
#include "uSlotHandshake.h"
#include "uSlotLanguage.h"
#include "uSlotProtocol.h"
#include "uVCLObjects.h"

namespace {

// Puts environment variables back as they were when it was made.
class TSavedEnvironment {
 public:
  // Records for each name whether it is set and its value, so that the destructor can tell an
  // empty value from an absent one.
  explicit TSavedEnvironment(std::initializer_list<const char*> Names) {
    for (const char* Name : Names) {
      const char* Value = std::getenv(Name);
      FSaved.push_back({Name, Value != nullptr, Value ? Value : ""});
    }
  }
  // Set variables get their old value back, and the others are removed again.
  ~TSavedEnvironment() {
    for (const TVariable& Variable : FSaved)
      if (Variable.Set)
        setenv(Variable.Name.c_str(), Variable.Value.c_str(), 1);
      else
        unsetenv(Variable.Name.c_str());
  }
  // A copy would restore the same variables a second time, possibly over a later change.
  TSavedEnvironment(const TSavedEnvironment&) = delete;
  TSavedEnvironment& operator=(const TSavedEnvironment&) = delete;

 private:
  struct TVariable {
    std::string Name;
    bool Set;
    std::string Value;
  };
  std::vector<TVariable> FSaved;
};

class SlotDriverTest : public testing::Test {
 protected:
  // Returns the message of the slot exception that Open throws. If Open succeeds, it records a
  // failure and returns an empty string. Any other exception type passes through to the test.
  std::string ExpectOpenFails(TOrvaneSlotDriver& Driver) {
    try {
      Driver.Open();
    } catch (const EOrvaneSlotException& Error) {
      return Error.Message();
    }
    ADD_FAILURE() << "Open did not fail";
    return {};
  }

  // Files left in the private temporary folder (the "inj" and "cfg" files).
  std::vector<std::string> TemporaryFilesLeft() {
    std::vector<std::string> Left;
    // Only regular files count, so folders the driver leaves empty do not fail the check.
    for (const auto& Entry : std::filesystem::recursive_directory_iterator(GetTempFolder()))
      if (Entry.is_regular_file())
        Left.push_back(Entry.path().string());
    return Left;
  }

  // Restored after the folder is gone, so the next test's folder is made
  // where this one's was.
  TSavedEnvironment FEnvironment{"XDG_DATA_HOME", "TMPDIR"};
  TTestFolder FFolder;
  TPrivateFolders FPrivateFolders{FFolder};
  TFakeSlot FSlot;
};

// A 200 reply followed by a data block, the shape GetFunctionResult reads. The block is passed as
// given, so callers pass hex text.
std::string FunctionAnswer(const std::string& Block) {
  return FormatSlotReply(200, "OK") + FormatDataBlock(Block);
}

TEST_F(SlotDriverTest, OpenReadsThePortAndSendsTheDefaultOptions) {
  // Blanks and a CRLF around the port check that the reply is trimmed before it is read.
  FSlot.Reply = "  {PORT} \r\n";
  TOrvaneSlotDriver Driver("orvane_slot", {}, FSlot.Settings());
  Driver.Open();
  EXPECT_TRUE(Driver.Connected());
  EXPECT_EQ(Driver.Port(), FSlot.Port());
  EXPECT_FALSE(IsExistingFile(GetReplyFileName(GetCurrentProcessId())));
  ASSERT_EQ(FSlot.Lines().size(), 1u);
  const std::string Line = FSlot.Lines()[0];
  ASSERT_EQ(Line.rfind("set_options \"", 0), 0u) << Line;
  // 13 is the length of the prefix set_options followed by a space and a quote, and 14 also drops
  // the closing quote. For example, set_options "/t/a.cfg" gives /t/a.cfg.
  const std::string Path = Line.substr(13, Line.size() - 14);
  EXPECT_EQ(Path.substr(Path.size() - 4), ".cfg");
  // Files() is the fake's record of the text the file held when the command came, while the file
  // itself is already gone, as the next check shows.
  EXPECT_EQ(FSlot.Files()[Path], "<slot_options log_file_name=\"\"/>\r\n");
  EXPECT_FALSE(IsExistingFile(Path));
  // The start event's name is given up after the start.
  EXPECT_EQ(TNamedSemaphore::Open(GetStartEventName(GetCurrentProcessId())), nullptr);
}

TEST_F(SlotDriverTest, FailedStartsSayWhy) {
  struct TCase {
    std::optional<std::string> Reply;
    bool Signal;
    const char* Message;
  };
  // Per these cases, an uppercase ERROR prefix is cut and the space after it stays, while a
  // lowercase "error:" reply is quoted whole. An empty reply fails like "abc". A missing reply
  // file fails as "Cannot run slot", and a slot that never signals times out.
  const TCase Cases[] = {
      {"error: busy", true, "Connection error: Slot is closed - error: busy"},
      {"ERROR Chromium is missing", true, "Connection error: Slot is closed -  Chromium is missing"},
      {"abc", true, "Connection error: Error port number"},
      {"", true, "Connection error: Error port number"},
      {std::nullopt, true, "Connection error: Cannot run slot"},
      {"{PORT}", false, "Connection error: Cannot run slot (timed out)"},
  };
  for (const TCase& Case : Cases) {
    FSlot.Reply = Case.Reply;
    FSlot.Signal = Case.Signal;
    // The argument is the start timeout in ms. 300 keeps the no-signal case short.
    TOrvaneSlotDriver Driver("orvane_slot", {}, FSlot.Settings(300));
    EXPECT_EQ(ExpectOpenFails(Driver), Case.Message) << Case.Reply.value_or("(no reply file)");
    EXPECT_FALSE(Driver.Connected());
    // A slot that never signalled may still write its reply: the next
    // start removes it before it starts.
    if (Case.Signal) {
      EXPECT_FALSE(IsExistingFile(GetReplyFileName(GetCurrentProcessId())));
    }
  }
}

TEST_F(SlotDriverTest, AReplyFileLeftByAnEarlierStartIsNotTaken) {
  // A reply with a port, left from before. This start writes none, so reading the old one would
  // wrongly succeed.
  SaveStringToFile(GetReplyFileName(GetCurrentProcessId()), "8123");
  FSlot.Reply = std::nullopt;
  TOrvaneSlotDriver Driver("orvane_slot", {}, FSlot.Settings(300));
  EXPECT_EQ(ExpectOpenFails(Driver), "Connection error: Cannot run slot");
}

// Open's set_options and the navigate make two lines, and every connection was greeted.
TEST_F(SlotDriverTest, EveryConnectionOpensWithTheSecretOfTheReplyFile) {
  TOrvaneSlotDriver Driver("orvane_slot", {}, FSlot.Settings());
  Driver.Open();
  Driver.Navigate("http://127.0.0.1/", "");
  EXPECT_EQ(FSlot.Refused(), 0);
  EXPECT_EQ(FSlot.Lines().size(), 2u);

  // A slot that takes another secret greets none of the driver's connections.
  FSlot.AcceptedSecret = "fedcba9876543210fedcba9876543210";
  // The fake now takes another secret, so the greeting of Open's connection is refused. Open
  // throws and nothing more reaches the fake as a command line.
  TOrvaneSlotDriver Refused("orvane_slot", {}, FSlot.Settings());
  EXPECT_THROW(Refused.Open(), ESlotConnectionClosed);
  EXPECT_FALSE(Refused.Connected());
  EXPECT_EQ(FSlot.Refused(), 1);
  EXPECT_EQ(FSlot.Lines().size(), 2u);
}

TEST_F(SlotDriverTest, AReplyFileWithoutASecretIsStillRead) {
  // The reply file then holds only the port.
  FSlot.Secret.clear();
  TOrvaneSlotDriver Driver("orvane_slot", {}, FSlot.Settings());
  Driver.Open();
  EXPECT_EQ(Driver.Port(), FSlot.Port());
  Driver.Navigate("http://127.0.0.1/", "");
  EXPECT_EQ(FSlot.Lines().back(), "navigate \"http://127.0.0.1/\"");
}

// The start event's file, made before the driver's start as another process
// of the same ID would leave it: posted once, so that a start that took it
// over would think its slot had signalled.
class TPresetStartEvent {
 public:
  // sem_open needs the leading slash. The old semaphore is unlinked first so that O_EXCL makes a
  // fresh one, and the initial value 1 leaves it posted once.
  TPresetStartEvent() : FName("/" + GetStartEventName(GetCurrentProcessId())) {
    sem_unlink(FName.c_str());
    sem_t* Handle = sem_open(FName.c_str(), O_CREAT | O_EXCL, 0666, 1);
    if (Handle == SEM_FAILED)
      throw Exception("Cannot make the start event " + FName);
    sem_close(Handle);
  }
  ~TPresetStartEvent() { sem_unlink(FName.c_str()); }
  TPresetStartEvent(const TPresetStartEvent&) = delete;
  TPresetStartEvent& operator=(const TPresetStartEvent&) = delete;
  // Where named semaphores are kept on Linux, used to change the owner of this one.
  std::string Path() const { return "/dev/shm/sem." + FName.substr(1); }

 private:
  std::string FName;
};

TEST_F(SlotDriverTest, AStartEventThisUserLeftBehindIsReplaced) {
  const TPresetStartEvent Left;
  // The slot writes its reply but never signals: only the old post could
  // end the wait, and it must not.
  FSlot.Signal = false;
  TOrvaneSlotDriver Driver("orvane_slot", {}, FSlot.Settings(300));
  // The driver replaced the left event, so the old post did not end the wait and the start timed
  // out after its single start.
  EXPECT_EQ(ExpectOpenFails(Driver), "Connection error: Cannot run slot (timed out)");
  EXPECT_EQ(FSlot.StartCount(), 1);
}

TEST_F(SlotDriverTest, AStartEventOfAnotherUserFailsTheStartAtOnce) {
  // Changing a file's owner to another user needs root.
  REQUIRE_ROOT();
  const TPresetStartEvent Foreign;
  ASSERT_EQ(chown(Foreign.Path().c_str(), 65534, 65534), 0) << Foreign.Path();
  TOrvaneSlotDriver Driver("orvane_slot", {}, FSlot.Settings(600000));
  try {
    Driver.Open();
    ADD_FAILURE() << "a start with another user's start event";
  } catch (const EOSError& Error) {
    EXPECT_EQ(Error.Message(), "Cannot create the event " + GetStartEventName(GetCurrentProcessId()) + ": " +
                                   Foreign.Path() + " belongs to another user");
  }
  // Refused before anything was executed, and the driver stays closed.
  EXPECT_EQ(FSlot.StartCount(), 0);
  EXPECT_FALSE(Driver.Connected());
  // Left where it is: it is not this user's to remove.
  struct stat Info {};
  EXPECT_EQ(stat(Foreign.Path().c_str(), &Info), 0);
  EXPECT_EQ(Info.st_uid, 65534u);
}

TEST_F(SlotDriverTest, AStartStopsAtOnceWhenAskedTo) {
  TOrvaneSlotDriver Driver("orvane_slot", {}, FSlot.Settings());
  // A stop asked for before the start: Open returns without starting and without throwing.
  Driver.SetOnQueryStop([] { return true; });
  Driver.Open();
  EXPECT_EQ(FSlot.StartCount(), 0);
  EXPECT_FALSE(Driver.Connected());
}

TEST_F(SlotDriverTest, AStopRequestEndsTheWaitForTheStartSignal) {
  // The slot never signals and the start would wait ten minutes; a stop
  // request during the wait ends it, and the driver stays closed.
  FSlot.Signal = false;
  TOrvaneSlotDriver Driver("orvane_slot", {}, FSlot.Settings(600000));
  std::atomic<int> Questions = 0;
  // The fourth question ends the wait, and Open returns quietly with the slot started once but not
  // connected.
  Driver.SetOnQueryStop([&] { return ++Questions > 3; });
  Driver.Open();
  EXPECT_EQ(FSlot.StartCount(), 1);
  EXPECT_FALSE(Driver.Connected());
}

TEST_F(SlotDriverTest, AMissingOrForbiddenExecutableGivesTheShellsWords) {
  // Written without execute permission, so executing it is denied.
  const std::string NotExecutable = FFolder.Write("orvane_slot", "#!/bin/sh\n");
  struct TCase {
    std::string Path;
    const char* Message;
  } Cases[] = {
      {FFolder.Path() + "/missing/orvane_slot", "The specified file was not found."},
      {NotExecutable, "The operating system denied access to the specified file."},
  };
  for (const TCase& Case : Cases) {
    // No fake settings, so the path is really executed.
    TOrvaneSlotDriver Driver(Case.Path, {});
    try {
      Driver.Open();
      ADD_FAILURE() << Case.Path;
    } catch (const EOSError& Error) {
      EXPECT_EQ(Error.Message(), Case.Message);
    }
  }
}

TEST_F(SlotDriverTest, ANestedStartOnOneThreadIsAnAssertion) {
  TSlotDriverSettings Settings = FSlot.Settings();
  TOrvaneSlotDriver Inner("orvane_slot", {}, FSlot.Settings());
  // Inner's Open runs inside Outer's start on the same thread, which the driver refuses with an
  // assertion.
  Settings.Execute = [&](const std::string&, const std::string&) { Inner.Open(); };
  TOrvaneSlotDriver Outer("orvane_slot", {}, Settings);
  try {
    Outer.Open();
    FAIL() << "nested start accepted";
  } catch (const EAssertionFailed& Error) {
    EXPECT_EQ(Error.Message(), "Assertion failure (Sources/SlotDriver/uSlotDriver, line 407)");
  }
  // The failed start left nothing locked or marked.
  Inner.Open();
  EXPECT_TRUE(Inner.Connected());
}

TEST_F(SlotDriverTest, CommandsQuoteTheirArgumentsAndLog) {
  std::vector<std::string> LogLines;
  struct TLog {
    std::vector<std::string>* Lines;
    void Write(const std::string& Text) { Lines->push_back(Text); }
  } Log{&LogLines};
  TOrvaneSlotDriver Driver("orvane_slot", TLogEvent::Bind<&TLog::Write>(&Log), FSlot.Settings());
  Driver.Open();
  Driver.Navigate("http://127.0.0.1/a\"b\"", "");
  Driver.Navigate("http://127.0.0.1/", "http://127.0.0.2/home");
  const std::vector<std::string> Lines = FSlot.Lines();
  ASSERT_EQ(Lines.size(), 3u);
  EXPECT_EQ(Lines[1], "navigate \"http://127.0.0.1/a\"\"b\"\"\"");
  EXPECT_EQ(Lines[2], "navigate \"http://127.0.0.1/\" \"http://127.0.0.2/home\"");
  EXPECT_EQ(LogLines,
            (std::vector<std::string>{"Navigate: http://127.0.0.1/a\"b\"", "Navigate: http://127.0.0.1/"}));
}

TEST_F(SlotDriverTest, FunctionResultsAreHexDecoded) {
  struct TCase {
    std::string Block;
    std::string Result;
  } Cases[] = {
      {"414243", "ABC"},
      {"  41424 \r\n", "AB"},                      // trimmed; the odd digit dropped
      {"20d0b0e282ac20", "\xD0\xB0\xE2\x82\xAC"},  // UTF-8 kept, spaces trimmed
      {"", ""},
  };
  TOrvaneSlotDriver Driver("orvane_slot", {}, FSlot.Settings());
  Driver.Open();
  for (const TCase& Case : Cases) {
    FSlot.SetAnswer("get_function_result", FunctionAnswer(Case.Block));
    // The function's source is written to an ".inj" temporary file whose path is sent as the
    // command's second argument, and the file is removed after the reply.
    EXPECT_EQ(Driver.GetFunctionResult("getText", "function getText() { return 'x\"'; }"), Case.Result)
        << Case.Block;
  }
  const std::vector<std::string> Lines = FSlot.Lines();
  const std::string Line = Lines.back();
  ASSERT_EQ(Line.rfind("get_function_result \"getText\" \"", 0), 0u) << Line;
  // 31 is the length of the prefix get_function_result "getText" followed by a space and a quote,
  // and 32 also drops the closing quote.
  const std::string Path = Line.substr(31, Line.size() - 32);
  EXPECT_EQ(Path.substr(Path.size() - 4), ".inj");
  EXPECT_EQ(FSlot.Files()[Path], "function getText() { return 'x\"'; }");
  EXPECT_TRUE(TemporaryFilesLeft().empty());
}

TEST_F(SlotDriverTest, ArgumentsAreAddedToTheCallAndQuoted) {
  TOrvaneSlotDriver Driver("orvane_slot", {}, FSlot.Settings());
  Driver.Open();
  // The arguments go in parentheses after the name, and the whole call is quoted, so f("x", 1) is
  // sent as "f(""x"", 1)".
  Driver.GetFunctionResult("f", "function f(a) { return a; }", "\"x\", 1");
  EXPECT_EQ(FSlot.Lines().back().rfind("get_function_result \"f(\"\"x\"\", 1)\" \"", 0), 0u)
      << FSlot.Lines().back();
}

TEST_F(SlotDriverTest, ABadHexBlockRaisesAndLeavesNoFile) {
  TOrvaneSlotDriver Driver("orvane_slot", {}, FSlot.Settings());
  Driver.Open();
  FSlot.SetAnswer("get_function_result", FunctionAnswer("41G2"));
  // G is no hex digit, so decoding fails, and the ".inj" file is still removed.
  EXPECT_THROW(Driver.GetFunctionResult("getText", "x"), EConvertError);
  EXPECT_TRUE(TemporaryFilesLeft().empty());
}

TEST_F(SlotDriverTest, AFileResponseIsReadAndRemoved) {
  TOrvaneSlotDriver Driver("orvane_slot", {}, FSlot.Settings());
  Driver.Open();
  FSlot.ResultFileText = "  1.2.3.4 8080\nsecond line \n";
  FSlot.SetAnswer("get_function_result", FunctionAnswer("{RESULT_FILE}"));
  // Leading and trailing blanks go, and the file's \n line breaks come back as \r\n.
  EXPECT_EQ(Driver.GetFunctionResult("getText", "x"), "1.2.3.4 8080\r\nsecond line");
  EXPECT_TRUE(TemporaryFilesLeft().empty());
}

TEST_F(SlotDriverTest, AFileReplyNamingAnyOtherFileIsAnErrorAndDeletesNothing) {
  // What a hostile page could make a careless slot send: the marker and a
  // path of the user's, absolute or relative.
  const std::string Canary = FFolder.Write("providers.xml", "<providers/>");
  TOrvaneSlotDriver Driver("orvane_slot", {}, FSlot.Settings());
  Driver.Open();
  for (const std::string& Path : {Canary, std::string("providers.xml")}) {
    FSlot.SetAnswer("get_function_result", FunctionAnswer(HexEncode("{FILE_RESPONSE}" + Path)));
    try {
      Driver.GetFunctionResult("getText", "x");
      ADD_FAILURE() << Path << ": no error";
    } catch (const EOrvaneSlotException& Error) {
      EXPECT_EQ(Error.Message(), "Slot error: a result in a file that is not this command's") << Path;
    }
    EXPECT_TRUE(IsExistingFile(Canary)) << Path;
  }
}

TEST_F(SlotDriverTest, RepliesOtherThan200FailTheCommand) {
  TOrvaneSlotDriver Driver("orvane_slot", {}, FSlot.Settings());
  Driver.Open();
  // A reply with another code raises ESlotReplyError, which carries both the code and the text.
  FSlot.SetAnswer("navigate", FormatSlotReply(500, "Cannot load the page"));
  try {
    Driver.Navigate("http://127.0.0.1/", "");
    FAIL() << "500 accepted";
  } catch (const ESlotReplyError& Error) {
    EXPECT_EQ(Error.Code(), 500);
    EXPECT_EQ(Error.Message(), "Cannot load the page");
  }
  FSlot.SetAnswer("get_function_result", FormatSlotReply(501, "No page"));
  EXPECT_THROW(Driver.GetFunctionResult("getText", "x"), ESlotReplyError);
  EXPECT_TRUE(TemporaryFilesLeft().empty());
  // A cut-off reply is an error too, not a hang.
  FSlot.SetAnswer("navigate", "200 OK\r\nline\r\n");
  EXPECT_THROW(Driver.Navigate("http://127.0.0.1/", ""), ESlotConnectionClosed);
}

TEST_F(SlotDriverTest, MultiLineRepliesAndStuffedBlocksAreReadWhole) {
  TOrvaneSlotDriver Driver("orvane_slot", {}, FSlot.Settings());
  Driver.Open();
  // The "200-" lines continue the reply until the "200 " line. The block's dot-stuffed lines and
  // its single-dot end are then read too, so the next command's reply is not read out of step.
  FSlot.SetAnswer("navigate", "200-Loading\r\n200-still\r\n200 Loaded\r\n..\r\n...x\r\n.\r\n");
  Driver.Navigate("http://127.0.0.1/", "");
  FSlot.SetAnswer("get_function_result", "200-a\r\n200 b\r\n" + FormatDataBlock(HexEncode("ok")));
  EXPECT_EQ(Driver.GetFunctionResult("getText", "x"), "ok");
}

TEST_F(SlotDriverTest, ChangedOptionsAreSentAtOnceWhileConnected) {
  TOrvaneSlotDriver Driver("orvane_slot", {}, FSlot.Settings());
  // While not connected, the change is only kept, and Open's set_options below carries it.
  Driver.Options().SetCompletelyDownload(false);  // not connected: nothing sent
  EXPECT_TRUE(FSlot.Lines().empty());
  Driver.Open();
  Driver.Options().SetCompletelyDownload(false);
  Driver.Options().SetCompletelyDownload(true);
  Driver.Options().SetLogFileName("");
  const std::vector<std::string> Lines = FSlot.Lines();
  ASSERT_EQ(Lines.size(), 2u);
  std::vector<std::string> Sent;
  for (const std::string& Line : Lines)
    Sent.push_back(FSlot.Files()[Line.substr(13, Line.size() - 14)]);
  // Traced: Open sends the false value set before it. Setting false again sends nothing, and
  // setting true sends the options again without the attribute. The unchanged log file name sends
  // nothing, so two lines in all.
  EXPECT_EQ(Sent[0], "<slot_options completely_download=\"false\" log_file_name=\"\"/>\r\n");
  EXPECT_EQ(Sent[1], "<slot_options log_file_name=\"\"/>\r\n");
}

TEST_F(SlotDriverTest, CloseEndsTheSlotAndCommandsThenNeedAConnection) {
  TOrvaneSlotDriver Driver("orvane_slot", {}, FSlot.Settings());
  // Not connected, so Close sends nothing.
  Driver.Close();  // not connected: sends nothing
  EXPECT_TRUE(FSlot.Lines().empty());
  Driver.Open();
  Driver.Close();
  EXPECT_FALSE(Driver.Connected());
  EXPECT_EQ(FSlot.Lines().back(), "close");
  // The port of the last start stays readable after Close.
  EXPECT_EQ(Driver.Port(), FSlot.Port());
  try {
    Driver.Navigate("http://127.0.0.1/", "");
    FAIL() << "navigate without a slot";
  } catch (const EOrvaneSlotException& Error) {
    EXPECT_EQ(Error.Message(), "Not connected");
  }
  Driver.Open();
  EXPECT_TRUE(Driver.Connected());
}

TEST_F(SlotDriverTest, ThePingConnectionIsHeldThroughALinkThatEmptiesWhenItGoes) {
  TOrvaneSlotDriver Driver("orvane_slot", {}, FSlot.Settings());
  EXPECT_EQ(Driver.PingConnection().Component(), nullptr);
  Driver.Open();
  TCoreObject* First = Driver.PingConnection().Component();
  ASSERT_NE(First, nullptr);
  // The watch link empties when the connection it points to is destroyed.
  const TComponentLink Watch(First);

  // A new start replaces the connection: the earlier one is gone.
  Driver.Open();
  EXPECT_EQ(Watch.Component(), nullptr);
  EXPECT_NE(Driver.PingConnection().Component(), nullptr);
  EXPECT_TRUE(Driver.Connected());

  Driver.Close();
  EXPECT_EQ(Driver.PingConnection().Component(), nullptr);
  EXPECT_FALSE(Driver.Connected());
}

TEST_F(SlotDriverTest, ASlotThatEndsByItselfIsNoLongerConnected) {
  TOrvaneSlotDriver Driver("orvane_slot", {}, FSlot.Settings());
  Driver.Open();
  FSlot.Quit();
  // Polls for up to 100 × 20 ms, two seconds, for the driver to notice that the slot has ended.
  for (int I = 0; I < 100 && Driver.Connected(); ++I)
    SleepMs(20);
  EXPECT_FALSE(Driver.Connected());
}

TEST_F(SlotDriverTest, TheDestructorReleasesEverythingWhenCloseFails) {
  {
    TOrvaneSlotDriver Driver("orvane_slot", {}, FSlot.Settings());
    Driver.Open();
    FSlot.SetAnswer("close", FormatSlotReply(500, "Not now"));
    // Close throws on the 500 reply, yet the driver counts as closed.
    EXPECT_THROW(Driver.Close(), ESlotReplyError);
    EXPECT_FALSE(Driver.Connected());
    // Opened again so that the destructor has a connection to close, and the fake still answers
    // close with 500.
    Driver.Open();
  }  // Close fails again inside the destructor: nothing may leave it.
  // The destructor did send close, and its failure did not escape.
  EXPECT_EQ(FSlot.Lines().back(), "close");
}

TEST_F(SlotDriverTest, StartsFromTwoThreadsRunOneAfterTheOther) {
  FSlot.SignalDelayMs = 300;
  std::atomic<int> Starting{0};
  std::atomic<bool> Overlapped{false};
  std::mutex EndersLock;
  std::vector<std::thread> Enders;
  TSlotDriverSettings Settings = FSlot.Settings();
  Settings.Execute = [&](const std::string&, const std::string& Parameters) {
    // Starting counts the starts in progress, so any value above 1 means two starts overlapped.
    if (++Starting > 1)
      Overlapped = true;
    FSlot.Start(Parameters);
    // The start is over once its signal came, 300 ms from now; a second
    // start in that time would share the reply file and the event.
    std::lock_guard Lock(EndersLock);
    // Each ender lowers the count 250 ms after its start, inside that start's 300 ms wait for the
    // signal.
    Enders.emplace_back([&Starting] {
      SleepMs(250);
      --Starting;
    });
  };
  // Both stay until both have started: the fake is one slot for both.
  std::unique_ptr<TOrvaneSlotDriver> Drivers[2];
  auto Run = [&](int Index) {
    // An empty log event: the drivers log nothing.
    Drivers[Index] = std::make_unique<TOrvaneSlotDriver>("orvane_slot", TLogEvent(), Settings);
    Drivers[Index]->Open();
  };
  std::thread First(Run, 0);
  std::thread Second(Run, 1);
  First.join();
  Second.join();
  // They use this test's variables: none may outlive it.
  for (std::thread& Ender : Enders)
    Ender.join();
  EXPECT_TRUE(Drivers[0]->Connected());
  EXPECT_TRUE(Drivers[1]->Connected());
  EXPECT_FALSE(Overlapped);
  EXPECT_EQ(FSlot.StartCount(), 2);
}

TEST(SiblingSlotPath, EmptyWhereNoHelperIsInstalledBesideTheProgram) {
  // The test programs live in tests/, the helper one folder up.
  EXPECT_EQ(GetSiblingSlotPath(), "");
}

}  // namespace
