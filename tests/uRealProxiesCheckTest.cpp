// The checker against real proxy programs on loopback ports: tinyproxy
// (HTTP, with and without Basic authentication), microsocks (SOCKS5, with and
// without a user name and password) and danted (SOCKS4 and SOCKS5), checked
// in public-site mode against a loopback page with credentials judged, with
// each protocol fixed and found automatically; then an https page and a page
// without the expected words. A missing program skips these tests, except
// under CI=true, where it fails them.

#include <unistd.h>

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "CheckRecorder.h"
#include "LoopbackServers.h"
#include "RealProxyServers.h"
#include "TestUtils.h"
#include "uProxyChecker.h"

namespace {

const TServerCredentials Right{"alice", "s3cret"};
const TServerCredentials Wrong{"alice", "guess"};

const char RightPage[] = "<html><title>Check page</title>the right words</html>";
const char WrongPage[] = "<html><title>Parked</title>buy this domain</html>";

enum class TServerKind { Tinyproxy, TinyproxyWithAuth, Microsocks, MicrosocksWithAuth, Danted, ClosedPort };

// The servers a test needs, each made and started on its first use.
class TServers {
 public:
  // Null for ClosedPort, which has no program.
  TProgramServer* Of(TServerKind Kind) {
    if (Kind == TServerKind::ClosedPort)
      return nullptr;
    std::unique_ptr<TProgramServer>& Server = FServers[Kind];
    if (!Server) {
      switch (Kind) {
        case TServerKind::Tinyproxy:
          Server = std::make_unique<TTinyproxy>();
          break;
        case TServerKind::TinyproxyWithAuth:
          Server = std::make_unique<TTinyproxy>(Right);
          break;
        case TServerKind::Microsocks:
          Server = std::make_unique<TMicrosocks>();
          break;
        case TServerKind::MicrosocksWithAuth:
          Server = std::make_unique<TMicrosocks>(Right);
          break;
        case TServerKind::Danted:
          Server = std::make_unique<TDanted>();
          break;
        case TServerKind::ClosedPort:
          break;
      }
    }
    return Server.get();
  }
  bool Started(TServerKind Kind) { return Kind == TServerKind::ClosedPort || Of(Kind)->Port() != 0; }
  uint16_t Port(TServerKind Kind) {
    return Kind == TServerKind::ClosedPort ? FClosed.Port() : Of(Kind)->Port();
  }

  // What each server wrote, for a failure message.
  std::string Logs() {
    std::string Text;
    for (auto& [Kind, Server] : FServers)
      Text += Server->LogText();
    return Text;
  }

 private:
  std::map<TServerKind, std::unique_ptr<TProgramServer>> FServers;
  TClosedPort FClosed;
};

// Starts the server of Kind unless it runs: a macro, as the skip must leave
// the test itself.
#define NEED_SERVER(Servers, Kind)            \
  do {                                        \
    if (!(Servers).Started(Kind)) {           \
      START_REAL_SERVER(*(Servers).Of(Kind)); \
    }                                         \
  } while (false)

// How a check ends: Reason empty means working.
struct TOutcome {
  TProxyType Type;
  const char* Reason;
};

std::ostream& operator<<(std::ostream& Stream, const TOutcome& Outcome) {
  return Stream << (Outcome.Reason[0] == 0 ? "working" : Outcome.Reason) << " as "
                << (Outcome.Type == ptUnknown ? "unknown" : ProxyTypeName(Outcome.Type));
}

constexpr TOutcome WorksAs(TProxyType Type) { return {Type, ""}; }

// What the checker must tell about a definition.
struct TExpectedCheck {
  std::string Definition;
  std::string WorkingKey;  // how a working report names it: host:port[:user:password]
  TOutcome Outcome;
};

class RealProxiesCheck : public testing::Test {
 protected:
  TProxyCheckerSettings Settings(const std::string& CheckURL) const {
    TProxyCheckerSettings Result;
    // The public site and the check address stay on this machine.
    Result.PublicSiteURL = Site.URL("/");
    Result.CheckURL = CheckURL;
    Result.ServerAddress = [] { return std::string("127.0.0.1"); };
    Result.FirstServerPort = 20000 + getpid() % 600 * 20;
    Result.CheckCredentials = true;
    return Result;
  }

