// The libcurl check layer: how a request maps onto the transfer's options,
// and transfers through loopback SOCKS fakes that stall or are cancelled.

#include "uCurlCheck.h"

#include <gtest/gtest.h>

#include <atomic>

#include "LoopbackServers.h"

namespace {

TEST(CurlCheckOptions, MapTheRequest) {
  struct {
    const char* Name;
    TCurlProxyKind Kind;
    const char* URL;
    const char* Address;
    const char* Proxy;
    bool Tunnel;
  } Cases[] = {
      {"socks5, numeric target", TCurlProxyKind::SOCKS5, "http://192.0.2.1/", "10.0.0.1",
       "socks5://10.0.0.1:1080", false},
      {"socks5, named target: the proxy resolves", TCurlProxyKind::SOCKS5, "https://example.com/x",
       "10.0.0.1", "socks5h://10.0.0.1:1080", false},
      {"socks4, numeric target", TCurlProxyKind::SOCKS4, "http://127.0.0.1:8080/", "10.0.0.1",
       "socks4://10.0.0.1:1080", false},
      {"socks4, named target", TCurlProxyKind::SOCKS4, "http://example.com/", "10.0.0.1",
       "socks4a://10.0.0.1:1080", false},
      {"socks5, IPv6 target and proxy", TCurlProxyKind::SOCKS5, "http://[2001:db8::1]:80/", "::1",
       "socks5://[::1]:1080", false},
      {"http tunnel", TCurlProxyKind::HTTPTunnel, "https://example.com/", "10.0.0.1", "http://10.0.0.1:1080",
       true},
  };
  for (const auto& Case : Cases) {
    SCOPED_TRACE(Case.Name);
    TCurlCheckRequest Request;
    Request.ProxyKind = Case.Kind;
    Request.URL = Case.URL;
    Request.ProxyAddress = Case.Address;
    Request.ProxyPort = 1080;
    const TCurlCheckOptions Options = CurlCheckOptions(Request);
    EXPECT_EQ(Options.Proxy, Case.Proxy);
    EXPECT_EQ(Options.Tunnel, Case.Tunnel);
    EXPECT_FALSE(Options.SendCredentials);
    EXPECT_TRUE(Options.VerifyPeer);
    EXPECT_TRUE(Options.VerifyHost);
    EXPECT_EQ(Options.CAFile, "");
  }
}

TEST(CurlCheckOptions, TLSCredentialsAndLimitsReachTheTransfer) {
  TCurlCheckRequest Request;
  Request.URL = "https://127.0.0.1/";
  Request.ProxyAddress = "127.0.0.1";
  Request.ProxyPort = 1;
  Request.UserName = "u";
  Request.VerifyTLS = false;
  Request.CAFile = "/some/ca.pem";
  Request.ConnectTimeoutMs = 700;
  Request.TotalTimeoutMs = 2500;
  TCurlCheckOptions Options = CurlCheckOptions(Request);
  EXPECT_TRUE(Options.SendCredentials);
  EXPECT_FALSE(Options.VerifyPeer);
  EXPECT_FALSE(Options.VerifyHost);
  EXPECT_EQ(Options.CAFile, "/some/ca.pem");
  EXPECT_EQ(Options.ConnectTimeoutMs, 700);
  EXPECT_EQ(Options.TotalTimeoutMs, 2500);
  // No limit of ours is no limit for libcurl either (0), never a negative one.
  Request.ConnectTimeoutMs = -1;
  Request.TotalTimeoutMs = 0;
  Options = CurlCheckOptions(Request);
  EXPECT_EQ(Options.ConnectTimeoutMs, 0);
  EXPECT_EQ(Options.TotalTimeoutMs, 0);
}

TCurlCheckRequest ThroughSOCKS5(const TLoopbackSocksProxy& Proxy, const std::string& URL) {
  TCurlCheckRequest Request;
  Request.URL = URL;
  Request.ProxyKind = TCurlProxyKind::SOCKS5;
  Request.ProxyAddress = "127.0.0.1";
  Request.ProxyPort = Proxy.Port();
  Request.ConnectTimeoutMs = 2000;
  Request.ReadTimeoutMs = 300;
  Request.TotalTimeoutMs = 20000;
  return Request;
}

TEST(CurlCheck, ABodyIsCutAtItsBoundAndTheReplyStillCounts) {
  std::string Page(100000, 'x');
  Page += "end";
  TLoopbackSite Site(MakeReply("200 OK", Page));
  TLoopbackSocksProxy Proxy(TSocksVersion::SOCKS5);
  TCurlCheckRequest Request = ThroughSOCKS5(Proxy, Site.URL());
  Request.MaxBodyBytes = 1000;
  const TCurlCheckResult Result = CurlCheck(Request);
  EXPECT_EQ(Result.Error, TCurlCheckError::None) << Result.Reason;
  EXPECT_EQ(Result.StatusCode, 200);
  EXPECT_EQ(Result.StatusLine, "HTTP/1.1 200 OK");
  EXPECT_EQ(Result.Body, std::string(1000, 'x'));
  EXPECT_TRUE(Result.BodyCut);
  EXPECT_GT(Result.ElapsedMs, 0u);
}

TEST(CurlCheck, ATargetThatSaysNothingEndsAtTheReadTimeOut) {
  // A site that accepts and never answers: the total limit is far away, so
  // only the read time-out can end the wait.
  TLoopbackProxy Silent(TProxyBehaviour::Silent);
  TLoopbackSocksProxy Proxy(TSocksVersion::SOCKS5);
  const TCurlCheckResult Result =
      CurlCheck(ThroughSOCKS5(Proxy, "http://127.0.0.1:" + std::to_string(Silent.Port()) + "/"));
  EXPECT_EQ(Result.Error, TCurlCheckError::TimedOut) << Result.Reason;
  EXPECT_EQ(Result.Reason, "time-out");
}

TEST(CurlCheck, ACancelEndsTheTransfer) {
  TLoopbackProxy Silent(TProxyBehaviour::Silent);
  TLoopbackSocksProxy Proxy(TSocksVersion::SOCKS5);
  TCurlCheckRequest Request = ThroughSOCKS5(Proxy, "http://127.0.0.1:" + std::to_string(Silent.Port()) + "/");
  Request.ReadTimeoutMs = 0;
  std::atomic<int> Asked = 0;
  Request.IsCancelled = [&Asked] { return ++Asked > 2; };
  const TCurlCheckResult Result = CurlCheck(Request);
  EXPECT_EQ(Result.Error, TCurlCheckError::Cancelled) << Result.Reason;
  EXPECT_EQ(Result.Reason, "cancelled");
}

TEST(CurlCheck, ATargetTheSOCKSProxyCannotReachIsItsRefusal) {
  TLoopbackSocksProxy Proxy(TSocksVersion::SOCKS5);
  // The fake reaches loopback only; nothing is sent anywhere else.
  const TCurlCheckResult Result = CurlCheck(ThroughSOCKS5(Proxy, "http://192.0.2.1/"));
  EXPECT_EQ(Result.Error, TCurlCheckError::SOCKS);
  EXPECT_EQ(Result.Reason, "SOCKS: host unreachable");
}

}  // namespace
