// Judge runs against fake proxies on loopback: each kind of proxy gets its
// level, the header that decided it and its exit address; a proxy that does
// not bring the judge's echo back fails; a judge that cannot be asked stops
// the run before any proxy is judged.

#include <unistd.h>

#include <gtest/gtest.h>

#include <map>
#include <regex>

#include "CheckRecorder.h"
#include "LoopbackServers.h"
#include "TestUtils.h"
#include "uProxyChecker.h"

namespace {

// The server port is 20000 + (pid % 600) * 20 + 10, so pid 1234 gives 20000 + 34 * 20 + 10 =
// 20690. Each test process gets its own block of 20 ports, and offset 10 keeps this file's server
// apart from offsets 12 and 13 used by the real-proxy tests.
TProxyCheckerSettings JudgeSettings() {
  TProxyCheckerSettings Settings;
  Settings.ReadSchemes = true;
  Settings.ServerAddress = [] { return std::string("127.0.0.1"); };
  Settings.FirstServerPort = 20000 + getpid() % 600 * 20 + 10;
  return Settings;
}

TEST(JudgeCheck, EachProxyGetsItsLevelReasonAndExitAddress) {
  TLoopbackForwardProxy Plain, Via(THTTPHeaders{{"Via", "1.1 fake"}}),
      Ours(THTTPHeaders{{"X-Forwarded-For", "127.0.0.1"}}), Other(THTTPHeaders{{"X-Forwarded-For", "192.0.2.55"}}),
      Exit({}, "127.0.0.2");
  // A page of the proxy's own, and the judge's echo with another token.
  TLoopbackForwardProxy Junk({}, "127.0.0.1", [](const std::string&) {
    // The reply ignores what the judge sent. Its Content-Length of 14 matches the 14 characters of
    // "<html>ad</html", so the checker reads a complete page that simply is not the echo.
    return std::string("HTTP/1.1 200 OK\r\nContent-Length: 14\r\n\r\n<html>ad</html");
  });
  TLoopbackForwardProxy Rewritten({}, "127.0.0.1", [](const std::string& Reply) {
    // Only the first hex digit of the token is replaced, so the echo keeps its shape but no longer
    // carries the token that was sent.
    return std::regex_replace(Reply, std::regex("\"token\":\"[0-9a-f]"), "\"token\":\"x");
  });
  TLoopbackSocksProxy SOCKS5(TSocksVersion::SOCKS5);
  struct {
    const char* Name;
    std::string Definition;
    int32_t Port;
    bool Works;
    std::string Text;  // the level's reason, or why it failed
    TAnonymity Level;
    std::string Exit;
  } Cases[] = {
      {"adds nothing", Plain.Definition(), Plain.Port(), true, "no proxy header", TAnonymity::Elite, "127.0.0.1"},
      {"adds Via", Via.Definition(), Via.Port(), true, "Via: 1.1 fake", TAnonymity::Anonymous, "127.0.0.1"},
      {"passes our address on", Ours.Definition(), Ours.Port(), true, "X-Forwarded-For: 127.0.0.1",
       TAnonymity::Transparent, "127.0.0.1"},
      {"passes another address on", Other.Definition(), Other.Port(), true, "X-Forwarded-For: 192.0.2.55",
       TAnonymity::Anonymous, "127.0.0.1"},
      {"leaves from another address", Exit.Definition(), Exit.Port(), true, "no proxy header", TAnonymity::Elite,
       "127.0.0.2"},
      {"serves its own page", Junk.Definition(), Junk.Port(), false, "wrong answer", TAnonymity::Elite, ""},
      {"alters the echo", Rewritten.Definition(), Rewritten.Port(), false, "wrong answer", TAnonymity::Elite, ""},
      {"SOCKS5", "socks5://" + SOCKS5.Address(), SOCKS5.Port(), true,
       "SOCKS5 tunnel: the proxy cannot change the request", TAnonymity::Elite, "127.0.0.1"},
  };
  TJudgeRecorder Recorder;
  std::vector<std::string> Definitions;
  for (const auto& Case : Cases)
    Definitions.push_back(Case.Definition);
  TProxyChecker Checker(4, 2000, 2000, cmJudge, Recorder.OnWorking(), Recorder.OnFailed(), Recorder.OnCompleted(),
                        JudgeSettings());
  // The judged callback is installed before AddProxies, so no verdict can arrive before the
  // recorder is listening.
  Checker.SetOnProxyJudged(Recorder.OnJudged());
  Checker.AddProxies(Definitions);
  // The whole run reports completion once, so waiting for a single completion means every proxy
  // has been reported.
  ASSERT_TRUE(WaitForCompletions(Recorder, 1));
  EXPECT_EQ(Checker.JudgeError(), "");
  // Every case, working or failed, must produce exactly one report.
  ASSERT_EQ(Recorder.Reports.size(), std::size(Cases));
  for (const auto& Case : Cases) {
    SCOPED_TRACE(Case.Name);
    // Working reports are matched by port and failed ones by definition. Since -1 is never a port,
    // a failed report can only match through its definition.
    const auto Report = std::find_if(Recorder.Reports.begin(), Recorder.Reports.end(),
                                     [&](const TCheckReport& R) { return (R.Working ? R.Port : -1) == Case.Port ||
                                                                          R.Definition == Case.Definition; });
    ASSERT_NE(Report, Recorder.Reports.end());
    EXPECT_EQ(Report->Working, Case.Works) << Report->FailReason;
    if (!Case.Works) {
      EXPECT_EQ(Report->FailReason, Case.Text);
      // A proxy that failed must never reach the judged callback.
      EXPECT_EQ(Recorder.ByPort.count(Case.Port), 0u);
      continue;
    }
    ASSERT_EQ(Recorder.ByPort.count(Case.Port), 1u);
    const TJudgeResult& Judge = Recorder.ByPort[Case.Port];
    // Comparing names rather than enum values makes a mismatch print readable levels.
    EXPECT_EQ(AnonymityName(Judge.Level), std::string(AnonymityName(Case.Level)));
    EXPECT_EQ(Judge.Reason, Case.Text);
    EXPECT_EQ(Judge.ExitAddress, Case.Exit);
  }
  // An HTTP proxy is asked as a browser asks it: the whole address, no CONNECT.
  ASSERT_EQ(Plain.RequestLines().size(), 1u);
  // rfind with position 0 only matches at the start, so this is a prefix check on the absolute-URI
  // GET line.
  EXPECT_EQ(Plain.RequestLines()[0].rfind("GET http://127.0.0.1:", 0), 0u) << Plain.RequestLines()[0];
}

TEST(JudgeCheck, AJudgeThatDoesNotAnswerDirectlyStopsTheRunBeforeAnyCheck) {
  TLoopbackForwardProxy Proxy;
  TClosedPort Closed;
  // Both setups make the judge unreachable without a proxy: a closed remote port, or our own judge
  // with an empty address.
  for (const bool Remote : {false, true}) {
    SCOPED_TRACE(Remote ? "a judge elsewhere" : "our own judge without an address");
    TProxyCheckerSettings Settings = JudgeSettings();
    if (Remote)
      Settings.JudgeURL = "http://" + Closed.Definition();
    else
      Settings.ServerAddress = [] { return std::string(); };
    TJudgeRecorder Recorder;
    TProxyChecker Checker(2, 1000, 1000, cmJudge, Recorder.OnWorking(), Recorder.OnFailed(),
                          Recorder.OnCompleted(), Settings);
    Checker.AddProxies({Proxy.Definition()});
    ASSERT_TRUE(WaitForCompletions(Recorder, 1));
    EXPECT_NE(Checker.JudgeError().find("does not answer a request without a proxy"), std::string::npos)
        << Checker.JudgeError();
    // The judge failure must stop the run before any proxy report is made.
    EXPECT_TRUE(Recorder.Reports.empty());
  }
  // This is checked after both runs, so neither run sent the proxy a single request.
  EXPECT_TRUE(Proxy.RequestLines().empty());
}

}  // namespace
