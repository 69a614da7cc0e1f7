// The checker's protocols (HTTP CONNECT, SOCKS4, SOCKS5 and the automatic
// choice), checked credentials, the check URL, the keyword and the reasons of
// failures, against fake proxies and a small site on 127.0.0.1.

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>

#include "CheckRecorder.h"
#include "LoopbackServers.h"
#include "TestUtils.h"
#include "uOSUtils.h"
#include "uProxyChecker.h"

// Declared so that posix_spawnp can hand the test's own environment to the child openssl process.
extern char** environ;

namespace {

TProxyCheckerSettings LoopbackSettings() {
  TProxyCheckerSettings Settings;
  Settings.ServerAddress = [] { return std::string("127.0.0.1"); };
  // Spreads test processes over 600 blocks of 20 ports. For example, pid 12345 gives 12345 % 600 =
  // 345, then 345 * 20 = 6900, so the first port is 26900. The highest first port is 31980.
  Settings.FirstServerPort = 20000 + getpid() % 600 * 20;
  return Settings;
}

// Checks one definition with Settings; the one report.
TCheckReport CheckOne(const std::string& Definition, TCheckMode Mode, const TProxyCheckerSettings& Settings,
                      int32_t ReadTimeout = 500) {
  TCheckRecorder Recorder;
  TProxyChecker Checker(1, 1000, ReadTimeout, Mode, Recorder.OnWorking(), Recorder.OnFailed(),
                        Recorder.OnCompleted(), Settings);
  Checker.AddProxies({Definition});
  // Pumps messages for up to 60 s until the one proxy has completed.
  EXPECT_TRUE(ProcessMessagesUntil([&] { return Recorder.CompletedCount >= 1; }, 60000));
  EXPECT_EQ(Recorder.Reports.size(), 1u);
  // When nothing was reported, an empty report comes back, so the caller's expectations fail
  // instead of indexing an empty vector.
  return Recorder.Reports.empty() ? TCheckReport{} : Recorder.Reports[0];
}

// The servers every case may use.
struct TFixtures {
  // The page holds the word "keyword", so an ExpectText of "keyword" matches it and "absent" does
  // not.
  TLoopbackSite Site{MakeReply("200 OK", "<html>a page with the keyword</html>")};
  TLoopbackProxy HTTP{TProxyBehaviour::Tunnel};
  // Accepts only the pair "user:secret"; SOCKS5Auth's password carries ':' and '@' so that the
  // definition parser must cope with both.
  TLoopbackProxy HTTPAuth{TProxyBehaviour::Tunnel, {}, 0, "user:secret"};
  TLoopbackProxy Forbidden{TProxyBehaviour::Forbidden};
  TLoopbackSocksProxy SOCKS5{TSocksVersion::SOCKS5};
  TLoopbackSocksProxy SOCKS5Auth{TSocksVersion::SOCKS5, "u", "p:w@d"};
  TLoopbackSocksProxy SOCKS4{TSocksVersion::SOCKS4};
  TLoopbackSocksProxy SOCKS4User{TSocksVersion::SOCKS4, "ident"};
  TLoopbackProxy BadGateway{TProxyBehaviour::Greeting,
                            "HTTP/1.1 502 Bad Gateway\r\nContent-Length: 0\r\n\r\n"};
  // A banner of another protocol, and an empty line that ends it as a tunnel
  // reply would end.
  TLoopbackProxy Garbage{TProxyBehaviour::Greeting, "SSH-2.0-OpenSSH_9.6\r\n\r\n"};
  TLoopbackProxy Silent{TProxyBehaviour::Silent};
  // A port with no listener, where a connection is refused.
  TClosedPort Closed;

