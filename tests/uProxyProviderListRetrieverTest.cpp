// The retrieval director: typed lists at once, pages downloaded from a
// loopback site and scanned, pages without addresses handed to the slot
// worker (a scripted one here; the real one loads pages in the browser).

#include "uProxyProviderListRetriever.h"

#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <memory>

#include "LoopbackServers.h"
#include "TestUtils.h"
#include "uProxyProvider.h"

namespace {

using TList = std::vector<std::string>;

class TListRecorder : public TObject {
 public:
  TListRetrievedEvent Handler() { return TListRetrievedEvent::Bind<&TListRecorder::Retrieved>(this); }
  std::vector<TList> Lists;

 private:
  void Retrieved(const TList& List) { Lists.push_back(List); }
};

// Collects what the retriever reports as errors.
class TErrorRecorder : public TObject {
 public:
  TLogEvent Handler() { return TLogEvent::Bind<&TErrorRecorder::Add>(this); }
  TList Lines;

 private:
  void Add(const std::string& Line) { Lines.push_back(Line); }
};

// Pages by path; every other path answers 404.
TLoopbackSite::THandler Pages(std::map<std::string, std::string> Bodies) {
  return [Bodies = std::move(Bodies)](const THTTPRequest& Request) {
    const auto Found = Bodies.find(Request.Document);
    return Found == Bodies.end() ? MakeReply("404 Not Found", "") : MakeReply("200 OK", Found->second);
  };
}

// Stands in for the browser: a page's "visible text" is looked up by URL.
class TScriptedSlotWorker : public TProxyURLListRetrieverThread {
 public:
  TScriptedSlotWorker(TNotifyEvent OnTerminate, const std::map<std::string, std::string>& Texts,
                      std::atomic<int>& Loads)
      : TProxyURLListRetrieverThread(OnTerminate), FTexts(Texts), FLoads(Loads) {}
  bool IsSlotWorker() const override { return true; }

 protected:
  void DoWork() override {
    if (FURL.empty())
      return;
    ++FLoads;
    const auto Found = FTexts.find(FURL);
    if (Found == FTexts.end())
      throw Exception("slot command failed");
    ExtractProxies(Found->second, &FFoundProxies);
  }

 private:
  const std::map<std::string, std::string>& FTexts;
  std::atomic<int>& FLoads;
};

class TScriptedRetriever : public TProxyProviderListRetriever {
 public:
  TScriptedRetriever(int ThreadCount, TListRetrievedEvent OnListRetrieved,
                     std::map<std::string, std::string> Texts)
      : TProxyProviderListRetriever(ThreadCount, OnListRetrieved, "/slot", TLogEvent()),
        FTexts(std::move(Texts)) {}
  ~TScriptedRetriever() override { Stop(); }

  std::atomic<int> SlotLoads = 0;
  int SlotWorkers = 0;
  int Workers() const { return LiveThreadCount(); }

 protected:
  TProxyURLListRetrieverThread* CreateSlotWorker(TNotifyEvent OnTerminate) override {
    ++SlotWorkers;
    return NewThread<TScriptedSlotWorker>(OnTerminate, FTexts, SlotLoads);
  }