  // Checks every definition at once in public-site mode and compares each
  // outcome; Title names the run in failure messages.
  void CheckAll(const TProxyCheckerSettings& Settings, const std::vector<TExpectedCheck>& Expected,
                const std::string& Title) {
    TCheckRecorder Recorder;
    std::vector<std::string> Definitions;
    for (const TExpectedCheck& Check : Expected)
      Definitions.push_back(Check.Definition);
    {
      TProxyChecker Checker(static_cast<int>(Definitions.size()), 2000, 3000, cmPublicSite,
                            Recorder.OnWorking(), Recorder.OnFailed(), Recorder.OnCompleted(), Settings);
      Checker.AddProxies(Definitions);
      ASSERT_TRUE(WaitForCompletions(Recorder, 1, 120000)) << Title;
    }
    EXPECT_EQ(Recorder.Reports.size(), Expected.size()) << Title;
    for (const TExpectedCheck& Check : Expected) {
      const bool ShouldWork = Check.Outcome.Reason[0] == 0;
      const std::vector<TCheckReport> Found = Recorder.For(ShouldWork ? Check.WorkingKey : Check.Definition);
      ASSERT_EQ(Found.size(), 1u) << Title << ", " << Check.Definition << ": expected " << Check.Outcome
                                  << ", got " << Describe(Recorder, Check) << "\n"
                                  << Servers.Logs();
      EXPECT_EQ(Found[0].ProxyType, Check.Outcome.Type) << Title << ", " << Check.Definition;
      EXPECT_EQ(Found[0].FailReason, Check.Outcome.Reason) << Title << ", " << Check.Definition;
      if (ShouldWork) {
        EXPECT_GT(Found[0].ResponseTime, 0u) << Title << ", " << Check.Definition;
      }
    }
  }

  // What was reported for Check's proxy, either way.
  static std::string Describe(const TCheckRecorder& Recorder, const TExpectedCheck& Check) {
    std::string Text;
    for (const std::string& Key : {Check.WorkingKey, Check.Definition})
      for (const TCheckReport& Report : Recorder.For(Key))
        Text += std::string(Report.Working ? "working" : Report.FailReason) + " as " +
                (Report.ProxyType == ptUnknown ? "unknown" : ProxyTypeName(Report.ProxyType)) + "; ";
    return Text.empty() ? "nothing" : Text;
  }

  std::string Address(TServerKind Kind) { return "127.0.0.1:" + std::to_string(Servers.Port(Kind)); }

