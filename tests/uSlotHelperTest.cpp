// The real slot helper with headless Chromium, started as the program starts
// it and commanded over its wire protocol, on pages of a loopback server.

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <filesystem>
#include <sstream>

#include "SlotTestSupport.h"
#include "uExtractPageText.h"
#include "uFileUtils.h"
#include "uHeadlessBrowser.h"
#include "uOSUtils.h"
#include "uSlotHandshake.h"
#include "uSlotProtocol.h"

namespace {

const char* const TablePage =
    "<html><body><table><tr><td>127.0.0.3</td><td>3128</td></tr></table></body></html>";

// Each test gets its own TTestFolder; FPrivateFolders is declared after FFolder, so it is built
// from an already constructed folder.
class SlotHelperTest : public testing::Test {
 protected:
  // What is left in the temporary folder the helper was given.
  std::vector<std::string> LeftInTemporaryFolder() const {
    // Only the direct entries of the "tmp" subfolder are listed, not its subfolders;
    // directory_iterator throws if that folder does not exist.
    std::vector<std::string> Names;
    for (const auto& Entry : std::filesystem::directory_iterator(FFolder.Path() + "/tmp"))
      Names.push_back(Entry.path().filename().string());
    return Names;
  }

  // A reply other than 200 is a non-fatal failure, so the text is still returned and the caller's
  // comparison also runs.
  std::string PageText(const TSlotEndpoint& Port) {
    const TFunctionResult Result = CallSlotFunction(Port, FFolder, "getText", PageTextScript);
    EXPECT_EQ(Result.Reply.Code, 200) << Result.Reply.Text;
    return Result.Text;
  }