 private:
  const std::map<std::string, std::string> FTexts;
};

TProxyURLListProvider& AddURLs(TProxyProviders& Providers, const TList& URLs) {
  auto& Provider = static_cast<TProxyURLListProvider&>(*Providers.CreateProvider(ptProxyURLList));
  Provider.URLList() = URLs;
  return Provider;
}

bool WaitIdle(TProxyProviderListRetriever& Retriever) {
  return ProcessMessagesUntil([&] { return !Retriever.Active(); }, 30000);
}

TEST(ProviderListRetriever, TypedListsAreDeliveredAtOnceAsTyped) {
  TListRecorder Recorder;
  TProxyProviderListRetriever Retriever(2, Recorder.Handler(), "", TLogEvent());
  TProxyProviders Providers;
  auto& Typed = static_cast<TProxyListProvider&>(*Providers.CreateProvider(ptProxyList));
  Typed.ProxyList() = {" 1.2.3.4:80 ", "1.2.3.4:80", "garbage"};
  auto& Empty = *Providers.CreateProvider(ptProxyList);

  Retriever.AddProvider(&Typed);
  Retriever.AddProvider(&Empty);
  ASSERT_EQ(Recorder.Lists.size(), 2u);
  EXPECT_EQ(Recorder.Lists[0], (TList{" 1.2.3.4:80 ", "1.2.3.4:80", "garbage"}));
  EXPECT_EQ(Recorder.Lists[1], TList{});
  EXPECT_FALSE(Retriever.Active());
}

TEST(ProviderListRetriever, AssertionsAndUnknownKinds) {
  TListRecorder Recorder;
  try {
    TProxyProviderListRetriever Missing(1, TListRetrievedEvent(), "", TLogEvent());
    FAIL() << "no exception";
  } catch (const EAssertionFailed& E) {
    EXPECT_EQ(E.Message(), "Assertion failure (Sources/uProxyProviderListRetriever, line 108)");
  }
  TProxyProviderListRetriever Retriever(1, Recorder.Handler(), "", TLogEvent());
  try {
    Retriever.AddProvider(nullptr);
    FAIL() << "no exception";
  } catch (const EAssertionFailed& E) {
    EXPECT_EQ(E.Message(), "Assertion failure (Sources/uProxyProviderListRetriever, line 185)");
  }
}

TEST(ProviderListRetriever, PagesAreScannedNewestFirstAndHandedOverSorted) {
  TLoopbackSite Site(Pages({{"/a", "<td>10.0.0.2:80</td> 10.0.0.1:8080 10.0.0.2:80"},
                            {"/b", "9.9.9.9:1"},
                            {"/c", "8.8.8.8 53"},
                            {"/empty", "no addresses here"}}));
  TListRecorder Recorder;
  // One download worker takes the pages one by one, so the order shows.
  TProxyProviderListRetriever Retriever(1, Recorder.Handler(), "", TLogEvent());
  TProxyProviders Providers;
  Retriever.AddProvider(&AddURLs(Providers, {Site.URL("/a"), Site.URL("/b")}));
  Retriever.AddProvider(&AddURLs(Providers, {Site.URL("/missing"), Site.URL("/empty"), Site.URL("/c")}));
  ASSERT_TRUE(WaitIdle(Retriever));

  // The last URL of the last provider first; pages without addresses and the
  // page that cannot be loaded give nothing.
  EXPECT_EQ(Recorder.Lists,
            (std::vector<TList>{{"8.8.8.8:53"}, {"9.9.9.9:1"}, {"10.0.0.1:8080", "10.0.0.2:80"}}));
  EXPECT_EQ(Site.Requests().size(), 5u);
  EXPECT_EQ(Retriever.SlotQueueCount(), 0);
}

TEST(ProviderListRetriever, APagesListIsHandedOverInTheUsersCollation) {
  // The manager queues the list as handed over; Russian puts ":" before the
  // digits, as every language does.
  const TDefaultLocale Russian{QLocale(QLocale::Russian, QLocale::Russia)};
  TLoopbackSite Site(Pages({{"/a", "10.0.0.10:80 10.0.0.1:8080 10.0.0.100:80"}}));
  TListRecorder Recorder;
  {
    TProxyProviderListRetriever Retriever(1, Recorder.Handler(), "", TLogEvent());
    TProxyProviders Providers;
    Retriever.AddProvider(&AddURLs(Providers, {Site.URL("/a")}));
    ASSERT_TRUE(WaitIdle(Retriever));
  }
  EXPECT_EQ(Recorder.Lists, (std::vector<TList>{{"10.0.0.1:8080", "10.0.0.10:80", "10.0.0.100:80"}}));
}

TEST(ProviderListRetriever, AProviderWithoutURLsCompletesWithNothing) {
  TListRecorder Recorder;
  TProxyProviderListRetriever Retriever(2, Recorder.Handler(), "", TLogEvent());
  TProxyProviders Providers;
  Retriever.AddProvider(&AddURLs(Providers, {}));
  EXPECT_TRUE(Retriever.Active());
  ASSERT_TRUE(WaitIdle(Retriever));
  EXPECT_TRUE(Recorder.Lists.empty());
}

TEST(ProviderListRetriever, PagesWithoutAddressesGoToTheSlotWorkerOnce) {
  TLoopbackSite Site(Pages({{"/script", "<script>document.write(...)</script>"},
                            {"/raw", "1.2.3.4:80"},
                            {"/nothing", "still nothing"}}));
  TListRecorder Recorder;
  TScriptedRetriever Retriever(
      3, Recorder.Handler(),
      {{Site.URL("/script"), "127.0.0.5 3128 127.0.0.6 8080"}, {Site.URL("/nothing"), ""}});
  TProxyProviders Providers;
  Retriever.AddProvider(&AddURLs(Providers, {Site.URL("/script"), Site.URL("/raw"), Site.URL("/nothing")}));
  ASSERT_TRUE(WaitIdle(Retriever));

  EXPECT_EQ(Retriever.SlotWorkers, 1);
  EXPECT_EQ(Retriever.Workers(), 3);  // one slot worker, two download workers
  EXPECT_EQ(Retriever.SlotLoads, 2);  // /script and /nothing, each once
  std::sort(Recorder.Lists.begin(), Recorder.Lists.end());
  EXPECT_EQ(Recorder.Lists, (std::vector<TList>{{"1.2.3.4:80"}, {"127.0.0.5:3128", "127.0.0.6:8080"}}));
}

TEST(ProviderListRetriever, OnePageOnManyThreadsMakesTheSlotWorkerAndOneDownloadWorker) {
  TLoopbackSite Site(Pages({{"/script", "nothing raw"}}));
  TListRecorder Recorder;
  TScriptedRetriever Retriever(50, Recorder.Handler(), {{Site.URL("/script"), "127.0.0.7:8080"}});
  TProxyProviders Providers;
  Retriever.AddProvider(&AddURLs(Providers, {Site.URL("/script")}));
  ASSERT_TRUE(WaitIdle(Retriever));
  EXPECT_EQ(Retriever.SlotWorkers, 1);
  EXPECT_EQ(Retriever.Workers(), 2);
  EXPECT_EQ(Retriever.SlotLoads, 1);
  EXPECT_EQ(Recorder.Lists, std::vector<TList>{TList{"127.0.0.7:8080"}});
}

TEST(ProviderListRetriever, OneThreadMakesNoSlotWorker) {
  // A lone slot worker would leave every page in the download queue.
  TLoopbackSite Site(Pages({{"/script", "nothing raw"}}));
  TListRecorder Recorder;
  TScriptedRetriever Retriever(1, Recorder.Handler(), {{Site.URL("/script"), "1.1.1.1:1"}});
  EXPECT_FALSE(Retriever.SlotEnabled());
  TProxyProviders Providers;
  Retriever.AddProvider(&AddURLs(Providers, {Site.URL("/script")}));
  ASSERT_TRUE(WaitIdle(Retriever));
  EXPECT_EQ(Retriever.SlotWorkers, 0);
  EXPECT_TRUE(Recorder.Lists.empty());
}

TEST(ProviderListRetriever, AnEndedSlotWorkerLeavesNoPageWaitingForever) {
  // The slot fails on the first page it gets; the pages queued for it after
  // that are dropped, and the run completes.
  std::map<std::string, std::string> Bodies;
  TList URLs;
  for (int I = 0; I < 6; ++I) {
    Bodies["/p" + std::to_string(I)] = "nothing";
    URLs.push_back("/p" + std::to_string(I));
  }
  TLoopbackSite Site(Pages(Bodies));
  for (std::string& URL : URLs)
    URL = Site.URL(URL);
  TListRecorder Recorder;
  TScriptedRetriever Retriever(2, Recorder.Handler(), {});
  TProxyProviders Providers;
  Retriever.AddProvider(&AddURLs(Providers, URLs));
  ASSERT_TRUE(WaitIdle(Retriever));
  EXPECT_EQ(Retriever.SlotLoads, 1);
  EXPECT_EQ(Retriever.SlotQueueCount(), 0);
  EXPECT_TRUE(ProcessMessagesUntil([&] { return Retriever.Workers() == 1; }));
  EXPECT_EQ(Site.Requests().size(), 6u);
}

TEST(ProviderListRetriever, AStopEndsADownloadThatTrickles) {
  // The page sends a byte every 100 ms for a minute; libcurl's stall limit
  // never fires. The stop must end the download, not wait for it.
  TLoopbackProxy Page(TProxyBehaviour::Drip);
  TListRecorder Recorder;
  TErrorRecorder Errors;
  TProxyProviderListRetriever Retriever(2, Recorder.Handler(), "", TLogEvent());
  Retriever.SetOnError(Errors.Handler());
  TProxyProviders Providers;
  Retriever.AddProvider(&AddURLs(Providers, {"http://" + Page.Definition() + "/"}));
  ASSERT_TRUE(ProcessMessagesUntil([&] { return Page.Dripped() >= 3; }));
  Retriever.Stop();
  EXPECT_LT(Page.Dripped(), 60) << "the stop waited for the download";
  EXPECT_EQ(Errors.Lines, TList{});  // a stopped page is no error
  EXPECT_TRUE(Recorder.Lists.empty());
}

TEST(ProviderListRetriever, APageThatCannotBeDownloadedIsReportedOnce) {
  TClosedPort Closed;
  TLoopbackSite Site(Pages({{"/list", "1.2.3.4:80"}}));
  TListRecorder Recorder;
  TErrorRecorder Errors;
  TProxyProviderListRetriever Retriever(2, Recorder.Handler(), "", TLogEvent());
  Retriever.SetOnError(Errors.Handler());
  TProxyProviders Providers;
  const std::string Port = std::to_string(Closed.Port());
  Retriever.AddProvider(
      &AddURLs(Providers, {"http://user:secret@127.0.0.1:" + Port + "/gone", Site.URL("/list")}));
  ASSERT_TRUE(WaitIdle(Retriever));
  ASSERT_EQ(Errors.Lines.size(), 1u);
  // The page's password is not shown.
  EXPECT_EQ(Errors.Lines[0].rfind("Page http://user:***@127.0.0.1:" + Port + "/gone could not be read: ", 0),
            0u)
      << Errors.Lines[0];
  EXPECT_EQ(Retriever.SourcesFailed(), 1);
  EXPECT_EQ(Retriever.SourcesRead(), 1);
  EXPECT_EQ(Recorder.Lists, std::vector<TList>{TList{"1.2.3.4:80"}});
}

TEST(ProviderListRetriever, StopDropsQueuedPages) {
  TLoopbackSite Site(Pages({{"/a", "1.1.1.1:1"}}));
  TListRecorder Recorder;
  TProxyProviderListRetriever Retriever(1, Recorder.Handler(), "", TLogEvent());
  TProxyProviders Providers;
  Retriever.AddProvider(&AddURLs(Providers, TList(50, Site.URL("/a"))));
  Retriever.Stop();
  EXPECT_FALSE(Retriever.Active());
  EXPECT_EQ(Retriever.DownloadQueueCount(), 0);
  EXPECT_LE(Site.Requests().size(), 1u);
}

}  // namespace