  // Over all the proxies: the port probe's and one per protocol tried.
  int Connections() const {
    // Counts connections at the proxies only; the site and the closed port are not included.
    int Count = 0;
    for (const TLoopbackProxy* Proxy : {&HTTP, &HTTPAuth, &Forbidden, &BadGateway, &Garbage, &Silent})
      Count += Proxy->Connections();
    for (const TLoopbackSocksProxy* Proxy : {&SOCKS5, &SOCKS5Auth, &SOCKS4, &SOCKS4User})
      Count += Proxy->Connections();
    return Count;
  }
};

struct TProtocolCase {
  const char* Name;
  // A function, because each fixture's port is known only after it has started.
  std::function<std::string(TFixtures&)> Definition;
  // Applies only to definitions without a scheme, which is why "http by scheme" is still checked
  // as HTTP under a SOCKS5 bare protocol.
  TProxyProtocol BareProtocol;
  bool CheckCredentials;
  const char* ExpectText;
  bool Works;
  TProxyType Type;     // reported either way
  // Compared only in rows that do not work.
  const char* Reason;  // failed ones
  // Where not 0: the connections the proxies saw (TFixtures::Connections).
  int Connections = 0;
  // Where not null: the check URL instead of the site's page.
  const char* URL = nullptr;
};

std::string At(const char* Scheme, const std::string& UserInfo, uint16_t Port) {
  return std::string(Scheme) + "://" + UserInfo + "127.0.0.1:" + std::to_string(Port);
}

// The automatic choice tries HTTP, then SOCKS5, then SOCKS4, after a port probe. A connection
// count of 2 means the probe plus the HTTP try, 3 adds SOCKS5, and 4 means all three. It stops at
// the first protocol that gets a reply and reports that reply's reason. Silence or unrelated bytes
// in every protocol leave the type unknown with "time-out". A scheme fixes the protocol even under
// the automatic choice. Without checked credentials, a wrong pair still passes on the port alone.
const TProtocolCase ProtocolCases[] = {
    // Each protocol, named by the definition or by the bare protocol.
    {"socks5 by scheme", [](TFixtures& F) { return At("socks5", "", F.SOCKS5.Port()); }, TProxyProtocol::HTTP,
     false, "", true, ptSOCKS5, ""},
    {"socks5 by host name, resolved by us",
     [](TFixtures& F) { return "socks5://localhost:" + std::to_string(F.SOCKS5.Port()); },
     TProxyProtocol::HTTP, false, "", true, ptSOCKS5, ""},
    {"socks5 bare", [](TFixtures& F) { return F.SOCKS5.Address(); }, TProxyProtocol::SOCKS5, false, "", true,
     ptSOCKS5, ""},
    {"socks4 by scheme", [](TFixtures& F) { return At("SOCKS4", "", F.SOCKS4.Port()); }, TProxyProtocol::HTTP,
     false, "", true, ptSOCKS4, ""},
    {"socks4 bare", [](TFixtures& F) { return F.SOCKS4.Address(); }, TProxyProtocol::SOCKS4, false, "", true,
     ptSOCKS4, ""},
    {"http by scheme", [](TFixtures& F) { return At("http", "", F.HTTP.Port()); }, TProxyProtocol::SOCKS5,
     false, "", true, ptHTTP, ""},
    {"socks5 server checked as http", [](TFixtures& F) { return F.SOCKS5.Address(); }, TProxyProtocol::HTTP,
     false, "", false, ptHTTP, "not an HTTP proxy? it closed at CONNECT without a reply (the automatic protocol choice tries SOCKS too)"},
    {"http server checked as socks5", [](TFixtures& F) { return F.HTTP.Definition(); },
     TProxyProtocol::SOCKS5, false, "", false, ptSOCKS5, "time-out"},
    // The automatic choice.
    {"auto finds http", [](TFixtures& F) { return F.HTTP.Definition(); }, TProxyProtocol::Auto, false, "",
     true, ptHTTP, ""},
    {"auto finds socks5", [](TFixtures& F) { return F.SOCKS5.Address(); }, TProxyProtocol::Auto, false, "",
     true, ptSOCKS5, ""},
    {"auto finds socks4", [](TFixtures& F) { return F.SOCKS4.Address(); }, TProxyProtocol::Auto, false, "",
     true, ptSOCKS4, ""},
    {"auto keeps the scheme", [](TFixtures& F) { return At("socks4", "", F.SOCKS5.Port()); },
     TProxyProtocol::Auto, false, "", false, ptSOCKS4, "SOCKS: connection closed"},
    {"auto on a refused port", [](TFixtures& F) { return F.Closed.Definition(); }, TProxyProtocol::Auto,
     false, "", false, ptUnknown, "refused"},
    // It stops at the first protocol the proxy answers in, whatever the
    // answer: the probe and that one try are all the proxy sees.
    {"auto reports the proxy's own refusal", [](TFixtures& F) { return F.Forbidden.Definition(); },
     TProxyProtocol::Auto, false, "", false, ptHTTP, "proxy refused the tunnel: HTTP/1.0 403 Forbidden", 2},
    {"auto stops at a 407", [](TFixtures& F) { return F.HTTPAuth.Definition(); }, TProxyProtocol::Auto, false,
     "", false, ptHTTP, "authentication refused", 2},
    {"auto stops at a 502", [](TFixtures& F) { return F.BadGateway.Definition(); }, TProxyProtocol::Auto,
     false, "", false, ptHTTP, "proxy refused the tunnel: HTTP/1.1 502 Bad Gateway", 2},
    {"auto stops at a wrong page over http", [](TFixtures& F) { return F.HTTP.Definition(); },
     TProxyProtocol::Auto, false, "absent", false, ptHTTP, "keyword not found", 2},
    {"auto reports refused credentials", [](TFixtures& F) { return F.SOCKS5Auth.Address() + ":u:wrong"; },
     TProxyProtocol::Auto, true, "", false, ptSOCKS5, "authentication refused", 3},
    // The fake reaches loopback targets only: nothing is sent to this one.
    {"auto stops at a socks5 refusal", [](TFixtures& F) { return F.SOCKS5.Address(); }, TProxyProtocol::Auto,
     false, "", false, ptSOCKS5, "SOCKS: host unreachable", 3, "http://192.0.2.1/"},
    // Without a reply in any protocol every one is tried, and none is named.
    {"auto goes on after silence", [](TFixtures& F) { return F.Silent.Definition(); }, TProxyProtocol::Auto,
     false, "", false, ptUnknown, "time-out", 4},
    {"auto goes on after garbage", [](TFixtures& F) { return F.Garbage.Definition(); }, TProxyProtocol::Auto,
     false, "", false, ptUnknown, "time-out", 4},
    {"auto goes on after a close", [](TFixtures& F) { return F.SOCKS4.Address(); }, TProxyProtocol::Auto,
     false, "absent", false, ptSOCKS4, "keyword not found", 4},
    // Credentials, judged.
    {"socks5 right pair, encoded",
     [](TFixtures& F) { return At("socks5", "u:p%3Aw%40d@", F.SOCKS5Auth.Port()); }, TProxyProtocol::HTTP,
     true, "", true, ptSOCKS5, ""},
    {"socks5 right pair, raw ':' and '@' in the password",
     [](TFixtures& F) { return At("socks5", "u:p:w@d@", F.SOCKS5Auth.Port()); }, TProxyProtocol::HTTP, true,
     "", true, ptSOCKS5, ""},
    {"socks5 wrong password", [](TFixtures& F) { return At("socks5", "u:nope@", F.SOCKS5Auth.Port()); },
     TProxyProtocol::HTTP, true, "", false, ptSOCKS5, "authentication refused"},
    {"socks5 without the credentials it wants",
     [](TFixtures& F) { return At("socks5", "", F.SOCKS5Auth.Port()); }, TProxyProtocol::HTTP, true, "",
     false, ptSOCKS5, "authentication refused"},
    {"socks4 right user id", [](TFixtures& F) { return At("socks4", "ident@", F.SOCKS4User.Port()); },
     TProxyProtocol::HTTP, true, "", true, ptSOCKS4, ""},
    {"socks4 wrong user id", [](TFixtures& F) { return At("socks4", "other:x@", F.SOCKS4User.Port()); },
     TProxyProtocol::HTTP, true, "", false, ptSOCKS4, "authentication refused"},
    // 0x5B: the right user id, but a target the fake does not reach.
    {"socks4 request rejected", [](TFixtures& F) { return At("socks4", "ident@", F.SOCKS4User.Port()); },
     TProxyProtocol::HTTP, true, "", false, ptSOCKS4, "SOCKS: request rejected", 0, "http://192.0.2.1/"},
    {"http right pair", [](TFixtures& F) { return At("http", "user:secret@", F.HTTPAuth.Port()); },
     TProxyProtocol::HTTP, true, "", true, ptHTTP, ""},
    {"http right pair, bare", [](TFixtures& F) { return F.HTTPAuth.Definition() + ":user:secret"; },
     TProxyProtocol::HTTP, true, "", true, ptHTTP, ""},
    {"http wrong pair: 407", [](TFixtures& F) { return F.HTTPAuth.Definition() + ":user:wrong"; },
     TProxyProtocol::HTTP, true, "", false, ptHTTP, "authentication refused"},
    {"http without credentials: 407", [](TFixtures& F) { return F.HTTPAuth.Definition(); },
     TProxyProtocol::HTTP, true, "", false, ptHTTP, "authentication refused"},
    {"credentials not checked: the port judges",
     [](TFixtures& F) { return F.HTTPAuth.Definition() + ":user:wrong"; }, TProxyProtocol::HTTP, false, "",
     true, ptHTTP, ""},
    // The keyword, through our own client and through libcurl.
    {"keyword found over http", [](TFixtures& F) { return F.HTTP.Definition(); }, TProxyProtocol::HTTP, false,
     "keyword", true, ptHTTP, ""},
    {"keyword missing over http", [](TFixtures& F) { return F.HTTP.Definition(); }, TProxyProtocol::HTTP,
     false, "absent", false, ptHTTP, "keyword not found"},
    {"keyword found over socks5", [](TFixtures& F) { return F.SOCKS5.Address(); }, TProxyProtocol::SOCKS5,
     false, "keyword", true, ptSOCKS5, ""},
    {"keyword missing over socks4", [](TFixtures& F) { return F.SOCKS4.Address(); }, TProxyProtocol::SOCKS4,
     false, "absent", false, ptSOCKS4, "keyword not found"},
    // Failures before any protocol.
    {"refused socks5", [](TFixtures& F) { return At("socks5", "", F.Closed.Port()); }, TProxyProtocol::HTTP,
     false, "", false, ptSOCKS5, "refused"},
    {"unknown scheme", [](TFixtures&) { return std::string("ftp://127.0.0.1:21"); }, TProxyProtocol::HTTP,
     false, "", false, ptUnknown, "bad definition"},
    {"scheme without a port", [](TFixtures&) { return std::string("socks5://127.0.0.1"); },
     TProxyProtocol::HTTP, false, "", false, ptUnknown, "bad definition"},
};

// Lets gtest print a failing case by its name instead of the struct's raw bytes.
void PrintTo(const TProtocolCase& Case, std::ostream* Out) { *Out << Case.Name; }

class CheckProtocols : public testing::TestWithParam<TProtocolCase> {};

TEST_P(CheckProtocols, EachProxyIsJudgedByItsProtocol) {
  const TProtocolCase& Case = GetParam();
  // Fresh servers for each case, so the connection and request counts start at zero.
  TFixtures Fixtures;
  TProxyCheckerSettings Settings = LoopbackSettings();
  // Without this, a definition with a scheme would be a bad definition.
  Settings.ReadSchemes = true;
  Settings.BareProtocol = Case.BareProtocol;
  Settings.CheckCredentials = Case.CheckCredentials;
  // Only the rows that need a target the fakes cannot reach replace the site's page.
  Settings.CheckURL = Case.URL != nullptr ? Case.URL : Fixtures.Site.URL("/some/page?q=1");
  Settings.ExpectText = Case.ExpectText;
  const std::string Definition = Case.Definition(Fixtures);
  const TCheckReport Report = CheckOne(Definition, cmPublicSite, Settings);
  // A server counts a connection on its own thread, so the test waits for the count first and then
  // checks that it is exact.
  if (Case.Connections != 0) {
    // A server counts a connection once its thread runs; none is made after
    // the report.
    EXPECT_TRUE(ProcessMessagesUntil([&] { return Fixtures.Connections() >= Case.Connections; }));
    EXPECT_EQ(Fixtures.Connections(), Case.Connections) << Definition;
  }
  EXPECT_EQ(Report.Working, Case.Works) << Definition << " failed: " << Report.FailReason;
  EXPECT_EQ(Report.ProxyType, Case.Type) << Definition;
  // A working row whose credentials went unchecked is judged by the port alone: no response time,
  // and the site sees no request.
  if (Case.Works && !Case.CheckCredentials && !Report.UserName.empty()) {
    // Judged by the port alone, as always without checked credentials.
    EXPECT_EQ(Report.ResponseTime, 0u);
    EXPECT_TRUE(Fixtures.Site.Requests().empty());
  } else if (Case.Works) {
    EXPECT_GT(Report.ResponseTime, 0u);
    ASSERT_FALSE(Fixtures.Site.Requests().empty());
    // Path and query reach the site unchanged through the tunnel.
    EXPECT_EQ(Fixtures.Site.Requests().back().Document, "/some/page?q=1");
  } else {
    EXPECT_EQ(Report.FailReason, Case.Reason) << Definition;
    // A failed report echoes the definition exactly as it was given.
    EXPECT_EQ(Report.Definition, Definition);
  }
}

INSTANTIATE_TEST_SUITE_P(Table, CheckProtocols, testing::ValuesIn(ProtocolCases),
                         [](const testing::TestParamInfo<TProtocolCase>& Info) {
                           std::string Name;
                           // Non-alphanumeric characters become '_', since parameter names accept
                           // only letters, digits and underscores. For example, "socks5 by scheme"
                           // becomes "socks5_by_scheme". The cast keeps isalnum defined for bytes
                           // above 127.
                           for (const char* C = Info.param.Name; *C != '\0'; ++C)
                             Name += std::isalnum(static_cast<unsigned char>(*C)) ? *C : '_';
                           return Name;
                         });

// The window proves an HTTP proxy's port with a connection of its own; the
// command line lets the tunnel's connection prove it.
TEST(CheckProtocols, WithoutTheProbeAnHTTPCheckConnectsOnce) {
  TLoopbackSite Site(MakeReply("200 OK", "page"));
  TClosedPort Closed;
  for (const bool Probe : {true, false}) {
    SCOPED_TRACE(Probe ? "probe" : "no probe");
    // Made inside the loop, so each pass counts its own connections.
    TLoopbackProxy Proxy(TProxyBehaviour::Tunnel);
    TProxyCheckerSettings Settings = LoopbackSettings();
    Settings.CheckURL = Site.URL("/");
    Settings.ProbeHTTPPort = Probe;
    EXPECT_TRUE(CheckOne(Proxy.Definition(), cmPublicSite, Settings).Working);
    // The probe plus the tunnel, or the tunnel alone.
    const int Expected = Probe ? 2 : 1;
    EXPECT_TRUE(ProcessMessagesUntil([&] { return Proxy.Connections() >= Expected; }));
    EXPECT_EQ(Proxy.Connections(), Expected);
    // Either way a closed port is judged by the port.
    const TCheckReport Refused = CheckOne(Closed.Definition(), cmPublicSite, Settings);
    EXPECT_FALSE(Refused.Working);
    EXPECT_EQ(Refused.FailReason, "refused");
    // With or without the probe, a refused connection is judged by the port.
    EXPECT_EQ(Refused.JudgedBy, TJudgedBy::Port);
  }
}

TEST(CheckProtocolsInternalServer, SOCKSProxiesFetchTheOKPage) {
  TLoopbackSocksProxy SOCKS5(TSocksVersion::SOCKS5), SOCKS4(TSocksVersion::SOCKS4);
  TProxyCheckerSettings Settings = LoopbackSettings();
  Settings.ReadSchemes = true;
  for (const std::string& Definition : {At("socks5", "", SOCKS5.Port()), At("socks4", "", SOCKS4.Port())}) {
    SCOPED_TRACE(Definition);
    const TCheckReport Report = CheckOne(Definition, cmInternalServer, Settings);
    EXPECT_TRUE(Report.Working) << Report.FailReason;
  }
  ASSERT_EQ(SOCKS5.Targets().size(), 1u);
  // rfind at position 0 tests for a prefix: the SOCKS5 tunnel went to a target on 127.0.0.1.
  EXPECT_EQ(SOCKS5.Targets()[0].rfind("127.0.0.1:", 0), 0u) << SOCKS5.Targets()[0];
  // The tunnel's connection proves the port: no probe beside it.
  EXPECT_EQ(SOCKS5.Connections(), 1);
  EXPECT_EQ(SOCKS4.Connections(), 1);
}

TEST(CheckDefaults, TheCONNECTAndTheGetAreTheBytesOfBefore) {
  // With the settings as they come, a public-site check sends exactly these.
  TLoopbackProxy Proxy(TProxyBehaviour::Reply, MakeReply("200 OK", "page"));
  TProxyCheckerSettings Settings = LoopbackSettings();
  // CheckURL is left as it comes, so the CONNECT goes to this URL's host on port 80. The Reply
  // fake answers the GET itself, and nothing goes out to that address.
  Settings.PublicSiteURL = "http://192.0.2.1/";
  const TCheckReport Report = CheckOne(Proxy.Definition() + ":user:secret", cmPublicSite, Settings);
  // Credentials are not checked: the port judged, nothing was sent.
  EXPECT_TRUE(Report.Working);
  // Credentials are not checked by default, so a definition carrying a pair is judged by the port
  // and no CONNECT is sent.
  EXPECT_TRUE(Proxy.ConnectRequests().empty());
  const TCheckReport Plain = CheckOne(Proxy.Definition(), cmPublicSite, Settings);
  EXPECT_TRUE(Plain.Working);
  ASSERT_EQ(Proxy.ConnectRequests().size(), 1u);
  // A CONNECT in HTTP/1.0 with no headers at all.
  EXPECT_EQ(Proxy.ConnectRequests()[0], "CONNECT 192.0.2.1:80 HTTP/1.0\r\n\r\n");
  ASSERT_EQ(Proxy.TunnelRequests().size(), 1u);
  EXPECT_EQ(Proxy.TunnelRequests()[0],
            "GET / HTTP/1.1\r\n"
            "Host: 192.0.2.1\r\n"
            "Accept: text/html, */*\r\n"
            "Accept-Encoding: identity\r\n"
            "User-Agent: Mozilla/3.0 (compatible; Indy Library)\r\n"
            "\r\n");
}

TEST(CheckDefaults, SchemesAreBadDefinitionsUnlessRead) {
  TLoopbackSocksProxy SOCKS5(TSocksVersion::SOCKS5);
  const TCheckReport Report = CheckOne(At("socks5", "", SOCKS5.Port()), cmPortOnly, LoopbackSettings());
  EXPECT_FALSE(Report.Working);
  EXPECT_EQ(Report.FailReason, "bad definition");
  // The bad definition is decided before any connection, even in port-only mode.
  EXPECT_EQ(SOCKS5.Connections(), 0);
}

TEST(CheckURL, OurOwnClientSendsTheURLsHostPathAndCredentials) {
  TLoopbackProxy Proxy(TProxyBehaviour::Reply, MakeReply("200 OK", "page"), 0);
  TProxyCheckerSettings Settings = LoopbackSettings();
  Settings.CheckURL = "http://192.0.2.9:8080/check/path?x=1";
  Settings.CheckCredentials = true;
  // Credentials are checked here, so the pair from the definition goes into the CONNECT as a Basic
  // Proxy-Authorization header.
  const TCheckReport Report = CheckOne(Proxy.Definition() + ":user:secret", cmPublicSite, Settings);
  EXPECT_TRUE(Report.Working) << Report.FailReason;
  ASSERT_EQ(Proxy.ConnectRequests().size(), 1u);
  EXPECT_EQ(Proxy.ConnectRequests()[0],
            "CONNECT 192.0.2.9:8080 HTTP/1.0\r\nProxy-Authorization: Basic dXNlcjpzZWNyZXQ=\r\n\r\n");
  ASSERT_EQ(Proxy.TunnelRequests().size(), 1u);
  // The request line carries the path and query, and the Host header keeps the port because 8080
  // is not the default.
  EXPECT_EQ(Proxy.TunnelRequests()[0].rfind("GET /check/path?x=1 HTTP/1.1\r\nHost: 192.0.2.9:8080\r\n", 0),
            0u)
      << Proxy.TunnelRequests()[0];
}

TEST(CheckReasons, StatusLinesOfTheTargetAndThePortMode) {
  TLoopbackSite Missing(MakeReply("404 Not Found", "none"));
  TLoopbackSite Empty(MakeReply("200 OK", ""));
  TLoopbackProxy HTTP(TProxyBehaviour::Tunnel);
  TLoopbackSocksProxy SOCKS5(TSocksVersion::SOCKS5);
  // A web server such as nginx, asked for a tunnel.
  TLoopbackProxy NoConnect(TProxyBehaviour::Greeting, "HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\n\r\n");
  TClosedPort Closed;
  // The target's own status line is quoted in the reason. An empty body fails as "empty page". A
  // 400 to CONNECT gets a hint. Port-only mode takes the protocol from the scheme, both when it
  // works and when the port is refused.
  struct {
    const char* Name;
    std::string Definition;
    std::string URL;
    TCheckMode Mode;
    bool Works;
    TProxyType Type;
    const char* Reason;
  } Cases[] = {
      {"404 through http", HTTP.Definition(), Missing.URL(), cmPublicSite, false, ptHTTP,
       "site answered through the proxy: HTTP/1.1 404 Not Found"},
      {"404 through socks5", At("socks5", "", SOCKS5.Port()), Missing.URL(), cmPublicSite, false, ptSOCKS5,
       "site answered through the proxy: HTTP/1.1 404 Not Found"},
      {"empty page through socks5", At("socks5", "", SOCKS5.Port()), Empty.URL(), cmPublicSite, false,
       ptSOCKS5, "empty page"},
      {"400 to CONNECT", NoConnect.Definition(), Missing.URL(), cmPublicSite, false, ptHTTP,
       "proxy refused the tunnel: HTTP/1.1 400 Bad Request (no CONNECT support)"},
      {"port mode takes the scheme's protocol", At("socks5", "", SOCKS5.Port()), Missing.URL(), cmPortOnly,
       true, ptSOCKS5, ""},
      {"port mode on a refused port", At("socks4", "", Closed.Port()), Missing.URL(), cmPortOnly, false,
       ptSOCKS4, "refused"},
  };
  for (const auto& Case : Cases) {
    SCOPED_TRACE(Case.Name);
    TProxyCheckerSettings Settings = LoopbackSettings();
    Settings.ReadSchemes = true;
    Settings.CheckURL = Case.URL;
    const TCheckReport Report = CheckOne(Case.Definition, Case.Mode, Settings);
    EXPECT_EQ(Report.Working, Case.Works);
    EXPECT_EQ(Report.ProxyType, Case.Type);
    EXPECT_EQ(Report.FailReason, Case.Reason);
  }
}

TEST(CheckLimits, ASOCKSProxyThatNeverAnswersFailsWithinTheLimits) {
  // The HTTP fake waits 10 s for a request line; the SOCKS5 greeting is no
  // line, so only the check's own limits can end the wait.
  TLoopbackProxy Silent(TProxyBehaviour::Silent);
  TProxyCheckerSettings Settings = LoopbackSettings();
  Settings.BareProtocol = TProxyProtocol::SOCKS5;
  Settings.CheckURL = "http://127.0.0.1:9/";
  // The read limit of 200 ms ends the wait; the site on port 9 is never reached.
  const TCheckReport Report = CheckOne(Silent.Definition(), cmPublicSite, Settings, 200);
  EXPECT_FALSE(Report.Working);
  EXPECT_EQ(Report.FailReason, "time-out");
}

TEST(CheckLimits, StopCutsASOCKSCheckShort) {
  // No limits at all, and a site that never answers: only the stop request
  // can end the check.
  TLoopbackProxy Silent(TProxyBehaviour::Silent);
  TLoopbackSocksProxy SOCKS5(TSocksVersion::SOCKS5);
  TProxyCheckerSettings Settings = LoopbackSettings();
  Settings.BareProtocol = TProxyProtocol::Auto;
  Settings.CheckURL = "http://127.0.0.1:" + std::to_string(Silent.Port()) + "/";
  TCheckRecorder Recorder;
  // Both zeros together with the silent site leave Stop as the only way out.
  TProxyChecker Checker(1, 0, 0, cmPublicSite, Recorder.OnWorking(), Recorder.OnFailed(),
                        Recorder.OnCompleted(), Settings);
  // HTTP first: the SOCKS5 fake closes on it; then SOCKS5 reaches the site.
  Checker.AddProxies({SOCKS5.Address()});
  // A connection at the silent site shows that the SOCKS5 try has already reached it.
  ASSERT_TRUE(ProcessMessagesUntil([&] { return Silent.Connections() >= 1; }, 60000));
  Checker.Stop();
  // Checked right after Stop returns, without pumping messages, so Stop must have delivered the
  // report by then.
  ASSERT_EQ(Recorder.Reports.size(), 1u);
  EXPECT_FALSE(Recorder.Reports[0].Working);
  // Neither the HTTP try's reason nor a SOCKS4 try after the stop.
  EXPECT_EQ(Recorder.Reports[0].FailReason, "cancelled");
  EXPECT_EQ(Recorder.Reports[0].ProxyType, ptUnknown);
  // One SOCKS5 tunnel and nothing after it.
  EXPECT_EQ(SOCKS5.Targets().size(), 1u);
}

// openssl s_server on a free loopback port with a certificate of its own for
// 127.0.0.1, serving the files of a private folder; ended when the object goes.
class TLoopbackTLSSite {
 public:
  // False with the reason when openssl is missing or does not start.
  bool Start(const std::string& Page, std::string& Error) {
    // The certificate, the key and the page go into a private folder that the destructor removes.
    FFolder = MakePrivateTempFolder("proxychecker-tls");
    std::ofstream(FFolder + "/page.html") << Page;
    const std::string MakeCertificate =
        "openssl req -x509 -newkey rsa:2048 -nodes -days 1 -subj /CN=127.0.0.1 "
        "-addext subjectAltName=IP:127.0.0.1 -keyout '" +
        FFolder + "/key.pem' -out '" + FFolder + "/cert.pem' >/dev/null 2>&1";
    // A nonzero status, for example when openssl is not installed, ends Start with a reason.
    if (std::system(MakeCertificate.c_str()) != 0) {
      Error = "openssl cannot make a certificate";
      return false;
    }
    {
      // Binding port 0 lets the kernel choose a free port. The socket closes at the end of the
      // block so that s_server can bind the same port.
      const TSocket Probe = BindLoopback(0);
      sockaddr_in Address{};
      socklen_t Length = sizeof Address;
      ::getsockname(Probe.Handle(), reinterpret_cast<sockaddr*>(&Address), &Length);
      FPort = ntohs(Address.sin_port);
    }
    const std::string Accept = "127.0.0.1:" + std::to_string(FPort);
    posix_spawn_file_actions_t Actions;
    posix_spawn_file_actions_init(&Actions);
    // s_server runs in the folder, so the relative cert.pem and key.pem resolve there and -WWW
    // serves page.html from it.
    posix_spawn_file_actions_addchdir_np(&Actions, FFolder.c_str());
    // Its output goes to /dev/null so that it stays out of the test log.
    posix_spawn_file_actions_addopen(&Actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&Actions, 2, "/dev/null", O_WRONLY, 0);
    const char* Arguments[] = {"openssl", "s_server", "-accept", Accept.c_str(), "-cert", "cert.pem",
                               "-key",    "key.pem",  "-WWW",    "-quiet",       nullptr};
    const int Result =
        posix_spawnp(&FPid, "openssl", &Actions, nullptr, const_cast<char**>(Arguments), environ);
    posix_spawn_file_actions_destroy(&Actions);
    if (Result != 0) {
      // Reset so that the destructor does not signal a process that never started.
      FPid = -1;
      Error = "cannot start openssl s_server";
      return false;
    }
    // Waits up to 10 s for the listener. If it never appears, FPid is still set and the destructor
    // ends the child.
    if (!ProcessMessagesUntil([this] { return IsLocalPortInUse(FPort); }, 10000)) {
      Error = "openssl s_server does not answer";
      return false;
    }
    return true;
  }
  ~TLoopbackTLSSite() {
    if (FPid > 0) {
      ::kill(FPid, SIGTERM);
      int Status = 0;
      ::waitpid(FPid, &Status, 0);
    }
    if (!FFolder.empty()) {
      std::error_code Ignored;
      // Errors while removing are ignored, since a destructor must not throw.
      std::filesystem::remove_all(FFolder, Ignored);
    }
  }

