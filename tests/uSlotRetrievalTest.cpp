// The slot worker in a retrieval run, with the real helper and Chromium on a
// loopback page server: pages whose addresses only their scripts write.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <set>

#include "FakeSlot.h"
#include "SlotTestSupport.h"
#include "TestUtils.h"
#include "uExtractPageText.h"
#include "uFileUtils.h"
#include "uHeadlessBrowser.h"
#include "uOSUtils.h"
#include "uProcess.h"
#include "uProxyProvider.h"
#include "uProxyProviderListRetriever.h"
#include "uSlotDriverFrontController.h"
#include "uSlotProtocol.h"

namespace {

using TList = std::vector<std::string>;

class TRunRecorder : public TObject {
 public:
  TListRetrievedEvent ListHandler() { return TListRetrievedEvent::Bind<&TRunRecorder::Retrieved>(this); }
  TLogEvent LogHandler() { return TLogEvent::Bind<&TRunRecorder::Log>(this); }
  std::set<std::string> Found;
  std::vector<std::string> LogLines() {
    std::lock_guard Lock(FLock);
    return FLogLines;
  }

 private:
  void Retrieved(const TList& List) { Found.insert(List.begin(), List.end()); }
  // On the slot worker's thread.
  void Log(const std::string& Text) {
    std::lock_guard Lock(FLock);
    FLogLines.push_back(Text);
  }
  std::mutex FLock;
  std::vector<std::string> FLogLines;
};

bool AlwaysOnline() { return true; }

// A retriever whose slot worker gets the given controller settings.
class TSlotRetriever : public TProxyProviderListRetriever {
 public:
  TSlotRetriever(TRunRecorder& Recorder, std::string SlotPath, TSlotFrontControllerSettings Settings)
      : TProxyProviderListRetriever(2, Recorder.ListHandler(), std::move(SlotPath), Recorder.LogHandler()),
        FSettings(std::move(Settings)) {}
  ~TSlotRetriever() override { Stop(); }

 protected:
  TProxyURLListRetrieverThread* CreateSlotWorker(TNotifyEvent OnTerminate) override {
    return NewThread<TSlotProxyURLListRetrieverThread>(SlotPath(), OnLog(), OnTerminate, FSettings);
  }

 private:
  const TSlotFrontControllerSettings FSettings;
};

class SlotRetrievalTest : public testing::Test {
 protected:
  SlotRetrievalTest() { FEnvironment.Set("ORVANE_SLOT_BROWSER_ARGS", LoopbackOnlyBrowserArguments()); }

  // The machine need not be online to load loopback pages.
  void Run(const TList& URLs, TSlotFrontControllerSettings Settings = {},
           std::string SlotPath = SlotExecutable()) {
    Settings.OnlineTest = AlwaysOnline;
    TSlotRetriever Retriever(FRecorder, SlotPath, Settings);
    TProxyProviders Providers;
    auto& Provider = static_cast<TProxyURLListProvider&>(*Providers.CreateProvider(ptProxyURLList));
    Provider.URLList() = URLs;
    Retriever.AddProvider(&Provider);
    ASSERT_TRUE(ProcessMessagesUntil([&] { return !Retriever.Active(); }, 300000));
  }

