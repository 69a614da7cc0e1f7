// The slot's protocol server over a scripted browser: the commands and their
// replies, options and command log, and the serving loop on loopback.

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <functional>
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

class SlotServerTest : public testing::Test {
 protected:
  SlotServerTest() { std::filesystem::create_directories(FFolder.Path() + "/work"); }

  std::string WorkFolder() const { return FFolder.Path() + "/work"; }

  TTestFolder FFolder;
  TPrivateFolders FPrivateFolders{FFolder};
  TListeningSocket FListener{lsLoopback};
  TScriptedBrowser FBrowser;
  TSlotServer FServer{FListener, FBrowser, WorkFolder(), {}, nullptr};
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
  const std::string Script = FFolder.Write("page.inj", "function getText() { return 'x'; }");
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
  const std::string Script = FFolder.Write("page.inj", "1");
  const struct {
    std::string Line;
    std::function<void()> Failure;
    std::string Reply;
  } Cases[] = {
      {"bogus", nullptr, "500 Syntax error, command unrecognized\r\n"},
      {"navigate \"http://a/", nullptr, "500 Syntax error: A quoted argument is not closed\r\n"},
      {"get_function_result \"getText\"", nullptr, "501 Syntax error in parameters or arguments\r\n"},
      {"get_function_result \"getText\" \"" + FFolder.Path() + "/missing.inj\"", nullptr,
       "550 Cannot read the file " + FFolder.Path() + "/missing.inj\r\n"},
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
  const std::string LogFile = FFolder.Path() + "/slot.log";
  const std::string Options = FFolder.Write(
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
                  QuoteSlotArgument(FFolder.Write("b.cfg", "<slot_options log_file_name=\"\"/>\r\n")));
  EXPECT_TRUE(FServer.Settings().CompletelyDownload);
  FServer.Execute("navigate \"http://127.0.0.1/unlogged\"");
  EXPECT_EQ(LoadStringFromFile(LogFile).find("unlogged"), std::string::npos);

  // A relative name lives in the slots folder.
  FServer.Execute("set_options " +
                  QuoteSlotArgument(FFolder.Write("c.cfg", "<slot_options log_file_name=\"rel.log\"/>")));
  EXPECT_EQ(FServer.Settings().LogFileName, GetSlotsFolder() + "rel.log");
}

TEST_F(SlotServerTest, BadOptionsChangeNothing) {
  const std::string Good = FFolder.Write("good.cfg", "<slot_options completely_download=\"false\"/>");
  ASSERT_EQ(FServer.Execute("set_options " + QuoteSlotArgument(Good)).substr(0, 4), "200 ");
  const struct {
    std::string File;
    const char* Code;
  } Cases[] = {
      {FFolder.Write("bad.cfg", "<options/>"), "501 "},
      {FFolder.Path() + "/missing.cfg", "550 "},
      // A log that cannot be written is refused at once, not on every command.
      {FFolder.Write("log.cfg", "<slot_options log_file_name=\"/nonexistent-folder/slot.log\"/>"), "550 "},
  };
  for (const auto& Case : Cases) {
    EXPECT_EQ(FServer.Execute("set_options " + QuoteSlotArgument(Case.File)).substr(0, 4), Case.Code)
        << "file: " << Case.File;
    EXPECT_FALSE(FServer.Settings().CompletelyDownload);
    EXPECT_EQ(FServer.Settings().LogFileName, "");
  }
}

// The serving loop on a thread of its own, reached over loopback.
TEST_F(SlotServerTest, ServesEveryConnectionAndEndsOnClose) {
  std::atomic<bool> Stop{false};
  TSlotServer Server(FListener, FBrowser, WorkFolder(), {}, [&Stop] { return Stop.load(); });
  TSlotEnd End = TSlotEnd::Stopped;
  std::thread Serving([&] { End = Server.Run(); });

  // A connection without commands stays open beside the others, as the
  // system's ping connection does.
  TSlotTestClient Ping(FListener.Port());
  EXPECT_EQ(Ping.Greeting().Code, 200);
  EXPECT_EQ(Ping.Greeting().Text, "Orvane slot ready");

  std::string Outcome;
  EXPECT_EQ(NavigateSlot(FListener.Port(), "http://127.0.0.1/one", &Outcome).Code, 200);
  EXPECT_EQ(Outcome, "Loaded");
  {
    // Two commands on one connection, the second sent in two pieces.
    TSlotTestClient Client(FListener.Port());
    EXPECT_EQ(Client.Command("navigate \"http://127.0.0.1/two\"").Code, 200);
    EXPECT_EQ(Client.ReadDataBlock(), "Loaded");
    Client.SendRaw("navigate \"http://127.0.0.1/th");
    SleepMs(100);
    EXPECT_EQ(Client.Command("ree\"").Code, 200);
    EXPECT_EQ(Client.ReadDataBlock(), "Loaded");
  }
  {
    TSlotTestClient Client(FListener.Port());
    const TSlotReply Reply = Client.Command(std::string(70000, 'x'));
    EXPECT_EQ(Reply.Code, 500);
    EXPECT_EQ(Reply.Text, "Line too long");
    EXPECT_TRUE(Client.ClosedByPeer(10000));
  }
  {
    TSlotTestClient Client(FListener.Port());
    EXPECT_EQ(Client.Command("close").Code, 200);
    EXPECT_TRUE(Client.ClosedByPeer(10000));
  }
  Serving.join();
  EXPECT_EQ(End, TSlotEnd::Closed);
  ASSERT_EQ(FBrowser.Navigations.size(), 3u);
  EXPECT_EQ(FBrowser.Navigations[1].Address, "http://127.0.0.1/two");
  EXPECT_EQ(FBrowser.Navigations[2].Address, "http://127.0.0.1/three");
}

TEST_F(SlotServerTest, EndsWhenAskedTo) {
  std::atomic<bool> Stop{false};
  TSlotServer Server(FListener, FBrowser, WorkFolder(), {}, [&Stop] { return Stop.load(); });
  TSlotEnd End = TSlotEnd::Closed;
  std::thread Serving([&] { End = Server.Run(); });
  TSlotTestClient Ping(FListener.Port());
  Stop.store(true);
  Serving.join();
  EXPECT_EQ(End, TSlotEnd::Stopped);
}

}  // namespace