  std::string URL() const { return "https://127.0.0.1:" + std::to_string(FPort) + "/page.html"; }
  // The self-signed certificate serves as its own authority.
  std::string CAFile() const { return FFolder + "/cert.pem"; }

 private:
  pid_t FPid = -1;
  uint16_t FPort = 0;
  std::string FFolder;
};

TEST(CheckHTTPS, CertificatesCredentialsAndKeywordThroughEachProxy) {
  TLoopbackTLSSite Site;
  std::string Error;
  if (!Site.Start("<html>a secure page</html>", Error))
    GTEST_SKIP() << Error;
  TLoopbackSocksProxy SOCKS5(TSocksVersion::SOCKS5);
  TLoopbackProxy HTTP(TProxyBehaviour::Tunnel);
  TLoopbackProxy HTTPAuth(TProxyBehaviour::Tunnel, {}, 0, "user:secret");
  struct {
    const char* Name;
    std::string Definition;
    bool Verify;
    bool WithCAFile;
    const char* ExpectText;
    bool Works;
    TProxyType Type;
    const char* Reason;
  } Cases[] = {
      {"socks5, verified", At("socks5", "", SOCKS5.Port()), true, true, "secure", true, ptSOCKS5, ""},
      {"socks5, keyword missing", At("socks5", "", SOCKS5.Port()), true, true, "absent", false, ptSOCKS5,
       "keyword not found"},
      {"socks5, not trusted", At("socks5", "", SOCKS5.Port()), true, false, "", false, ptSOCKS5,
       "TLS: certificate not trusted"},
      {"socks5, not verified", At("socks5", "", SOCKS5.Port()), false, false, "", true, ptSOCKS5, ""},
      {"http tunnel, verified", HTTP.Definition(), true, true, "secure", true, ptHTTP, ""},
      {"http tunnel, not trusted", HTTP.Definition(), true, false, "", false, ptHTTP,
       "TLS: certificate not trusted"},
      {"http tunnel, right credentials", At("http", "user:secret@", HTTPAuth.Port()), true, true, "", true,
       ptHTTP, ""},
      {"http tunnel, wrong credentials", At("http", "user:wrong@", HTTPAuth.Port()), true, true, "", false,
       ptHTTP, "authentication refused"},
  };
  for (const auto& Case : Cases) {
    SCOPED_TRACE(Case.Name);
    TProxyCheckerSettings Settings = LoopbackSettings();
    Settings.ReadSchemes = true;
    Settings.CheckCredentials = true;
    Settings.CheckURL = Site.URL();
    Settings.VerifyTLS = Case.Verify;
    // An empty path means no extra authority is given.
    Settings.CAFile = Case.WithCAFile ? Site.CAFile() : "";
    Settings.ExpectText = Case.ExpectText;
    // TLS handshakes under the sanitizers take their time.
    const TCheckReport Report = CheckOne(Case.Definition, cmPublicSite, Settings, 5000);
    EXPECT_EQ(Report.Working, Case.Works) << Report.FailReason;
    EXPECT_EQ(Report.ProxyType, Case.Type);
    EXPECT_EQ(Report.FailReason, Case.Reason);
  }
  // libcurl's CONNECT, not our own, carried the https checks.
  ASSERT_FALSE(HTTP.ConnectRequests().empty());
  // A CONNECT line ending in HTTP/1.1 is libcurl's, not the HTTP/1.0 CONNECT shown in the defaults
  // test.
  EXPECT_EQ(HTTP.ConnectRequests()[0].rfind("CONNECT 127.0.0.1:", 0), 0u);
  EXPECT_NE(HTTP.ConnectRequests()[0].find(" HTTP/1.1\r\n"), std::string::npos) << HTTP.ConnectRequests()[0];
}

}  // namespace
