// Whole runs on loopback: typed lists and pages of a loopback site listing
// fake proxies, de-duplication, counters, fastest-first results and Stop.

#include "uProxyManager.h"

#include <unistd.h>

#include <gtest/gtest.h>

#include <memory>

#include "LoopbackServers.h"
#include "TestUtils.h"
#include "uProxyProvider.h"
#include "uVCLUtils.h"

namespace {

using TList = std::vector<std::string>;

TProxyCheckerSettings LoopbackSettings() {
  TProxyCheckerSettings Settings;
  static const TClosedPort NoSite;
  Settings.PublicSiteURL = "http://127.0.0.1:" + std::to_string(NoSite.Port()) + "/";
  Settings.ServerAddress = [] { return std::string("127.0.0.1"); };
  Settings.FirstServerPort = 32000 + getpid() % 400 * 20;
  return Settings;
}

std::unique_ptr<TProxyManager> MakeManager(int Threads, TCheckMode Mode, int32_t ReadTimeout = 2000) {
  return std::make_unique<TProxyManager>(Threads, 1000, ReadTimeout, Mode, "", TLogEvent(),
                                         LoopbackSettings());
}

TProxyProvider* Typed(TProxyProviders& Providers, const TList& Lines) {
  auto* Provider = static_cast<TProxyListProvider*>(Providers.CreateProvider(ptProxyList));
  Provider->ProxyList() = Lines;
  return Provider;
}

TProxyProvider* Pages(TProxyProviders& Providers, const TList& URLs) {
  auto* Provider = static_cast<TProxyURLListProvider*>(Providers.CreateProvider(ptProxyURLList));
  Provider->URLList() = URLs;
  return Provider;
}

bool WaitDone(const TProxyManager& Manager) {
  return ProcessMessagesUntil([&] { return !Manager.Busy(); }, 60000);
}

TList Drain(TProxyManager& Manager) {
  TList Keys;
  for (auto Proxy = Manager.TakeFastest(); Proxy; Proxy = Manager.TakeFastest())
    Keys.push_back(Proxy->GetKey());
  return Keys;
}

TEST(ProxyManager, DuplicatesCountOnlyAfterTheFirstCheckFinished) {
  TLoopbackProxy First(TProxyBehaviour::Tunnel), Second(TProxyBehaviour::Tunnel);
  TClosedPort Closed;
  auto Manager = MakeManager(4, cmPortOnly);
  TProxyProviders Providers;

  // Copies inside one list all go to the checker.
  Manager->AddProvider(Typed(Providers, {First.Definition(), First.Definition(), Closed.Definition()}));
  ASSERT_TRUE(WaitDone(*Manager));
  EXPECT_EQ(Manager->Total(), 3);
  EXPECT_EQ(Manager->Duplicates(), 0);

  // After their checks finished: the working one by its key, the failed one
  // by its text.
  Manager->AddProvider(Typed(Providers, {First.Definition(), Closed.Definition(), Second.Definition()}));
  ASSERT_TRUE(WaitDone(*Manager));
  EXPECT_EQ(Manager->Total(), 4);
  EXPECT_EQ(Manager->Duplicates(), 2);
  EXPECT_EQ(Manager->Proxies().Count(), 3);
  EXPECT_EQ(Manager->Failed(), TList{Closed.Definition()});

  // A list of nothing but seen texts still starts the checker, which
  // completes on its own.
  Manager->AddProvider(Typed(Providers, {First.Definition()}));
  EXPECT_TRUE(Manager->Busy());
  ASSERT_TRUE(WaitDone(*Manager));
  EXPECT_EQ(Manager->Duplicates(), 3);

  EXPECT_EQ(CompletionSummary(*Manager, Manager->Proxies().Count(), 5000).rfind("Завершено за ", 0), 0u);
  EXPECT_NE(CompletionSummary(*Manager, 3, 0).find(". Найдено 3, отсеяно 1, дубликатов 3, всего 4"),
            std::string::npos);
  EXPECT_EQ(FoundText(*Manager), "Найдено: 4");
  EXPECT_EQ(WorkingText(*Manager), "Рабочих: 3");
  EXPECT_EQ(FailedText(*Manager), "Не рабочих: 1");
  EXPECT_EQ(DuplicatesText(*Manager), "Дубликатов: 3");
}

TEST(ProxyManager, WithSchemesACandidateIsItsProtocolAndAddress) {
  // Port mode: every candidate with a listening port works, whatever its
  // protocol, so only the de-duplication is judged here.
  TLoopbackProxy Listening(TProxyBehaviour::Tunnel);
  TClosedPort Closed;
  const std::string W = Listening.Definition(), C = Closed.Definition();
  const TList Again = {"socks5://" + W, "http://" + W, W, "socks5://" + C, C};
  struct {
    const char* Name;
    TProxyProtocol Bare;
    int32_t Duplicates;  // of Again, after W and C were checked bare
    TProxyType FailedType;
  } Cases[] = {
      // http://W and W are one candidate, socks5://W another; C likewise.
      {"bare is http", TProxyProtocol::HTTP, 3, ptHTTP},
      {"bare is socks5", TProxyProtocol::SOCKS5, 4, ptSOCKS5},
      // A bare proxy that works in port mode is taken for http.
      {"bare is auto", TProxyProtocol::Auto, 3, ptUnknown},
  };
  for (const auto& Case : Cases) {
    SCOPED_TRACE(Case.Name);
    TProxyCheckerSettings Settings = LoopbackSettings();
    Settings.ReadSchemes = true;
    Settings.BareProtocol = Case.Bare;
    TProxyManager Manager(2, 1000, 1000, cmPortOnly, "", TLogEvent(), Settings);
    TProxyProviders Providers;
    Manager.AddProvider(Typed(Providers, {W, C}));
    ASSERT_TRUE(WaitDone(Manager));
    ASSERT_EQ(Manager.FailedChecks().size(), 1u);
    EXPECT_EQ(Manager.Failed()[0], C);
    EXPECT_EQ(Manager.FailedChecks()[0].ProxyType, Case.FailedType);
    EXPECT_EQ(Manager.FailedChecks()[0].Reason, "refused");
    Manager.AddProvider(Typed(Providers, Again));
    ASSERT_TRUE(WaitDone(Manager));
    EXPECT_EQ(Manager.Duplicates(), Case.Duplicates);
    EXPECT_EQ(Manager.Total(), 2 + 5 - Case.Duplicates);
    EXPECT_EQ(Manager.Failed().size(), Manager.FailedChecks().size());
  }
}

TEST(ProxyManager, WithoutSchemesTheKeysAreTheTextsOfBefore) {
  // A scheme is a bad definition then, remembered by its text like any other.
  TLoopbackProxy Listening(TProxyBehaviour::Tunnel);
  auto Manager = MakeManager(2, cmPortOnly);
  TProxyProviders Providers;
  const std::string W = Listening.Definition();
  Manager->AddProvider(Typed(Providers, {W, "http://" + W}));
  ASSERT_TRUE(WaitDone(*Manager));
  ASSERT_EQ(Manager->FailedChecks().size(), 1u);
  EXPECT_EQ(Manager->FailedChecks()[0].Reason, "bad definition");
  Manager->AddProvider(Typed(Providers, {"http://" + W, W, W + ":u:p"}));
  ASSERT_TRUE(WaitDone(*Manager));
  EXPECT_EQ(Manager->Duplicates(), 2);
}

TEST(ProxyManager, TypedListsAndPagesTogetherFastestFirst) {
  // Three tunnelling proxies answering after different delays, a forbidden
  // one and a closed port; two of them only on a page.
  TLoopbackProxy Slow(TProxyBehaviour::Tunnel, {}, 600), Middle(TProxyBehaviour::Tunnel, {}, 300),
      Fast(TProxyBehaviour::Tunnel);
  TLoopbackProxy Forbidden(TProxyBehaviour::Forbidden);
  TClosedPort Closed;
  const std::string Page = "<table><tr><td>127.0.0.1</td><td>" + std::to_string(Middle.Port()) +
                           "</td></tr></table> 127.0.0.1:" + std::to_string(Fast.Port()) +
                           "<br>127.0.0.1:" + std::to_string(Forbidden.Port());
  TLoopbackSite Site([&Page](const THTTPRequest& Request) {
    return Request.Document == "/list" ? MakeReply("200 OK", Page) : MakeReply("404 Not Found", "");
  });

  auto Manager = MakeManager(8, cmInternalServer);
  TProxyProviders Providers;
  Manager->AddProvider(Typed(Providers, {Slow.Definition(), Closed.Definition()}));
  Manager->AddProvider(Pages(Providers, {Site.URL("/list"), Site.URL("/gone")}));
  ASSERT_TRUE(WaitDone(*Manager));

  // The table cells of the raw page are not a pair: only Fast and Forbidden
  // come from the page.
  EXPECT_EQ(Manager->Total(), 4);
  EXPECT_EQ(Manager->Proxies().Count(), 2);
  EXPECT_EQ(Manager->Failed().size(), 2u);
  EXPECT_EQ(Drain(*Manager), (TList{Fast.Definition(), Slow.Definition()}));
  EXPECT_EQ(Manager->TakeFastest(), nullptr);
  (void)Middle;
}

TEST(ProxyManager, PortOnlyResultsComeOutInTheOrderTheyFinished) {
  std::vector<std::unique_ptr<TLoopbackProxy>> Proxies;
  TList Definitions;
  for (int I = 0; I < 20; ++I) {
    Proxies.push_back(std::make_unique<TLoopbackProxy>(TProxyBehaviour::Tunnel));
    Definitions.push_back(Proxies.back()->Definition());
  }
  // One thread checks the queue from its end.
  auto Manager = MakeManager(1, cmPortOnly);
  TProxyProviders Providers;
  Manager->AddProvider(Typed(Providers, Definitions));
  ASSERT_TRUE(WaitDone(*Manager));
  std::reverse(Definitions.begin(), Definitions.end());
  EXPECT_EQ(Drain(*Manager), Definitions);
}

TEST(ProxyManager, StopKeepsTheWorkingProxiesAndZeroesTheCounters) {
  TLoopbackProxy Working(TProxyBehaviour::Tunnel);
  TSilentProxies Silent(6);
  TList Definitions = Silent.Definitions();
  Definitions.push_back(Working.Definition());  // checked first

  auto Manager = MakeManager(2, cmInternalServer, 1500);
  TProxyProviders Providers;
  Manager->AddProvider(Typed(Providers, Definitions));
  ASSERT_TRUE(ProcessMessagesUntil([&] { return Manager->Proxies().Count() == 1; }));
  Manager->Stop();

  EXPECT_FALSE(Manager->Busy());
  EXPECT_EQ(Manager->Total(), 0);
  EXPECT_EQ(Manager->Duplicates(), 0);
  // The silent checks under way at the stop finished and were counted; the
  // rest were dropped.
  EXPECT_GE(Manager->Failed().size(), 1u);
  EXPECT_LT(Manager->Failed().size(), 6u);
  EXPECT_EQ(Drain(*Manager), TList{Working.Definition()});

  // What was seen is forgotten: the same proxy counts again.
  Manager->AddProvider(Typed(Providers, {Working.Definition()}));
  ASSERT_TRUE(WaitDone(*Manager));
  EXPECT_EQ(Manager->Total(), 1);
  EXPECT_EQ(Manager->Duplicates(), 0);
}

// Counts the manager's completion announcements and what was in at each.
struct TCompletionWatch : TObject {
  explicit TCompletionWatch(TProxyManager& Manager) : FManager(Manager) {
    Manager.SetOnCompleted(TNotifyEvent::Bind<&TCompletionWatch::Completed>(this));
  }
  void Completed(TObject*) {
    ++Count;
    WasBusy = WasBusy || FManager.Busy();
    Checked = FManager.Proxies().Count() + static_cast<int>(FManager.Failed().size());
  }
  TProxyManager& FManager;
  int Count = 0;
  bool WasBusy = false;
  int Checked = 0;
};

TEST(ProxyManager, CompletionIsAnnouncedOnceAfterTheLastResultAndNotByStop) {
  TLoopbackProxy Working(TProxyBehaviour::Tunnel);
  TClosedPort Closed;
  TLoopbackProxy OnPage(TProxyBehaviour::Tunnel, {}, 200);
  const std::string Page = "127.0.0.1:" + std::to_string(OnPage.Port());
  TLoopbackSite Site(MakeReply("200 OK", Page));

  auto Manager = MakeManager(4, cmInternalServer);
  TCompletionWatch Watch(*Manager);
  TProxyProviders Providers;
  Manager->AddProvider(Typed(Providers, {Working.Definition(), Closed.Definition()}));
  Manager->AddProvider(Pages(Providers, {Site.URL("/")}));
  ASSERT_TRUE(ProcessMessagesUntil([&] { return Watch.Count > 0; }));
  // The checker may complete the typed list while the page is still being
  // read; only the end of both is announced, after the last result.
  EXPECT_EQ(Watch.Count, 1);
  EXPECT_FALSE(Watch.WasBusy);
  EXPECT_EQ(Watch.Checked, 3);
  EXPECT_EQ(Manager->Total(), 3);

  TSilentProxies Silent(4);
  TList Definitions = Silent.Definitions();
  Manager->AddProvider(Typed(Providers, Definitions));
  ASSERT_TRUE(ProcessMessagesUntil([&] { return Silent[3].Connections() > 0; }));
  Manager->Stop();
  ProcessMessages();
  EXPECT_EQ(Watch.Count, 1);
}

TEST(ProxyManager, NoProviderNoRunAndNoThreadsNoEnd) {
  auto Idle = MakeManager(4, cmPortOnly);
  EXPECT_FALSE(Idle->Busy());
  EXPECT_EQ(Idle->TakeFastest(), nullptr);

  TLoopbackProxy Proxy(TProxyBehaviour::Tunnel);
  auto Stuck = MakeManager(0, cmPortOnly);
  TProxyProviders Providers;
  Stuck->AddProvider(Typed(Providers, {Proxy.Definition()}));
  Delay(300);
  EXPECT_TRUE(Stuck->Busy());
  Stuck->Stop();
  EXPECT_FALSE(Stuck->Busy());
  EXPECT_EQ(Proxy.Connections(), 0);
}

}  // namespace
