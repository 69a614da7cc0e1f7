// The slot's protocol server over a scripted browser: the commands and their
// replies, options and command log, and the serving loop on loopback.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <mutex>
#include <thread>

#include "SlotTestSupport.h"
#include "uDevToolsClient.h"
#include "uFileUtils.h"
#include "uOSUtils.h"
#include "uSlotHandshake.h"
#include "uSlotProtocol.h"
#include "uSlotServer.h"

namespace {

// Answers as told and records what it was asked. Used on the server's thread
// only; the test reads it after that thread has ended.
class TScriptedBrowser : public ISlotBrowser {
 public:
  struct TNavigation {
    std::string Address;
    std::string Referrer;
    bool CompletelyDownload;
  };

  std::string Navigate(const std::string& Address, const std::string& Referrer,
                       bool CompletelyDownload) override {
    if (Failure)
      Failure();
    Navigations.push_back({Address, Referrer, CompletelyDownload});
    return Outcome;
  }
  std::string CallFunction(const std::string& Script, const std::string& Call) override {
    if (Failure)
      Failure();
    Scripts.push_back(Script);
    Calls.push_back(Call);
    return Result;
  }
  int EventFd() const override { return -1; }
  void Pump() override {}
  bool Alive() override { return true; }

  std::string Outcome = "Loaded";
  std::string Result;
  std::function<void()> Failure;
  std::vector<TNavigation> Navigations;
  std::vector<std::string> Scripts;
  std::vector<std::string> Calls;
};

const char* const Secret = "8c1f0e5a9b3d47f2a6e0c4b8d2f6a0e47c3b1d9f5e2a8c6b0d4f7e1a3c5b9d2f";

// What a peer gets for Sent: every byte the slot sends until it closes the
// connection, or until TimeoutMs pass without that, or until what came ends
// with Until (when given).
struct TPeerOutcome {
  std::string Received;
  bool Closed = false;
};

TPeerOutcome Hear(TSocket& Connection, int TimeoutMs, const std::string& Until = {}) {
  TPeerOutcome Outcome;
  const uint32_t Start = GetTickCount();
  char Buffer[4096];
  while (GetTickCount() - Start < static_cast<uint32_t>(TimeoutMs) &&
         (Until.empty() || !Outcome.Received.ends_with(Until))) {
    if (!Connection.WaitReadable(100))
      continue;
    ssize_t Count;
    try {
      Count = Connection.ReceiveSome(Buffer, sizeof Buffer);
    } catch (const Exception&) {
      Outcome.Closed = true;  // reset by the slot
      break;
    }
    if (Count == 0) {
      Outcome.Closed = true;
      break;
    }
    if (Count > 0)
      Outcome.Received.append(Buffer, static_cast<size_t>(Count));
  }
  return Outcome;
}

TPeerOutcome Talk(uint16_t Port, const std::string& Sent, int TimeoutMs, const std::string& Until = {}) {
  TSocket Connection = TSocket::Connect("127.0.0.1", Port, 10000);
  if (!Sent.empty())
    Connection.Send(Sent, 10000);
  return Hear(Connection, TimeoutMs, Until);
}

class SlotServerTest : public testing::Test {
 protected:
  SlotServerTest() {
    std::filesystem::create_directories(FFolder.Path() + "/work");
    std::filesystem::create_directories(FFolder.Path() + "/files");
  }

  std::string WorkFolder() const { return FFolder.Path() + "/work"; }
  TSlotAccess Access(int FirstLineTimeoutMs = 2000) const {
    return {Secret, FFolder.Path() + "/files", FirstLineTimeoutMs};
  }
  TSlotEndpoint Endpoint() const { return {FListener.Port(), Secret}; }
  // A file in the folder the server takes files from.
  std::string WriteFile(const std::string& Name, const std::string& Text) const {
    return FFolder.Write("files/" + Name, Text);
  }

