// The checker against a real proxy server: tinyproxy on a loopback port.
// Without tinyproxy the tests are skipped, except under CI, where they fail.

#include <gtest/gtest.h>

#include <memory>

#include "CheckRecorder.h"
#include "LoopbackServers.h"
#include "RealProxyServers.h"
#include "TestUtils.h"
#include "uProxyChecker.h"

namespace {

class Tinyproxy : public testing::Test {
 protected:
  void SetUp() override { START_REAL_SERVER(Proxy); }

  // Checks the tinyproxy definition in Mode and returns the one report.
  TCheckReport Check(TCheckMode Mode, const std::string& PublicSiteURL) {
    TCheckRecorder Recorder;
    TProxyCheckerSettings Settings;
    Settings.PublicSiteURL = PublicSiteURL;
    Settings.ServerAddress = [] { return std::string("127.0.0.1"); };
    {
      TProxyChecker Checker(2, 2000, 5000, Mode, Recorder.OnWorking(), Recorder.OnFailed(),
                            Recorder.OnCompleted(), Settings);
      Checker.AddProxies({Proxy.Definition()});
      EXPECT_TRUE(ProcessMessagesUntil([&] { return Recorder.CompletedCount > 0; }, 60000));
    }
    EXPECT_EQ(Recorder.Reports.size(), 1u);
    return Recorder.Reports.empty() ? TCheckReport{} : Recorder.Reports[0];
  }

  TTinyproxy Proxy;
};

TEST_F(Tinyproxy, WorksThroughItsTunnelToTheInternalServer) {
  const TCheckReport Report = Check(cmInternalServer, "http://127.0.0.1:9/");
  EXPECT_TRUE(Report.Working) << Proxy.LogText();
  EXPECT_EQ(Report.Host, "127.0.0.1");
  EXPECT_EQ(Report.Port, Proxy.Port());
  EXPECT_EQ(Report.ProxyType, ptHTTP);
  EXPECT_GT(Report.ResponseTime, 0u);
  EXPECT_NE(Proxy.LogText().find("CONNECT 127.0.0.1:"), std::string::npos) << Proxy.LogText();
}

TEST_F(Tinyproxy, WorksThroughItsTunnelToThePublicSite) {
  TLoopbackSite Site(MakeReply("200 OK", "<html>the public page</html>"));
  const TCheckReport Report = Check(cmPublicSite, Site.URL());
  EXPECT_TRUE(Report.Working) << Proxy.LogText();
  EXPECT_GT(Report.ResponseTime, 0u);
  ASSERT_EQ(Site.Requests().size(), 1u);
  EXPECT_EQ(Site.Requests()[0].Document, "/");
}

TEST_F(Tinyproxy, FailsWhenThePublicSiteCannotBeReached) {
  TClosedPort Nowhere;
  const TCheckReport Report = Check(cmPublicSite, "http://127.0.0.1:" + std::to_string(Nowhere.Port()) + "/");
  EXPECT_FALSE(Report.Working);
  EXPECT_EQ(Report.Definition, Proxy.Definition());
}

TEST_F(Tinyproxy, PortOnlyNeedsNoRequest) {
  const TCheckReport Report = Check(cmPortOnly, "http://127.0.0.1:9/");
  EXPECT_TRUE(Report.Working);
  EXPECT_EQ(Report.ResponseTime, 0u);
}

}  // namespace
