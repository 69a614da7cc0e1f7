// The HTTP client: the exact requests it sends, its CONNECT tunnel, how a GET
// fails and its time limits. All traffic stays on 127.0.0.1.

#include "uHTTPClient.h"

#include <gtest/gtest.h>

#include <string>

#include "LoopbackServers.h"

namespace {

const char* const ExpectedGet =
    "GET / HTTP/1.1\r\n"
    "Host: example.com\r\n"
    "Accept: text/html, */*\r\n"
    "Accept-Encoding: identity\r\n"
    "User-Agent: Mozilla/3.0 (compatible; Indy Library)\r\n"
    "\r\n";

TEST(HTTPClient, SendsTheTunnelRequestAndTheGetExactly) {
  // The fake proxy answers the GET itself: nothing leaves this machine.
  TLoopbackProxy Proxy(TProxyBehaviour::Reply, MakeReply("200 OK", "page"));
  const auto Client = CreateHTTPClient();
  Client->SetTunnel("127.0.0.1", Proxy.Port());
  EXPECT_EQ(Client->Get("http://example.com/"), "page");
  ASSERT_EQ(Proxy.ConnectRequests().size(), 1u);
  EXPECT_EQ(Proxy.ConnectRequests()[0], "CONNECT example.com:80 HTTP/1.0\r\n\r\n");
  ASSERT_EQ(Proxy.TunnelRequests().size(), 1u);
  EXPECT_EQ(Proxy.TunnelRequests()[0], ExpectedGet);
}

TEST(HTTPClient, HostHeaderCarriesAPortOtherThan80) {
  TLoopbackProxy Proxy(TProxyBehaviour::Reply, MakeReply("200 OK", "OK"));
  const auto Client = CreateHTTPClient();
  Client->SetTunnel("127.0.0.1", Proxy.Port());
  EXPECT_EQ(Client->Get("http://192.0.2.7:1234"), "OK");
  EXPECT_EQ(Proxy.ConnectRequests().at(0), "CONNECT 192.0.2.7:1234 HTTP/1.0\r\n\r\n");
  EXPECT_NE(Proxy.TunnelRequests().at(0).find("\r\nHost: 192.0.2.7:1234\r\n"), std::string::npos);
}

TEST(HTTPClient, GoesDirectWithoutATunnel) {
  TLoopbackSite Site(MakeReply("200 OK", "direct"));
  const auto Client = CreateHTTPClient();
  EXPECT_EQ(Client->Get(Site.URL("/a?b=c")), "direct");
  ASSERT_EQ(Site.Requests().size(), 1u);
  EXPECT_EQ(Site.Requests()[0].Document, "/a?b=c");
}

// How a GET through each kind of proxy ends: the body, or a part of the error.
TEST(HTTPClient, TunnelAndReplyFailuresRaise) {
  TLoopbackSite Site(MakeReply("200 OK", "from the site"));
  struct {
    const char* Name;
    TProxyBehaviour Behaviour;
    std::string Reply;
    std::string BodyOrError;
    bool Works;
  } Cases[] = {
      {"tunnel", TProxyBehaviour::Tunnel, "", "from the site", true},
      {"empty line, then a tunnel", TProxyBehaviour::EmptyLineThenTunnel, "", "from the site", true},
      {"403", TProxyBehaviour::Forbidden, "", "HTTP/1.0 403 Forbidden", false},
      {"closes at once", TProxyBehaviour::CloseAtOnce, "", "", false},
      {"silent", TProxyBehaviour::Silent, "", "Read timed out", false},
      {"redirect", TProxyBehaviour::Reply, MakeReply("302 Found", "", "Location: http://127.0.0.1/\r\n"),
       "HTTP/1.1 302 Found", false},
      {"server error", TProxyBehaviour::Reply, MakeReply("500 Internal Server Error", "oops"),
       "HTTP/1.1 500 Internal Server Error", false},
      {"other success", TProxyBehaviour::Reply, MakeReply("203 Non-Authoritative Information", "x"), "x",
       true},
      {"chunked", TProxyBehaviour::Reply,
       "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n1\r\nO\r\n1\r\nK\r\n0\r\n\r\n", "OK", true},
      {"until the close", TProxyBehaviour::Reply, "HTTP/1.0 200 OK\r\n\r\nOK", "OK", true},
  };
  for (const auto& Case : Cases) {
    SCOPED_TRACE(Case.Name);
    TLoopbackProxy Proxy(Case.Behaviour, Case.Reply);
    const auto Client = CreateHTTPClient();
    Client->SetTunnel("127.0.0.1", Proxy.Port());
    Client->SetConnectTimeout(2000);
    Client->SetReadTimeout(300);
    try {
      const std::string Body = Client->Get(Site.URL());
      EXPECT_TRUE(Case.Works);
      EXPECT_EQ(Body, Case.BodyOrError);
    } catch (const Exception& E) {
      EXPECT_FALSE(Case.Works) << E.what();
      EXPECT_NE(std::string(E.what()).find(Case.BodyOrError), std::string::npos) << E.what();
    }
  }
}

TEST(HTTPClient, RefusesOtherSchemesAndAddressesWithoutHost) {
  TLoopbackProxy Proxy(TProxyBehaviour::Reply, MakeReply("200 OK", "OK"));
  const auto Client = CreateHTTPClient();
  Client->SetTunnel("127.0.0.1", Proxy.Port());
  for (const char* URL : {"http://:1234", "https://127.0.0.1/", "ftp://127.0.0.1/", "127.0.0.1:80",
                          "http://h:0/", "http://h:99999/", "http://user@h/"}) {
    SCOPED_TRACE(URL);
    EXPECT_THROW(Client->Get(URL), EHTTPProtocolError);
  }
  EXPECT_TRUE(Proxy.ConnectRequests().empty());
}

TEST(HTTPClient, ReadTimeoutBoundsEachWaitAndZeroOrNegativeMeansNone) {
  TLoopbackSite Site(MakeReply("200 OK", "late"));
  TLoopbackProxy Slow(TProxyBehaviour::Tunnel, "", 400);
  const auto Get = [&](int ReadTimeout) {
    const auto Client = CreateHTTPClient();
    Client->SetTunnel("127.0.0.1", Slow.Port());
    Client->SetReadTimeout(ReadTimeout);
    return Client->Get(Site.URL());
  };
  try {
    Get(100);
    ADD_FAILURE() << "no time-out";
  } catch (const ESocketError& E) {
    EXPECT_EQ(E.ErrorCode(), ETIMEDOUT);
    EXPECT_STREQ(E.what(), "Read timed out");
  }
  EXPECT_EQ(Get(0), "late");
  EXPECT_EQ(Get(-1), "late");
  EXPECT_EQ(Get(-1000), "late");
}

}  // namespace