  TLoopbackSite Site{[](const THTTPRequest& Request) {
    return MakeReply("200 OK", Request.Document == "/wrong" ? WrongPage : RightPage);
  }};
  TServers Servers;
};

// Each proxy, with what it is sent, under each bare protocol: how the check
// ends.
struct TProtocolRow {
  const char* Name;
  TServerKind Server;
  const TServerCredentials* Sent;  // null: none
  TOutcome HTTP, SOCKS4, SOCKS5, Auto;
};

// tinyproxy waits for a line end that SOCKS never sends, and answers wrong
// credentials with 401 where missing ones get 407 (both are a refusal of the
// credentials); microsocks answers a first byte other than 5 with its own
// version and closes; danted closes at an HTTP request without a word.
const char* const SOCKS5AtCONNECT =
    "not an HTTP proxy: it answers CONNECT in SOCKS5 (the automatic protocol choice tries SOCKS too)";
const char* const SilentAtCONNECT =
    "not an HTTP proxy? it closed at CONNECT without a reply (the automatic protocol choice tries SOCKS too)";
// clang-format off
const TProtocolRow ProtocolRows[] = {
    // Name, server, credentials sent: HTTP, SOCKS4, SOCKS5, Auto
    {"tinyproxy", TServerKind::Tinyproxy, nullptr,
     WorksAs(ptHTTP), {ptSOCKS4, "time-out"}, {ptSOCKS5, "time-out"}, WorksAs(ptHTTP)},
    // A proxy that asks for none takes credentials as they come.
    {"tinyproxy, credentials sent", TServerKind::Tinyproxy, &Right,
     WorksAs(ptHTTP), {ptSOCKS4, "time-out"}, {ptSOCKS5, "time-out"}, WorksAs(ptHTTP)},
    {"tinyproxy with auth, none sent", TServerKind::TinyproxyWithAuth, nullptr,
     {ptHTTP, "authentication refused"}, {ptSOCKS4, "time-out"}, {ptSOCKS5, "time-out"},
     {ptHTTP, "authentication refused"}},
    {"tinyproxy with auth, right", TServerKind::TinyproxyWithAuth, &Right,
     WorksAs(ptHTTP), {ptSOCKS4, "time-out"}, {ptSOCKS5, "time-out"}, WorksAs(ptHTTP)},
    {"tinyproxy with auth, wrong", TServerKind::TinyproxyWithAuth, &Wrong,
     {ptHTTP, "authentication refused"}, {ptSOCKS4, "time-out"}, {ptSOCKS5, "time-out"},
     {ptHTTP, "authentication refused"}},
    {"microsocks", TServerKind::Microsocks, nullptr,
     {ptHTTP, SOCKS5AtCONNECT}, {ptSOCKS4, "SOCKS: connection closed"}, WorksAs(ptSOCKS5), WorksAs(ptSOCKS5)},
    {"microsocks, credentials sent", TServerKind::Microsocks, &Right,
     {ptHTTP, SOCKS5AtCONNECT}, {ptSOCKS4, "SOCKS: connection closed"}, WorksAs(ptSOCKS5), WorksAs(ptSOCKS5)},
    {"microsocks with auth, none sent", TServerKind::MicrosocksWithAuth, nullptr,
     {ptHTTP, SOCKS5AtCONNECT}, {ptSOCKS4, "SOCKS: connection closed"}, {ptSOCKS5, "authentication refused"},
     {ptSOCKS5, "authentication refused"}},
    {"microsocks with auth, right", TServerKind::MicrosocksWithAuth, &Right,
     {ptHTTP, SOCKS5AtCONNECT}, {ptSOCKS4, "SOCKS: connection closed"}, WorksAs(ptSOCKS5), WorksAs(ptSOCKS5)},
    {"microsocks with auth, wrong", TServerKind::MicrosocksWithAuth, &Wrong,
     {ptHTTP, SOCKS5AtCONNECT}, {ptSOCKS4, "SOCKS: connection closed"}, {ptSOCKS5, "authentication refused"},
     {ptSOCKS5, "authentication refused"}},
    // SOCKS5 is tried before SOCKS4, so Auto names it.
    {"danted", TServerKind::Danted, nullptr,
     {ptHTTP, SilentAtCONNECT}, WorksAs(ptSOCKS4), WorksAs(ptSOCKS5), WorksAs(ptSOCKS5)},
    // It judges no SOCKS4 user id, and picks "no authentication" from the
    // SOCKS5 methods offered.
    {"danted, credentials sent", TServerKind::Danted, &Right,
     {ptHTTP, SilentAtCONNECT}, WorksAs(ptSOCKS4), WorksAs(ptSOCKS5), WorksAs(ptSOCKS5)},
    // Where nothing answers, an automatic check names no protocol.
    {"closed port", TServerKind::ClosedPort, nullptr,
     {ptHTTP, "refused"}, {ptSOCKS4, "refused"}, {ptSOCKS5, "refused"}, {ptUnknown, "refused"}},
};
// clang-format on

struct TProtocolRun {
  const char* Name;
  TProxyProtocol Protocol;
  TOutcome TProtocolRow::*Outcome;
};

void PrintTo(const TProtocolRun& Run, std::ostream* Stream) { *Stream << Run.Name; }

class RealProxiesByProtocol : public RealProxiesCheck, public testing::WithParamInterface<TProtocolRun> {};

TEST_P(RealProxiesByProtocol, ExactlyTheFittingProxiesWork) {
  std::vector<TExpectedCheck> Expected;
  for (const TProtocolRow& Row : ProtocolRows) {
    NEED_SERVER(Servers, Row.Server);
    std::string Definition = Address(Row.Server);
    if (Row.Sent != nullptr)
      Definition += ":" + Row.Sent->UserName + ":" + Row.Sent->Password;
    Expected.push_back({Definition, Definition, Row.*GetParam().Outcome});
  }
  TProxyCheckerSettings Settings = this->Settings(Site.URL("/page"));
  Settings.BareProtocol = GetParam().Protocol;
  CheckAll(Settings, Expected, GetParam().Name);
  // Each working check fetched the page once.
  int Working = 0;
  for (const TExpectedCheck& Check : Expected)
    Working += Check.Outcome.Reason[0] == 0 ? 1 : 0;
  EXPECT_EQ(static_cast<int>(Site.Requests().size()), Working);
}

INSTANTIATE_TEST_SUITE_P(
    , RealProxiesByProtocol,
    testing::Values(TProtocolRun{"HTTP", TProxyProtocol::HTTP, &TProtocolRow::HTTP},
                    TProtocolRun{"SOCKS4", TProxyProtocol::SOCKS4, &TProtocolRow::SOCKS4},
                    TProtocolRun{"SOCKS5", TProxyProtocol::SOCKS5, &TProtocolRow::SOCKS5},
                    TProtocolRun{"Auto", TProxyProtocol::Auto, &TProtocolRow::Auto}),
    [](const testing::TestParamInfo<TProtocolRun>& Info) { return Info.param.Name; });

// A scheme in the definition fixes the protocol, whatever the bare one is,
// and carries the credentials.
TEST_F(RealProxiesCheck, SchemesChooseTheProtocol) {
  for (const TServerKind Kind :
       {TServerKind::Tinyproxy, TServerKind::TinyproxyWithAuth, TServerKind::Microsocks,
        TServerKind::MicrosocksWithAuth, TServerKind::Danted})
    NEED_SERVER(Servers, Kind);
  const std::string Danted = Address(TServerKind::Danted), Microsocks = Address(TServerKind::Microsocks),
                    MicrosocksAuth = Address(TServerKind::MicrosocksWithAuth),
                    Tinyproxy = Address(TServerKind::Tinyproxy),
                    TinyproxyAuth = Address(TServerKind::TinyproxyWithAuth);
  const std::vector<TExpectedCheck> Expected = {
      {"socks4://" + Danted, Danted, WorksAs(ptSOCKS4)},
      {"socks5://alice:s3cret@" + MicrosocksAuth, MicrosocksAuth + ":alice:s3cret", WorksAs(ptSOCKS5)},
      {"socks5://alice:guess@" + MicrosocksAuth, "", {ptSOCKS5, "authentication refused"}},
      {"http://alice:s3cret@" + TinyproxyAuth, TinyproxyAuth + ":alice:s3cret", WorksAs(ptHTTP)},
      {"http://" + TinyproxyAuth, "", {ptHTTP, "authentication refused"}},
      {"socks4://" + Microsocks, "", {ptSOCKS4, "SOCKS: connection closed"}},
      {"socks5://" + Tinyproxy, "", {ptSOCKS5, "time-out"}},
  };
  TProxyCheckerSettings Settings = this->Settings(Site.URL("/page"));
  Settings.ReadSchemes = true;
  Settings.BareProtocol = TProxyProtocol::HTTP;
  CheckAll(Settings, Expected, "schemes");
}

// One check of a page other than the plain loopback one.
struct TPageRow {
  const char* Name;
  TServerKind Proxy;
  TProxyProtocol Protocol;
  bool TLS;    // the https site, else the loopback site's /wrong or /page
  bool Wrong;  // the loopback site's wrong page
  bool VerifyTLS;
  bool WithCAFile;  // the https site's certificate as CAFile
  const char* ExpectText;
  TOutcome Outcome;
};

void PrintTo(const TPageRow& Row, std::ostream* Stream) { *Stream << Row.Name; }

// clang-format off
const TPageRow PageRows[] = {
    // Name, proxy, protocol, TLS, wrong page, VerifyTLS, CAFile, ExpectText: outcome
    {"TLSUnverifiedThroughHTTP", TServerKind::Tinyproxy, TProxyProtocol::HTTP, true, false, false, false, "",
     WorksAs(ptHTTP)},
    {"TLSWithItsCAThroughHTTP", TServerKind::Tinyproxy, TProxyProtocol::HTTP, true, false, true, true, "",
     WorksAs(ptHTTP)},
    {"TLSUntrustedThroughHTTP", TServerKind::Tinyproxy, TProxyProtocol::HTTP, true, false, true, false, "",
     {ptHTTP, "TLS: certificate not trusted"}},
    {"TLSWithItsCAThroughSOCKS5", TServerKind::Danted, TProxyProtocol::SOCKS5, true, false, true, true, "",
     WorksAs(ptSOCKS5)},
    {"TLSUntrustedThroughSOCKS5", TServerKind::Danted, TProxyProtocol::SOCKS5, true, false, true, false, "",
     {ptSOCKS5, "TLS: certificate not trusted"}},
    // The automatic choice reports the reason of the protocol the proxy speaks.
    {"TLSUntrustedThroughAuto", TServerKind::Danted, TProxyProtocol::Auto, true, false, true, false, "",
     {ptSOCKS5, "TLS: certificate not trusted"}},
    {"TLSWithItsCAThroughSOCKS4", TServerKind::Danted, TProxyProtocol::SOCKS4, true, false, true, true, "",
     WorksAs(ptSOCKS4)},
    {"TLSKeywordOnThePage", TServerKind::Microsocks, TProxyProtocol::SOCKS5, true, false, true, true,
     "right words", WorksAs(ptSOCKS5)},
    {"KeywordOnThePage", TServerKind::Microsocks, TProxyProtocol::SOCKS5, false, false, true, false,
     "right words", WorksAs(ptSOCKS5)},
    {"KeywordMissingThroughSOCKS5", TServerKind::Microsocks, TProxyProtocol::SOCKS5, false, true, true, false,
     "right words", {ptSOCKS5, "keyword not found"}},
    {"KeywordMissingThroughHTTP", TServerKind::Tinyproxy, TProxyProtocol::HTTP, false, true, true, false,
     "right words", {ptHTTP, "keyword not found"}},
    // The page that lacks the words is still a page: without a keyword it passes.
    {"WrongPageWithoutKeyword", TServerKind::Tinyproxy, TProxyProtocol::HTTP, false, true, true, false, "",
     WorksAs(ptHTTP)},
};
// clang-format on

class RealProxiesPages : public RealProxiesCheck, public testing::WithParamInterface<TPageRow> {};

TEST_P(RealProxiesPages, JudgeThePage) {
  const TPageRow& Row = GetParam();
  NEED_SERVER(Servers, Row.Proxy);
  TTLSSite SecureSite(RightPage);
  if (Row.TLS) {
    START_REAL_SERVER(SecureSite);
  }
  TProxyCheckerSettings Settings =
      this->Settings(Row.TLS ? SecureSite.URL() : Site.URL(Row.Wrong ? "/wrong" : "/page"));
  Settings.BareProtocol = Row.Protocol;
  Settings.VerifyTLS = Row.VerifyTLS;
  if (Row.WithCAFile)
    Settings.CAFile = SecureSite.CertificateFile();
  Settings.ExpectText = Row.ExpectText;
  const std::string Definition = Address(Row.Proxy);
  CheckAll(Settings, {{Definition, Definition, Row.Outcome}},
           Row.Name + (Row.TLS ? "\n" + SecureSite.LogText() : ""));
}

INSTANTIATE_TEST_SUITE_P(, RealProxiesPages, testing::ValuesIn(PageRows),
                         [](const testing::TestParamInfo<TPageRow>& Info) { return Info.param.Name; });

}  // namespace