  TTestFolder FFolder;
  TPrivateFolders FPrivateFolders{FFolder};
  TScopedEnvironment FEnvironment;
  TRunRecorder FRecorder;
};

TEST_F(SlotRetrievalTest, AddressesWrittenByAScriptAreFoundThroughTheSlot) {
  REQUIRE_BROWSER();
  const std::string Page =
      "<html><body><table id=t></table><script>"
      "var rows = [['127.0.0', '7', 3128], ['127.0.0', '8', 8080]];"
      "for (var r of rows) document.getElementById('t').insertRow().innerHTML ="
      " '<td>' + r[0] + '.' + r[1] + '</td><td>' + r[2] + '</td>';"
      "</script></body></html>";
  TLoopbackPageServer Server({{"/table.html", {Page}}});
  Run({Server.Url("/table.html")});
  EXPECT_EQ(FRecorder.Found, (std::set<std::string>{"127.0.0.7:3128", "127.0.0.8:8080"}));
  // Once raw (nothing there), once by the browser.
  EXPECT_EQ(Server.RequestCount("/table.html"), 2);
  EXPECT_EQ(FRecorder.LogLines(), (std::vector<std::string>{"Navigate: " + Server.Url("/table.html")}));
}

TEST_F(SlotRetrievalTest, TheThirtyFirstPageIsLoadedByANewSlot) {
  REQUIRE_BROWSER();
  // Each page counts the pages its browser has shown (local storage lives as
  // long as the slot's browser profile) and writes 127.0.0.<count>.
  const std::string Page =
      "<html><body><table id=t></table><script>"
      "var n = Number(localStorage.getItem('n') || 0) + 1; localStorage.setItem('n', n);"
      "document.getElementById('t').insertRow().innerHTML = '<td>127.0.0.' + n + '</td><td>' + (1000 + n) + "
      "'</td>';"
      "</script></body></html>";
  TLoopbackPageServer::TPages Pages;
  TList URLs;
  for (int I = 0; I < 31; ++I)
    Pages["/p" + std::to_string(I)] = {Page};
  TLoopbackPageServer Server(Pages);
  for (int I = 0; I < 31; ++I)
    URLs.push_back(Server.Url("/p" + std::to_string(I)));
  Run(URLs);
  std::set<std::string> Expected;
  for (int N = 1; N <= 30; ++N)
    Expected.insert("127.0.0." + std::to_string(N) + ":" + std::to_string(1000 + N));
  // One slot for all 31 would have counted to 31.
  EXPECT_EQ(FRecorder.Found, Expected);
  EXPECT_EQ(FRecorder.LogLines().size(), 31u);
}

// The driver with the real helper: a result too large for a reply comes in a
// file that is gone afterwards, and closing leaves no slot or browser behind.
TEST_F(SlotRetrievalTest, TheDriverDrivesTheRealHelper) {
  REQUIRE_BROWSER();
  std::string Rows;
  for (int I = 1; I <= 250; ++I)
    Rows += "<tr><td>127.0.2." + std::to_string(I) + "</td><td>" + std::to_string(4000 + I) + "</td></tr>";
  // A page whose visible text is the file marker and the path of a file of
  // the user's: it must come back as text, and the file must stay.
  const std::string Canary = FFolder.Path() + "/canary.txt";
  SaveStringToFile(Canary, "keep me");
  TLoopbackPageServer Server(
      TLoopbackPageServer::TPages{{"/big", {"<html><body><table>" + Rows + "</table></body></html>"}},
                                  {"/marker", {"<html><body>{FILE_RESPONSE}" + Canary + "</body></html>"}}});
  {
    TOrvaneSlotDriver Driver(SlotExecutable(), {});
    Driver.Open();
    Driver.Navigate(Server.Url("/marker"), "");
    EXPECT_EQ(Driver.GetFunctionResult("getText", PageTextScript), "{FILE_RESPONSE}" + Canary);
    EXPECT_TRUE(IsExistingFile(Canary));
    Driver.Navigate(Server.Url("/big"), "");
    std::vector<std::string> Found;
    const std::string Text = Driver.GetFunctionResult("getText", PageTextScript);
    EXPECT_GT(Text.size(), 4096u);  // beyond what the helper sends inline
    ExtractProxies(Text, &Found);
    EXPECT_EQ(Found.size(), 250u);
    EXPECT_THROW(Driver.Navigate("file:///etc/passwd", ""), ESlotReplyError);
    Driver.Close();
    EXPECT_FALSE(Driver.Connected());
  }
  EXPECT_TRUE(ListDescendantProcesses(GetCurrentProcessId()).empty());
  // No result file is left in the private temporary folder's tree.
  for (const auto& Entry : std::filesystem::recursive_directory_iterator(FFolder.Path() + "/tmp"))
    EXPECT_FALSE(Entry.is_regular_file() && Entry.path().extension() == ".result") << Entry.path();
}

TEST_F(SlotRetrievalTest, IdlePeersDoNotShutTheDriverOutOfTheRealHelper) {
  REQUIRE_BROWSER();
  TLoopbackPageServer Server(
      TLoopbackPageServer::TPages{{"/list", {"<html><body>127.0.3.1 8080</body></html>"}}});
  TOrvaneSlotDriver Driver(SlotExecutable(), {});
  Driver.Open();
  // Connections that never say a word, more than the helper ever greets.
  std::vector<TSocket> Idle;
  for (int I = 0; I < 100; ++I)
    Idle.push_back(TSocket::Connect("127.0.0.1", static_cast<uint16_t>(Driver.Port()), 10000));
  Driver.Navigate(Server.Url("/list"), "");
  EXPECT_EQ(Driver.GetFunctionResult("getText", PageTextScript), "127.0.3.1 8080");
  EXPECT_TRUE(Driver.Connected());
  Driver.Close();
}

TEST_F(SlotRetrievalTest, ASlotCommandThatFailsEndsTheWorkerAndItsQueue) {
  TFakeSlot Slot;
  Slot.SetAnswer("navigate", FormatSlotReply(500, "Cannot load the page"));
  TLoopbackPageServer Server({{"/a", {"nothing"}}, {"/b", {"nothing"}}, {"/c", {"nothing"}}});
  TSlotFrontControllerSettings Settings;
  Settings.Driver = Slot.Settings();
  Run({Server.Url("/a"), Server.Url("/b"), Server.Url("/c")}, Settings, "orvane_slot");
  // The first page for the slot ended the worker; the others were dropped.
  EXPECT_EQ(FRecorder.LogLines().size(), 1u);
  EXPECT_TRUE(FRecorder.Found.empty());
}

TEST_F(SlotRetrievalTest, TheSlotsTextIsScannedAsARawPageIs) {
  TFakeSlot Slot;
  // UTF-8 around the pairs; a no-break space does not separate an address
  // from its port, as in a raw page.
  Slot.SetAnswer("get_function_result",
                 FormatSlotReply(200, "OK") + FormatDataBlock(HexEncode("\xE2\x82\xAC"
                                                                        "127.0.0.11\t82"
                                                                        "\xE2\x82\xAC "
                                                                        "127.0.0.9\xC2\xA0"
                                                                        "8080 127.0.0.10:81")));
  TLoopbackPageServer Server(TLoopbackPageServer::TPages{{"/a", {"nothing"}}});
  TSlotFrontControllerSettings Settings;
  Settings.Driver = Slot.Settings();
  Run({Server.Url("/a")}, Settings, "orvane_slot");
  EXPECT_EQ(FRecorder.Found, (std::set<std::string>{"127.0.0.10:81", "127.0.0.11:82"}));
  EXPECT_EQ(Slot.Lines().at(1), "navigate \"" + Server.Url("/a") + "\" \"https://www.wikipedia.org/\"");
}

}  // namespace