  TTestFolder FFolder;
  TPrivateFolders FPrivateFolders{FFolder};
  TListeningSocket FListener{lsLoopback};
  TScriptedBrowser FBrowser;
  TSlotServer FServer{FListener, FBrowser, Access(), WorkFolder(), {}, nullptr};
};

TEST_F(SlotServerTest, NavigateLoadsOnlyPageAddresses) {
  const char* Refused[] = {
      "navigate \"file:///etc/passwd\"",
      "navigate \"javascript:document.body.innerHTML='1.2.3.4 80'\"",
      "navigate \"about:blank\"",
      "navigate \"\"",
      "navigate",
      "navigate \"http://a/\" \"http://b/\" \"http://c/\"",
  };
  for (const char* Line : Refused)
    EXPECT_EQ(FServer.Execute(Line).substr(0, 4), "501 ") << "line: " << Line;
  EXPECT_TRUE(FBrowser.Navigations.empty());

  EXPECT_EQ(FServer.Execute("navigate \"http://127.0.0.1/a?q=\"\"1\"\"\" \"http://127.0.0.2/\""),
            "200 Page ready\r\nLoaded\r\n.\r\n");
  FBrowser.Outcome = "Failed: net::ERR_CONNECTION_REFUSED";
  EXPECT_EQ(FServer.Execute("navigate \"https://127.0.0.1/b\" \"not an address\""),
            "200 Page ready\r\nFailed: net::ERR_CONNECTION_REFUSED\r\n.\r\n");
  ASSERT_EQ(FBrowser.Navigations.size(), 2u);
  EXPECT_EQ(FBrowser.Navigations[0].Address, "http://127.0.0.1/a?q=\"1\"");
  EXPECT_EQ(FBrowser.Navigations[0].Referrer, "http://127.0.0.2/");
  EXPECT_TRUE(FBrowser.Navigations[0].CompletelyDownload);
  // A second address that is no page address is not sent on.
  EXPECT_EQ(FBrowser.Navigations[1].Referrer, "");
}

TEST_F(SlotServerTest, FunctionResultsAreHexInlineUpToTheLimitThenAFile) {
  const std::string Script = WriteFile("page.inj", "function getText() { return 'x'; }");
  const std::string Line = "get_function_result \"getText\" " + QuoteSlotArgument(Script);

  FBrowser.Result = "ABC";
  EXPECT_EQ(FServer.Execute(Line), "200 Function result\r\n414243\r\n.\r\n");
  FBrowser.Result = "";
  EXPECT_EQ(FServer.Execute(Line), "200 Function result\r\n.\r\n");
  FBrowser.Result = std::string(InlineResultLimit, 'a');
  EXPECT_EQ(FServer.Execute(Line), "200 Function result\r\n" + HexEncode(FBrowser.Result) + "\r\n.\r\n");

  FBrowser.Result = std::string(InlineResultLimit, 'b') + "\xD0\x9F";
  const std::string Answer = FServer.Execute(Line);
  ASSERT_EQ(Answer.substr(0, 26), "200 Function result in a f");
  const std::string Block = Answer.substr(Answer.find("\r\n") + 2);
  const std::string Reference = HexDecode(Block.substr(0, Block.find("\r\n")));
  ASSERT_EQ(Reference.rfind("{FILE_RESPONSE}", 0), 0u) << Reference;
  const std::string ResultFile = Reference.substr(15);
  EXPECT_EQ(ResultFile, Script + ".result");
  EXPECT_EQ(LoadStringFromFile(ResultFile), FBrowser.Result + "\r\n");

  // A page whose text begins with the marker is never sent inline, where it
  // would read as a file reply: it goes in the command's own file too.
  FBrowser.Result = " {file_response}/some/file";
  const std::string Marked = FServer.Execute(Line);
  ASSERT_EQ(Marked.substr(0, 26), "200 Function result in a f") << Marked;
  EXPECT_EQ(LoadStringFromFile(ResultFile), FBrowser.Result + "\r\n");

  EXPECT_EQ(FBrowser.Scripts.back(), "function getText() { return 'x'; }");
  EXPECT_EQ(FBrowser.Calls.back(), "getText");
}

TEST_F(SlotServerTest, FailuresGetTheirReplyCodes) {
  const std::string Script = WriteFile("page.inj", "1");
  const struct {
    std::string Line;
    std::function<void()> Failure;
    std::string Reply;
  } Cases[] = {
      {"bogus", nullptr, "500 Syntax error, command unrecognized\r\n"},
      {"navigate \"http://a/", nullptr, "500 Syntax error: A quoted argument is not closed\r\n"},
      {"get_function_result \"getText\"", nullptr, "501 Syntax error in parameters or arguments\r\n"},
      {"get_function_result \"getText\" \"" + FFolder.Path() + "/files/missing.inj\"", nullptr,
       "550 Cannot read the file " + FFolder.Path() + "/files/missing.inj\r\n"},
      {"get_function_result \"getText\" " + QuoteSlotArgument(Script),
       [] { throw EScriptError("Script error: ReferenceError: getText is not defined"); },
       "451 Script error: ReferenceError: getText is not defined\r\n"},
      {"navigate \"http://a/\"", [] { throw EDevToolsError("Cannot navigate to invalid URL"); },
       "501 Refused by the browser: Cannot navigate to invalid URL\r\n"},
      {"navigate \"http://a/\"", [] { throw EBrowserError("The browser has ended"); },
       "451 Browser failure: The browser has ended\r\n"},
      {"close now", nullptr, "501 Syntax error in parameters or arguments\r\n"},
  };
  for (const auto& Case : Cases) {
    FBrowser.Failure = Case.Failure;
    EXPECT_EQ(FServer.Execute(Case.Line), Case.Reply) << "line: " << Case.Line;
  }
  EXPECT_FALSE(FServer.Closing());
  EXPECT_EQ(FServer.Execute("close"), "200 Closing\r\n");
  EXPECT_TRUE(FServer.Closing());
}

TEST_F(SlotServerTest, OptionsSetTheLoadEventAndTheCommandLog) {
  const std::string LogFile = GetSlotsFolder() + "slot.log";
  const std::string Options = WriteFile(
      "a.cfg", "<slot_options completely_download=\"false\" log_file_name=\"" + LogFile + "\"/>\r\n");
  const std::string Answer = FServer.Execute("set_options " + QuoteSlotArgument(Options));
  EXPECT_EQ(Answer, "200 Options set\r\ncompletely_download=false\r\nlog_file_name=" + LogFile + "\r\n.\r\n");
  EXPECT_FALSE(FServer.Settings().CompletelyDownload);

  FServer.Execute("navigate \"http://127.0.0.1/page\"");
  FServer.Execute("navigate \"ftp://127.0.0.1/page\"");
  ASSERT_EQ(FBrowser.Navigations.size(), 1u);
  EXPECT_FALSE(FBrowser.Navigations[0].CompletelyDownload);
  const std::string Log = LoadStringFromFile(LogFile);
  EXPECT_NE(Log.find("navigate \"http://127.0.0.1/page\" -> 200 Page ready\r\n"), std::string::npos) << Log;
  EXPECT_NE(Log.find("navigate \"ftp://127.0.0.1/page\" -> 501 Only http and https addresses are loaded\r\n"),
            std::string::npos)
      << Log;

  // The defaults as the driver sends them: logging stops.
  FServer.Execute("set_options " +
                  QuoteSlotArgument(WriteFile("b.cfg", "<slot_options log_file_name=\"\"/>\r\n")));
  EXPECT_TRUE(FServer.Settings().CompletelyDownload);
  FServer.Execute("navigate \"http://127.0.0.1/unlogged\"");
  EXPECT_EQ(LoadStringFromFile(LogFile).find("unlogged"), std::string::npos);

  // A relative name lives in the slots folder.
  FServer.Execute("set_options " +
                  QuoteSlotArgument(WriteFile("c.cfg", "<slot_options log_file_name=\"rel.log\"/>")));
  EXPECT_EQ(FServer.Settings().LogFileName, GetSlotsFolder() + "rel.log");
}

TEST_F(SlotServerTest, BadOptionsChangeNothing) {
  // A name in the slots folder that cannot be written to.
  std::filesystem::create_directories(GetSlotsFolder() + "folder.log");
  const std::string Good = WriteFile("good.cfg", "<slot_options completely_download=\"false\"/>");
  ASSERT_EQ(FServer.Execute("set_options " + QuoteSlotArgument(Good)).substr(0, 4), "200 ");
  const struct {
    std::string File;
    const char* Code;
  } Cases[] = {
      {WriteFile("bad.cfg", "<options/>"), "501 "},
      {FFolder.Path() + "/files/missing.cfg", "550 "},
      // A log that cannot be written is refused at once, not on every command.
      {WriteFile("log.cfg", "<slot_options log_file_name=\"folder.log\"/>"), "550 "},
  };
  for (const auto& Case : Cases) {
    EXPECT_EQ(FServer.Execute("set_options " + QuoteSlotArgument(Case.File)).substr(0, 4), Case.Code)
        << "file: " << Case.File;
    EXPECT_FALSE(FServer.Settings().CompletelyDownload);
    EXPECT_EQ(FServer.Settings().LogFileName, "");
  }
}

TEST_F(SlotServerTest, FilesAreTakenOnlyFromTheProgramsFolder) {
  // What must never reach a reply: the content of a file of the user's.
  const std::string Private = FFolder.Write("private.txt", "hunter2 = 'secret' *");
  std::filesystem::create_symlink(Private, FFolder.Path() + "/files/link.inj");
  std::filesystem::create_symlink(FFolder.Path(), FFolder.Path() + "/files/up");
  const std::string Refused = "550 Files are taken only from the program's temporary folder\r\n";
  const std::string Paths[] = {
      Private,
      FFolder.Path() + "/files/link.inj",        // a link inside that leads out
      FFolder.Path() + "/files/up/private.txt",  // a folder link on the way
      FFolder.Path() + "/files/../private.txt",
      FFolder.Path() + "/files",  // the folder itself
      FFolder.Path() + "/files-sibling/page.inj",
      "files/page.inj",  // relative: from wherever the slot runs
      "/etc/hostname",
  };
  for (const std::string& Path : Paths) {
    EXPECT_EQ(FServer.Execute("get_function_result \"getText\" " + QuoteSlotArgument(Path)), Refused)
        << "path: " << Path;
    EXPECT_EQ(FServer.Execute("set_options " + QuoteSlotArgument(Path)), Refused) << "path: " << Path;
  }
  EXPECT_TRUE(FBrowser.Scripts.empty());

  // Inside it, a file that is no script or no options file fails without a
  // word of its content.
  const std::string Shadow = WriteFile("shadow.inj", "<root:hunter2:19000:0:99999:7:::>");
  FBrowser.Failure = [] { throw EScriptError("Script error in the script file: SyntaxError at line 1"); };
  const std::string Answers[] = {
      FServer.Execute("get_function_result \"getText\" " + QuoteSlotArgument(Shadow)),
      FServer.Execute("set_options " + QuoteSlotArgument(Shadow)),
      FServer.Execute("set_options " + QuoteSlotArgument(WriteFile("a.cfg", "<slot_options hunter2/>"))),
      FServer.Execute("set_options " + QuoteSlotArgument(WriteFile("b.cfg", "<slot_options a=hunter2/>"))),
      FServer.Execute("set_options " + QuoteSlotArgument(WriteFile("c.cfg", "<slot_options hunter2=\"x"))),
  };
  for (const std::string& Answer : Answers) {
    EXPECT_NE(Answer.substr(0, 4), "200 ") << Answer;
    EXPECT_EQ(Answer.find("hunter2"), std::string::npos) << Answer;
  }
}

TEST_F(SlotServerTest, ALogFileIsKeptOnlyInTheSlotsFolder) {
  const std::string Outside = FFolder.Path() + "/outside.log";
  std::filesystem::create_directories(GetSlotsFolder());
  std::filesystem::create_symlink(Outside, GetSlotsFolder() + "link.log");
  std::filesystem::create_symlink(FFolder.Path() + "/missing/x.log", GetSlotsFolder() + "dangling.log");
  const std::string Names[] = {
      Outside,
      GetSlotsFolder() + "../outside.log",
      GetSlotsFolder() + "link.log",      // a link inside that leads out
      GetSlotsFolder() + "dangling.log",  // one that leads nowhere yet
      "../../../outside.log",             // relative, climbing out
      GetSlotsFolder(),                   // the folder itself
      "/etc/cron.d/slot",
  };
  for (const std::string& Name : Names) {
    const std::string Options = WriteFile("log.cfg", "<slot_options log_file_name=\"" + Name + "\"/>");
    EXPECT_EQ(FServer.Execute("set_options " + QuoteSlotArgument(Options)),
              "550 A log file is kept only in the slots folder\r\n")
        << "name: " << Name;
    EXPECT_EQ(FServer.Settings().LogFileName, "") << "name: " << Name;
  }
  EXPECT_FALSE(std::filesystem::exists(Outside));

  const std::string Inside =
      WriteFile("in.cfg", "<slot_options log_file_name=\"" + GetSlotsFolder() + "in.log\"/>");
  EXPECT_EQ(FServer.Execute("set_options " + QuoteSlotArgument(Inside)).substr(0, 4), "200 ");
  EXPECT_TRUE(IsExistingFile(GetSlotsFolder() + "in.log"));
  // The folder that holds logs and reply files is the user's alone.
  EXPECT_EQ(std::filesystem::status(GetSlotsFolder()).permissions() & std::filesystem::perms::all,
            std::filesystem::perms::owner_all);
}

// The serving loop on a thread of its own, reached over loopback.
TEST_F(SlotServerTest, ServesEveryConnectionAndEndsOnClose) {
  std::atomic<bool> Stop{false};
  TSlotServer Server(FListener, FBrowser, Access(), WorkFolder(), {}, [&Stop] { return Stop.load(); });
  TSlotEnd End = TSlotEnd::Stopped;
  std::thread Serving([&] { End = Server.Run(); });

  // A connection without commands stays open beside the others, as the
  // program's ping connection does.
  TSlotTestClient Ping(Endpoint());
  EXPECT_EQ(Ping.Greeting().Code, 200);
  EXPECT_EQ(Ping.Greeting().Text, "Orvane slot ready");

  std::string Outcome;
  EXPECT_EQ(NavigateSlot(Endpoint(), "http://127.0.0.1/one", &Outcome).Code, 200);
  EXPECT_EQ(Outcome, "Loaded");
  {
    // Two commands on one connection, the second sent in two pieces.
    TSlotTestClient Client(Endpoint());
    EXPECT_EQ(Client.Command("navigate \"http://127.0.0.1/two\"").Code, 200);
    EXPECT_EQ(Client.ReadDataBlock(), "Loaded");
    Client.SendRaw("navigate \"http://127.0.0.1/th");
    SleepMs(100);
    EXPECT_EQ(Client.Command("ree\"").Code, 200);
    EXPECT_EQ(Client.ReadDataBlock(), "Loaded");
  }
  {
    TSlotTestClient Client(Endpoint());
    const TSlotReply Reply = Client.Command(std::string(70000, 'x'));
    EXPECT_EQ(Reply.Code, 500);
    EXPECT_EQ(Reply.Text, "Line too long");
    EXPECT_TRUE(Client.ClosedByPeer(10000));
  }
  {
    TSlotTestClient Client(Endpoint());
    EXPECT_EQ(Client.Command("close").Code, 200);
    EXPECT_TRUE(Client.ClosedByPeer(10000));
  }
  Serving.join();
  EXPECT_EQ(End, TSlotEnd::Closed);
  ASSERT_EQ(FBrowser.Navigations.size(), 3u);
  EXPECT_EQ(FBrowser.Navigations[1].Address, "http://127.0.0.1/two");
  EXPECT_EQ(FBrowser.Navigations[2].Address, "http://127.0.0.1/three");
}

// Serves on a thread of its own until the test ends.
class TServingSlot {
 public:
  TServingSlot(TListeningSocket& Listener, ISlotBrowser& Browser, TSlotAccess Access, const std::string& Work)
      : FServer(Listener, Browser, std::move(Access), Work, {}, [this] { return FStop.load(); }),
        FThread([this] { FServer.Run(); }) {}
  ~TServingSlot() {
    FStop.store(true);
    FThread.join();
  }
  TServingSlot(const TServingSlot&) = delete;
  TServingSlot& operator=(const TServingSlot&) = delete;