  TTestFolder FFolder;
  TPrivateFolders FPrivateFolders{FFolder};
};

// Each case starts a fresh slot whose browser cannot run, and checks the same four things: the
// reply starts with "ERROR " (rfind at position 0 tests the prefix), it names the cause, the
// helper exits with code 1, and the temporary folder is left empty.
TEST_F(SlotHelperTest, BrowserThatCannotStartIsReportedInTheReplyFile) {
  // The script prints a loader error to stderr and exits with 127; the chmod below makes it
  // executable, so the start gets as far as running it and the reply can carry its message.
  const std::string Script = FFolder.Write(
      "broken-browser", "#!/bin/sh\necho 'error while loading shared libraries: libnss3.so' >&2\nexit 127\n");
  chmod(Script.c_str(), 0755);
  // This file gets no chmod, and the case below expects "Permission denied" for it.
  const std::string NotExecutable = FFolder.Write("not-executable", "#!/bin/sh\n");
  const struct {
    std::string Browser;
    const char* Reason;
  } Cases[] = {
      {FFolder.Path() + "/missing-browser", "No such file or directory"},
      {NotExecutable, "Permission denied"},
      {"/bin/false", "did not start: The browser has ended"},
      // The browser's last words are passed on.
      {Script, "libnss3.so"},
  };
  for (const auto& Case : Cases) {
    TSlotProcess Slot({"ORVANE_SLOT_BROWSER=" + Case.Browser});
    EXPECT_EQ(Slot.Reply().rfind("ERROR ", 0), 0u) << Slot.Reply();
    EXPECT_NE(Slot.Reply().find(Case.Reason), std::string::npos)
        << "browser: " << Case.Browser << ", reply " << Slot.Reply();
    EXPECT_TRUE(Slot.Process().WaitForExit(30000));
    EXPECT_EQ(Slot.Process().ExitCode(), 1);
    // Checked on every pass, so anything one failed start leaves behind also fails the cases after
    // it.
    EXPECT_TRUE(LeftInTemporaryFolder().empty());
  }
}

TEST_F(SlotHelperTest, LoadsPagesAndCallsFunctionsInThem) {
  REQUIRE_BROWSER();
  TLoopbackPageServer Pages(TLoopbackPageServer::TPages{{"/table.html", {TablePage}}});
  TSlotProcess Slot;
  const TSlotEndpoint Port = Slot.Endpoint();

  // The ping connection stays open, without commands, all along.
  TSlotTestClient Ping(Port);
  EXPECT_EQ(Ping.Greeting().Code, 200);

  std::string Outcome;
  // The third argument receives the load outcome and the fourth is sent as the referrer.
  const TSlotReply Reply = NavigateSlot(Port, Pages.Url("/table.html"), &Outcome, Pages.Url("/home"));
  EXPECT_EQ(Reply.Code, 200) << Reply.Text;
  EXPECT_EQ(Outcome, "Loaded");
  // The second address goes along as the referrer; it is not loaded.
  EXPECT_EQ(Pages.LastReferrer("/table.html"), Pages.Url("/home"));
  EXPECT_EQ(Pages.RequestCount("/home"), 0);
  EXPECT_EQ(PageText(Port), "127.0.0.3 3128");

  // A function call with arguments is made as it stands; UTF-8 comes back
  // intact.
  const TFunctionResult Call =
      CallSlotFunction(Port, FFolder, "label(\"\u041f\u0440\u043e\u043a\u0441\u0438\", 2)",
                       "function label(a, b) { return a + ' ' + b; }");
  // A short result comes back in the reply itself, so no result file is named; compare
  // LargeResultsComeThroughAFile.
  EXPECT_EQ(Call.Text, "\u041f\u0440\u043e\u043a\u0441\u0438 2");
  EXPECT_TRUE(Call.ResultFile.empty());

  // A script that raises fails its command; the slot goes on.
  const TFunctionResult Broken = CallSlotFunction(Port, FFolder, "missingFunction", "var a = 1;");
  // 451 marks a script failure, and its text names the function that could not be called.
  EXPECT_EQ(Broken.Reply.Code, 451);
  EXPECT_NE(Broken.Reply.Text.find("missingFunction"), std::string::npos) << Broken.Reply.Text;
  EXPECT_EQ(PageText(Port), "127.0.0.3 3128");
  // The ping connection is still open after the failed command.
  EXPECT_FALSE(Ping.ClosedByPeer(200));
}

TEST_F(SlotHelperTest, TheReplyFileAndItsFolderAreTheUsersAlone) {
  REQUIRE_BROWSER();
  // A folder an earlier version left open to everyone is narrowed.
  std::filesystem::create_directories(GetSlotsFolder());
  // The slots folder is created beforehand with mode 0755 so the test can see the slot narrow it.
  chmod(GetSlotsFolder().c_str(), 0755);
  TSlotProcess Slot;
  EXPECT_EQ(Slot.ReplyFileMode(), 0600u);
  struct stat Info {};
  ASSERT_EQ(stat(GetSlotsFolder().c_str(), &Info), 0);
  // Masking with 0777 drops the file type bits and keeps only the permission bits.
  EXPECT_EQ(Info.st_mode & 0777, 0700u);
  // 256 bits in hexadecimal, new for every start.
  const std::string Secret = Slot.Endpoint().Secret;
  // 64 hexadecimal digits at 4 bits each make the 256 bits.
  EXPECT_EQ(Secret.size(), 64u);
  EXPECT_EQ(Secret.find_first_not_of("0123456789abcdef"), std::string::npos) << Secret;
  TSlotProcess Other;
  EXPECT_NE(Other.Endpoint().Secret, Secret);
}

TEST_F(SlotHelperTest, ScriptsComeOnlyFromTheProgramsFolderAndAreNeverQuoted) {
  REQUIRE_BROWSER();
  TLoopbackPageServer Pages(TLoopbackPageServer::TPages{{"/table.html", {TablePage}}});
  TSlotProcess Slot;
  ASSERT_EQ(NavigateSlot(Slot.Endpoint(), Pages.Url("/table.html")).Code, 200);

  const std::string Outside = FFolder.Write("page.inj", "function getText() { return 'outside'; }");
  {
    TSlotTestClient Client(Slot.Endpoint());
    // The raw command is sent by hand with a path outside the temporary folder; it is refused with
    // 550 before the file is read.
    const TSlotReply Reply = Client.Command("get_function_result \"getText\" " + QuoteSlotArgument(Outside));
    EXPECT_EQ(Reply.Code, 550);
    EXPECT_EQ(Reply.Text, "Files are taken only from the program's temporary folder");
  }
  // A file of the folder that is no script: where it failed, not what it says.
  const TFunctionResult NoScript = CallSlotFunction(Slot.Endpoint(), FFolder, "getText", "password hunter2");
  EXPECT_EQ(NoScript.Reply.Code, 451) << NoScript.Text;
  // The reply names only where parsing failed, and none of the file's contents appear in it.
  EXPECT_EQ(NoScript.Reply.Text, "Script error in the script file: SyntaxError at line 1");
  EXPECT_EQ(PageText(Slot.Endpoint()), "127.0.0.3 3128");
}

TEST_F(SlotHelperTest, AnotherLocalUserCanNeitherCommandTheSlotNorReadItsFiles) {
  REQUIRE_BROWSER();
  // Running a probe as another user needs root.
  REQUIRE_ROOT();
  TLoopbackPageServer Pages(TLoopbackPageServer::TPages{{"/table.html", {TablePage}}});
  // Everything above the helper's own folders is open here, so that only
  // the helper's modes keep the other user out.
  chmod(FFolder.Path().c_str(), 0755);
  chmod((FFolder.Path() + "/data").c_str(), 0755);
  TSlotProcess Slot;
  const TSlotEndpoint Endpoint = Slot.Endpoint();
  // The reply file is named after this test process, which started the slot.
  const std::string ReplyFile = GetReplyFileName(GetCurrentProcessId());
  const std::string Lines[] = {
      "navigate " + QuoteSlotArgument(Pages.Url("/table.html")),
      "close",
      // What another user could guess of a secret.
      std::string(64, '0'),
  };
  for (const std::string& Line : Lines) {
    // Each probe gets the port, one line to send, and the two paths to try to read; the report it
    // writes lists the permission errors and the bytes it received.
    const std::string Report = RunAsAnotherUser(
        {std::to_string(Endpoint.Port), Line, GetSlotsFolder(), ReplyFile}, FFolder.Path() + "/probe.txt");
    EXPECT_NE(Report.find(GetSlotsFolder() + ": Permission denied"), std::string::npos) << Report;
    EXPECT_NE(Report.find(ReplyFile + ": Permission denied"), std::string::npos) << Report;
    // Not a byte, not even the greeting; the helper hangs up.
    EXPECT_NE(Report.find("received: 0\r\nclosed"), std::string::npos) << "line: " << Line << "\n" << Report;
  }
  // No probe made the slot load anything, and the slot is still running afterwards.
  EXPECT_EQ(Pages.RequestCount("/table.html"), 0);
  EXPECT_TRUE(Slot.Process().Running());
  // The program that started it still commands it.
  EXPECT_EQ(NavigateSlot(Endpoint, Pages.Url("/table.html")).Code, 200);
  // The owner's own navigate reaches the server exactly once.
  EXPECT_EQ(Pages.RequestCount("/table.html"), 1);
}

TEST_F(SlotHelperTest, OnlyHttpAndHttpsAddressesAreLoaded) {
  REQUIRE_BROWSER();
  TLoopbackPageServer Pages(TLoopbackPageServer::TPages{{"/table.html", {TablePage}}});
  const std::string Local = FFolder.Write("local.html", "<html><body>127.0.0.9 8080</body></html>");
  TSlotProcess Slot;
  ASSERT_EQ(NavigateSlot(Slot.Endpoint(), Pages.Url("/table.html")).Code, 200);
  // The first element is already a std::string and the others are wrapped, so the braced list
  // deduces as std::initializer_list<std::string>.
  for (const std::string& Address :
       {"file://" + Local, std::string("javascript:document.write('1.2.3.4 80')"),
        std::string("data:text/html,1.2.3.4 80"), std::string("about:blank")}) {
    // Non-http schemes are refused with 501 before anything is loaded.
    EXPECT_EQ(NavigateSlot(Slot.Endpoint(), Address).Code, 501) << Address;
    // Nothing was loaded: the page is still the last one.
    EXPECT_EQ(PageText(Slot.Endpoint()), "127.0.0.3 3128") << Address;
  }
}

TEST_F(SlotHelperTest, FailedAndSlowLoadsLeaveNoStalePage) {
  REQUIRE_BROWSER();
  const std::string Stalled = "<html><body><p>early 127.0.0.4 8080</p><p>late</p></body></html>";
  TLoopbackPageServer Pages(TLoopbackPageServer::TPages{
      {"/table.html", {TablePage}},
      // Never answers at all.
      {"/silent.html", {"<html><body>never</body></html>", "text/html", 0}},
      // Sends its first paragraph, then stalls.
      {"/stalled.html", {Stalled, "text/html", static_cast<long>(Stalled.find("<p>late"))}},
      {"/busy.html", {"<html><body><p>127.0.0.5 8080</p><script>while (true) {}</script></body></html>"}},
  });
  // The listening socket closes when the block ends, which leaves a loopback port with nothing
  // behind it for the refused-connection case.
  std::string ClosedPort;
  {
    TListeningSocket Closed(lsLoopback);
    ClosedPort = std::to_string(Closed.Port());
  }
  // With the timeout set to 3000, a stalled load reports "Timed out after 3 seconds".
  TSlotProcess Slot({"ORVANE_SLOT_NAVIGATE_TIMEOUT_MS=3000"});
  const TSlotEndpoint Port = Slot.Endpoint();
  const struct {
    std::string Address;
    const char* Outcome;
    const char* Text;
  } Cases[] = {
      {"http://127.0.0.1:" + ClosedPort + "/", "Failed: net::ERR_CONNECTION_REFUSED", ""},
      {Pages.Url("/silent.html"), "Timed out after 3 seconds", ""},
      // What came before the stall can be read.
      {Pages.Url("/stalled.html"), "Timed out after 3 seconds", "early 127.0.0.4 8080"},
      // A script that never returns costs the page, not the slot.
      {Pages.Url("/busy.html"), "Failed: the page's scripts do not stop", ""},
  };
  for (const auto& Case : Cases) {
    // Each case starts from the table page, so an empty text shows the old page was dropped rather
    // than kept.
    ASSERT_EQ(NavigateSlot(Port, Pages.Url("/table.html")).Code, 200);
    std::string Outcome;
    // The navigate command answers 200 even when the load fails; the failure is carried in
    // Outcome.
    EXPECT_EQ(NavigateSlot(Port, Case.Address, &Outcome).Code, 200) << Case.Address;
    EXPECT_EQ(Outcome, Case.Outcome) << Case.Address;
    EXPECT_EQ(PageText(Port), Case.Text) << Case.Address;
  }
}

TEST_F(SlotHelperTest, LargeResultsComeThroughAFile) {
  REQUIRE_BROWSER();
  std::string Text;
  for (int I = 0; I < 1000; ++I)
    Text += "\u0421\u0442\u0440\u043e\u043a\u0430 127.0.0." + std::to_string(I % 250) + " 8080; ";
  Text.pop_back();
  TLoopbackPageServer Pages(
      TLoopbackPageServer::TPages{{"/long.html", {"<html><body><p>" + Text + "</p></body></html>"}}});
  TSlotProcess Slot;
  ASSERT_EQ(NavigateSlot(Slot.Endpoint(), Pages.Url("/long.html")).Code, 200);
  const TFunctionResult Result = CallSlotFunction(Slot.Endpoint(), FFolder, "getText", PageTextScript);
  ASSERT_EQ(Result.Reply.Code, 200);
  // The text is long enough that it comes back through a result file instead of the reply.
  EXPECT_FALSE(Result.ResultFile.empty());
  // Beside the script it was given, in the folder of the program that sent it.
  EXPECT_EQ(Result.ResultFile.rfind(FFolder.Path() + "/", 0), 0u) << Result.ResultFile;
  EXPECT_TRUE(Result.ResultFile.ends_with(".inj.result")) << Result.ResultFile;
  EXPECT_EQ(Result.Text, Text);
}

TEST_F(SlotHelperTest, OptionsWithALogFileMakeTheSlotLogItsCommands) {
  REQUIRE_BROWSER();
  TLoopbackPageServer Pages(TLoopbackPageServer::TPages{{"/table.html", {TablePage}}});
  TSlotProcess Slot;
  // Logs are kept in the slots folder.
  const std::string LogFile = GetSlotsFolder() + "commands.log";
  // The options file exactly as the driver writes it.
  const std::string Options =
      FFolder.Write("files/tmp0000001.cfg", "<slot_options log_file_name=\"" + LogFile + "\"/>\r\n");
  {
    TSlotTestClient Client(Slot.Endpoint());
    EXPECT_EQ(Client.Command("set_options " + QuoteSlotArgument(Options)).Code, 200);
    // set_options is followed by a data block, which is read here so the connection is left in
    // step with the protocol.
    Client.ReadDataBlock();
  }
  ASSERT_EQ(NavigateSlot(Slot.Endpoint(), Pages.Url("/table.html")).Code, 200);
  EXPECT_EQ(NavigateSlot(Slot.Endpoint(), "file:///etc/hostname").Code, 501);
  const std::string Log = LoadStringFromFile(LogFile);
  // Each logged command appears as the quoted command, then " -> ", then the reply code and its
  // text.
  EXPECT_NE(Log.find("set_options " + QuoteSlotArgument(Options) + " -> 200"), std::string::npos) << Log;
  EXPECT_NE(Log.find("navigate " + QuoteSlotArgument(Pages.Url("/table.html")) + " -> 200 Page ready"),
            std::string::npos)
      << Log;
  // A refused command is logged too, with its 501.
  EXPECT_NE(Log.find("navigate \"file:///etc/hostname\" -> 501"), std::string::npos) << Log;
}

TEST_F(SlotHelperTest, CloseEndsTheSlotAndItsBrowser) {
  REQUIRE_BROWSER();
  TLoopbackPageServer Pages(TLoopbackPageServer::TPages{{"/table.html", {TablePage}}});
  TSlotProcess Slot;
  ASSERT_EQ(NavigateSlot(Slot.Endpoint(), Pages.Url("/table.html")).Code, 200);
  // Every descendant is listed while the slot is still running, and the slot itself is added, so
  // afterwards none of them can go unnoticed.
  std::vector<int> Processes = ListDescendantProcesses(Slot.Process().Pid());
  ASSERT_FALSE(Processes.empty());
  Processes.push_back(Slot.Process().Pid());
  // Opened before close so the test can watch the helper hang up on a connection that sent
  // nothing.
  TSlotTestClient Ping(Slot.Endpoint());
  {
    // The client sits in its own block so its connection is closed before the waits below.
    TSlotTestClient Client(Slot.Endpoint());
    EXPECT_EQ(Client.Command("close").Code, 200);
  }
  EXPECT_TRUE(Ping.ClosedByPeer(30000));
  ASSERT_TRUE(Slot.Process().WaitForExit(30000));
  EXPECT_EQ(Slot.Process().ExitCode(), 0);
  // WaitUntilEnded returns the processes that are still alive, so an empty vector means all of
  // them ended.
  EXPECT_EQ(WaitUntilEnded(Processes, 30000), std::vector<int>());
  // The browser profile and result files went with it.
  EXPECT_EQ(LeftInTemporaryFolder(), std::vector<std::string>());
}

TEST_F(SlotHelperTest, KillingTheParentEndsTheSlotAndItsBrowser) {
  REQUIRE_BROWSER();
  TLoopbackPageServer Pages(TLoopbackPageServer::TPages{{"/table.html", {TablePage}}});
  TPipe Output = MakePipe();
  TSpawnOptions Options;
  // The stub is given the slot executable to start and the browser arguments through its
  // environment.
  Options.Arguments = {SlotExecutable()};
  Options.Environment = {"ORVANE_SLOT_BROWSER_ARGS=" + LoopbackOnlyBrowserArguments()};
  // The stub's standard output goes to the pipe, where it prints the slot's details on one line.
  Options.Descriptors = {{1, Output.WriteEnd.Get()}};
  TChildProcess Parent(SlotParentStub(), Options);
  // The test's copy of the write end is closed so a read returns end of file once the stub's side
  // closes too.
  Output.WriteEnd.Close();

  // "<slot pid> <port> <secret>"
  std::string Line;
  const uint32_t Start = GetTickCount();
  // Reads until a full line arrives or 120000 ticks pass; each wait polls for 100 and tries again.
  while (Line.find('\n') == std::string::npos && GetTickCount() - Start < 120000) {
    if (WaitForReadable({Output.ReadEnd.Get()}, 100).empty())
      continue;
    char Buffer[256];
    const ssize_t Count = ReadSome(Output.ReadEnd.Get(), Buffer, sizeof Buffer);
    // Zero means end of file and a negative count means an error; either way the loop stops, and
    // the parsing below then fails on an incomplete line.
    if (Count <= 0)
      break;
    Line.append(Buffer, static_cast<size_t>(Count));
  }
  std::istringstream Fields(Line);
  int SlotPid = 0;
  TSlotEndpoint Helper;
  ASSERT_TRUE(Fields >> SlotPid >> Helper.Port >> Helper.Secret) << Line;
  ASSERT_EQ(NavigateSlot(Helper, Pages.Url("/table.html")).Code, 200);

  std::vector<int> Processes = ListDescendantProcesses(SlotPid);
  ASSERT_FALSE(Processes.empty());
  Processes.push_back(SlotPid);
  // Only the parent stub is killed; the slot and its browser are expected to end on their own.
  Parent.Kill();
  ASSERT_TRUE(Parent.WaitForExit(10000));
  EXPECT_EQ(WaitUntilEnded(Processes, 30000), std::vector<int>());
  EXPECT_EQ(LeftInTemporaryFolder(), std::vector<std::string>());
}

}  // namespace
