// Judge runs through real proxy programs, as each is configured: what it
// adds to a request decides its level.

#include <unistd.h>

#include <gtest/gtest.h>

#include <map>

#include "CheckRecorder.h"
#include "RealProxyServers.h"
#include "TestUtils.h"
#include "uProxyChecker.h"

namespace {

// Judges Definitions at once through our own judge; what it said of each
// working proxy, by port. ServerPortOffset keeps the test's server apart.
std::map<int32_t, TJudgeResult> JudgeAll(const std::vector<std::string>& Definitions, int ServerPortOffset) {
  TProxyCheckerSettings Settings;
  Settings.ReadSchemes = true;
  Settings.ServerAddress = [] { return std::string("127.0.0.1"); };
  // ServerPortOffset lands inside this process's 20-port block, as in the loopback tests, so each
  // test's judge server gets a port of its own.
  Settings.FirstServerPort = 20000 + getpid() % 600 * 20 + ServerPortOffset;
  TJudgeRecorder Recorder;
  TProxyChecker Checker(static_cast<int>(Definitions.size()), 2000, 5000, cmJudge, Recorder.OnWorking(),
                        Recorder.OnFailed(), Recorder.OnCompleted(), Settings);
  Checker.SetOnProxyJudged(Recorder.OnJudged());
  Checker.AddProxies(Definitions);
  // EXPECT is used rather than ASSERT because gtest's ASSERT macros can only return from void
  // functions. Real proxy programs get up to 60000 for the run.
  EXPECT_TRUE(WaitForCompletions(Recorder, 1, 60000));
  // Only proxies that reached the judged callback appear here, so a failed proxy shows up as a
  // missing port in the caller's count check.
  return Recorder.ByPort;
}


TEST(JudgeRealProxies, TinyproxyAndMicrosocksAsConfigured) {
  TTinyproxy Default, WithoutVia({}, {"DisableViaHeader Yes"}), Telling({}, {"XTinyproxy Yes"});
  TMicrosocks Socks;
  START_REAL_SERVER(Default);
  START_REAL_SERVER(WithoutVia);
  START_REAL_SERVER(Telling);
  START_REAL_SERVER(Socks);
  struct {
    const char* Name;
    std::string Definition;
    uint16_t Port;
    TAnonymity Level;
    std::string ReasonStart;
  } Cases[] = {
      {"tinyproxy", Default.Definition(), Default.Port(), TAnonymity::Anonymous, "Via: 1.1 "},
      {"tinyproxy without Via", WithoutVia.Definition(), WithoutVia.Port(), TAnonymity::Elite, "no proxy header"},
      {"tinyproxy with X-Tinyproxy", Telling.Definition(), Telling.Port(), TAnonymity::Transparent,
       "X-Tinyproxy: 127.0.0.1"},
      {"microsocks", "socks5://" + Socks.Definition(), Socks.Port(), TAnonymity::Elite, "SOCKS5 tunnel: "},
  };
  std::vector<std::string> Definitions;
  for (const auto& Case : Cases)
    Definitions.push_back(Case.Definition);
  std::map<int32_t, TJudgeResult> Judged = JudgeAll(Definitions, 12);
  for (const auto& Case : Cases) {
    SCOPED_TRACE(Case.Name);
    // Only the default tinyproxy's log is printed, whichever case fails.
    ASSERT_EQ(Judged.count(Case.Port), 1u) << Default.LogText();
    const TJudgeResult& Judge = Judged[Case.Port];
    EXPECT_EQ(AnonymityName(Judge.Level), std::string(AnonymityName(Case.Level)));
    // Only a prefix is checked, since real programs append their own text after it, such as a host
    // after "Via: 1.1 ".
    EXPECT_EQ(Judge.Reason.rfind(Case.ReasonStart, 0), 0u) << Judge.Reason;
    EXPECT_EQ(Judge.ExitAddress, "127.0.0.1");
  }
}

// squid by its forwarded_for and via directives.
TEST(JudgeRealProxies, SquidAsConfigured) {
  // Each TSquid takes the forwarded_for mode and whether Via is on, matching the case names below.
  TSquid On("on", true), Off("off", true), Deleted("delete", false), Passed("transparent", false),
      DeletedWithVia("delete", true);
  for (TSquid* Squid : {&On, &Off, &Deleted, &Passed, &DeletedWithVia})
    START_REAL_SERVER(*Squid);
  struct {
    const char* Name;
    const TSquid& Squid;
    TAnonymity Level;
    std::string ReasonStart;
  } Cases[] = {
      {"forwarded_for on", On, TAnonymity::Transparent, "X-Forwarded-For: 127.0.0.1"},
      {"forwarded_for off", Off, TAnonymity::Anonymous, ""},
      {"forwarded_for delete, via off", Deleted, TAnonymity::Elite, "no proxy header"},
      {"forwarded_for transparent, via off", Passed, TAnonymity::Elite, "no proxy header"},
      {"forwarded_for delete, via on", DeletedWithVia, TAnonymity::Anonymous, "Via: 1.1 "},
  };
  std::vector<std::string> Definitions;
  for (const auto& Case : Cases)
    Definitions.push_back(Case.Squid.Definition());
  std::map<int32_t, TJudgeResult> Judged = JudgeAll(Definitions, 13);
  for (const auto& Case : Cases) {
    SCOPED_TRACE(Case.Name);
    // On a missing verdict, the log of the squid under test is printed.
    ASSERT_EQ(Judged.count(Case.Squid.Port()), 1u) << Case.Squid.LogText();
    const TJudgeResult& Judge = Judged[Case.Squid.Port()];
    EXPECT_EQ(AnonymityName(Judge.Level), std::string(AnonymityName(Case.Level))) << Judge.Reason;
    EXPECT_EQ(Judge.Reason.rfind(Case.ReasonStart, 0), 0u) << Judge.Reason;
  }
}

}  // namespace