 private:
  std::atomic<bool> FStop{false};
  TSlotServer FServer;
  std::thread FThread;
};

TEST_F(SlotServerTest, APeerWithoutTheSecretIsClosedUngreetedAndCommandsNothing) {
  const std::string Command = "navigate \"http://127.0.0.1/x\"\r\n";
  const struct {
    const char* Name;
    std::string Sent;
  } Cases[] = {
      {"a command first", Command},
      {"a wrong secret", std::string(64, 'a') + "\r\n" + Command},
      {"the secret's first half", std::string(Secret).substr(0, 32) + "\r\n" + Command},
      {"the secret and more", std::string(Secret) + "0\r\n" + Command},
      {"an empty line", "\r\n" + Command},
      {"an endless first line", std::string(100000, 'a')},
      // Only within the first-line deadline.
      {"the secret without its line end", Secret},
      {"nothing", ""},
  };
  {
    TServingSlot Serving(FListener, FBrowser, Access(300), WorkFolder());
    for (const auto& Case : Cases) {
      const TPeerOutcome Outcome = Talk(FListener.Port(), Case.Sent, 30000);
      EXPECT_TRUE(Outcome.Closed) << "case: " << Case.Name;
      EXPECT_EQ(Outcome.Received, "") << "case: " << Case.Name;
    }
    // The secret itself opens the door, also in one packet with a command.
    const TPeerOutcome Pipelined =
        Talk(FListener.Port(), std::string(Secret) + "\r\n" + Command, 30000, "\r\n.\r\n");
    EXPECT_EQ(Pipelined.Received, "200 Orvane slot ready\r\n200 Page ready\r\nLoaded\r\n.\r\n");
  }
  // Read once the server's thread has ended: only the last command ran.
  ASSERT_EQ(FBrowser.Navigations.size(), 1u);
  EXPECT_EQ(FBrowser.Navigations[0].Address, "http://127.0.0.1/x");
}

TEST_F(SlotServerTest, IdlePeersCannotShutTheProgramOut) {
  TServingSlot Serving(FListener, FBrowser, Access(), WorkFolder());
  // More than the slot keeps waiting for their first line: the oldest make
  // room for newer ones.
  std::vector<TSocket> Idle;
  for (int I = 0; I < 300; ++I)
    Idle.push_back(TSocket::Connect("127.0.0.1", FListener.Port(), 10000));
  TSlotTestClient Client(Endpoint());
  EXPECT_EQ(Client.Greeting().Code, 200);
  EXPECT_EQ(Client.Command("navigate \"http://127.0.0.1/busy\"").Code, 200);
  EXPECT_EQ(Client.ReadDataBlock(), "Loaded");
}

TEST_F(SlotServerTest, TheFirstLineLimitHoldsWhileACommandRuns) {
  // A page load that lasts until the test lets it end.
  std::mutex Lock;
  std::condition_variable Changed;
  bool Loading = false;
  bool Released = false;
  FBrowser.Failure = [&] {
    std::unique_lock<std::mutex> Guard(Lock);
    Loading = true;
    Changed.notify_all();
    Changed.wait(Guard, [&] { return Released; });
  };
  const auto Release = [&] {
    const std::lock_guard<std::mutex> Guard(Lock);
    Released = true;
    Changed.notify_all();
  };
  const std::string Command = "navigate \"http://127.0.0.1/slow\"\r\n";
  TServingSlot Serving(FListener, FBrowser, Access(200), WorkFolder());
  // Ends the load however the test ends, before the server is stopped.
  struct TReleaseAtEnd {
    std::function<void()> Release;
    ~TReleaseAtEnd() { Release(); }
  } ReleaseAtEnd{Release};

  TSocket Busy = TSocket::Connect("127.0.0.1", FListener.Port(), 10000);
  Busy.Send(std::string(Secret) + "\r\n" + Command, 10000);
  {
    std::unique_lock<std::mutex> Guard(Lock);
    ASSERT_TRUE(Changed.wait_for(Guard, std::chrono::seconds(30), [&] { return Loading; }));
  }
  // While the load goes on: a peer that shows the secret and sends a
  // command, and one that says nothing, which goes at its deadline.
  TSocket Later = TSocket::Connect("127.0.0.1", FListener.Port(), 10000);
  Later.Send(std::string(Secret) + "\r\n" + Command, 10000);
  const TPeerOutcome Silent = Talk(FListener.Port(), "", 30000);
  EXPECT_TRUE(Silent.Closed);
  EXPECT_EQ(Silent.Received, "");

  Release();
  EXPECT_EQ(Hear(Busy, 30000, "\r\n.\r\n").Received,
            "200 Orvane slot ready\r\n200 Page ready\r\nLoaded\r\n.\r\n");
  // Greeted once the load was over, and its command ran then.
  EXPECT_EQ(Hear(Later, 30000, "\r\n.\r\n").Received,
            "200 Orvane slot ready\r\n200 Page ready\r\nLoaded\r\n.\r\n");
}

TEST_F(SlotServerTest, EndsWhenAskedTo) {
  std::atomic<bool> Stop{false};
  TSlotServer Server(FListener, FBrowser, Access(), WorkFolder(), {}, [&Stop] { return Stop.load(); });
  TSlotEnd End = TSlotEnd::Closed;
  std::thread Serving([&] { End = Server.Run(); });
  TSlotTestClient Ping(Endpoint());
  Stop.store(true);
  Serving.join();
  EXPECT_EQ(End, TSlotEnd::Stopped);
}

}  // namespace
