// The network routines: definitions, local ports, this machine's address, the
// online test, the HTTP client with its tunnel, and page downloads. All
// traffic stays on 127.0.0.1.

#include "uInternet.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <mutex>
#include <thread>

#include "LoopbackServers.h"
#include "ScopedEnvironment.h"
#include "uFileUtils.h"
#include "uOSUtils.h"
#include "uUrlDownload.h"

namespace {

// ---------------------------------------------------------------------------
// Definitions

TEST(ParseProxyDefinition, SplitsTwoOrFourFields) {
  struct {
    const char* Definition;
    const char* Host;
    int32_t Port;
    const char* UserName;
    const char* Password;
  } Cases[] = {
      {"1.2.3.4:8080", "1.2.3.4", 8080, "", ""},
      {"1.2.3.4:8080:u:p", "1.2.3.4", 8080, "u", "p"},
      {":8080", "", 8080, "", ""},
      {" proxy.example :3128", " proxy.example ", 3128, "", ""},  // the host as it stands
      {"h:1::", "h", 1, "", ""},
      {"h:65535:user name:pass word", "h", 65535, "user name", "pass word"},
  };
  for (const auto& Case : Cases) {
    SCOPED_TRACE(Case.Definition);
    std::string Host = "old", UserName = "old", Password = "old";
    int32_t Port = -1;
    ParseProxyDefinition(Case.Definition, Host, Port, UserName, Password);
    EXPECT_EQ(Host, Case.Host);
    EXPECT_EQ(Port, Case.Port);
    EXPECT_EQ(UserName, Case.UserName);
    EXPECT_EQ(Password, Case.Password);
  }
}

TEST(ParseProxyDefinition, RefusesWrongFieldCountsPortsOutOfRangeAndNonNumbers) {
  // Wrong number of fields, and ports that the sockets would cut to 16 bits.
  for (const char* Definition :
       {"1.2.3.4", "", "1.2.3.4:8080:u", "1.2.3.4:8080:u:p:x", "1.2.3.4:0", "1.2.3.4:70000", "1.2.3.4:-1"}) {
    SCOPED_TRACE(Definition);
    std::string Host, UserName = "old", Password = "old";
    int32_t Port = 0;
    try {
      ParseProxyDefinition(Definition, Host, Port, UserName, Password);
      ADD_FAILURE() << "accepted";
    } catch (const EConvertError&) {
      ADD_FAILURE() << "conversion error";
    } catch (const Exception& E) {
      EXPECT_EQ(E.Message(), Format("Wrong proxy definition '%s'", Definition));
    }
    EXPECT_EQ(UserName, "");
    EXPECT_EQ(Password, "");
  }
  for (const char* Definition : {"1.2.3.4:", "1.2.3.4:80x", "1.2.3.4: 80", "1.2.3.4:0x50:u:p"}) {
    SCOPED_TRACE(Definition);
    std::string Host, UserName, Password;
    int32_t Port = 0;
    EXPECT_THROW(ParseProxyDefinition(Definition, Host, Port, UserName, Password), EConvertError);
    EXPECT_EQ(Host, "1.2.3.4");  // set before the port is read
  }
}

TEST(ParseProxyURLDefinition, ReadsSchemesCredentialsAndBareDefinitions) {
  struct {
    const char* Definition;
    TProxyType Type;
    const char* Host;
    int32_t Port;
    const char* UserName;
    const char* Password;
  } Cases[] = {
      {"socks5://1.2.3.4:1080", ptSOCKS5, "1.2.3.4", 1080, "", ""},
      {"SOCKS4://proxy.example:1080/", ptSOCKS4, "proxy.example", 1080, "", ""},
      {"http://1.2.3.4:3128", ptHTTP, "1.2.3.4", 3128, "", ""},
      {"socks5://user:pass@1.2.3.4:1080", ptSOCKS5, "1.2.3.4", 1080, "user", "pass"},
      {"socks4://ident@1.2.3.4:1080", ptSOCKS4, "1.2.3.4", 1080, "ident", ""},
      // The user name ends at the first ':', the host begins after the last '@'.
      {"socks5://u:p:w@d@1.2.3.4:1", ptSOCKS5, "1.2.3.4", 1, "u", "p:w@d"},
      {"socks5://u%3Ax:p%40%25%3a@h:1", ptSOCKS5, "h", 1, "u:x", "p@%:"},
      {"socks5://u:@h:1", ptSOCKS5, "h", 1, "u", ""},
      {"socks5://[::1]:1080", ptSOCKS5, "::1", 1080, "", ""},
      {"http://u:p@[2001:db8::1]:8080/", ptHTTP, "2001:db8::1", 8080, "u", "p"},
      // Bare definitions as ParseProxyDefinition reads them.
      {"1.2.3.4:8080", ptUnknown, "1.2.3.4", 8080, "", ""},
      {"1.2.3.4:8080:u:p", ptUnknown, "1.2.3.4", 8080, "u", "p"},
      {"u:p@h:1", ptUnknown, "u", 0, "", ""},  // three fields without a scheme: refused
  };
  for (const auto& Case : Cases) {
    SCOPED_TRACE(Case.Definition);
    TProxyType Type = ptHTTP;
    std::string Host = "old", UserName = "old", Password = "old";
    int32_t Port = -1;
    if (Case.Port == 0) {
      EXPECT_ANY_THROW(ParseProxyURLDefinition(Case.Definition, Type, Host, Port, UserName, Password));
      continue;
    }
    ParseProxyURLDefinition(Case.Definition, Type, Host, Port, UserName, Password);
    EXPECT_EQ(Type, Case.Type);
    EXPECT_EQ(Host, Case.Host);
    EXPECT_EQ(Port, Case.Port);
    EXPECT_EQ(UserName, Case.UserName);
    EXPECT_EQ(Password, Case.Password);
  }
}

TEST(ParseProxyURLDefinition, RefusesWhatItCannotRead) {
  for (const char* Definition : {
           "ftp://1.2.3.4:21",           // unknown scheme
           "socks://1.2.3.4:1080",       // version missing
           "://1.2.3.4:1080",            // empty scheme
           "socks5://1.2.3.4",           // no port
           "socks5://1.2.3.4:",          // empty port
           "socks5://1.2.3.4:0",         // port out of range
           "socks5://1.2.3.4:65536",     //
           "socks5://1.2.3.4:80x",       // not a number
           "socks5://1.2.3.4:1080:u:p",  // the bare way of credentials
           "socks5://:1080",             // no host
           "socks5://u:p@:1080",         //
           "socks5://@1.2.3.4:1080",     // empty user name
           "socks5://u%4:p@h:1",         // broken escapes
           "socks5://u:p%@h:1",          //
           "socks5://[::1:1080",         // unclosed bracket
           "socks5://[::1]1080",         //
           "socks5://h/x:1",             // a path inside
           "socks5://h:1//",             //
       }) {
    SCOPED_TRACE(Definition);
    TProxyType Type = ptHTTP;
    std::string Host, UserName, Password;
    int32_t Port = 0;
    try {
      ParseProxyURLDefinition(Definition, Type, Host, Port, UserName, Password);
      ADD_FAILURE() << "accepted";
    } catch (const Exception& E) {
      EXPECT_EQ(E.Message(), Format("Wrong proxy definition '%s'", Definition));
    }
  }
}

TEST(ParseProxyURLDefinition, ReadsBackWhatFormatProxyDefinitionWrites) {
  struct {
    TProxyType Type;
    const char* Host;
    const char* UserName;
    const char* Password;
  } Cases[] = {
      {ptSOCKS5, "1.2.3.4", "", ""},
      {ptSOCKS4, "proxy.example", "ident", ""},
      {ptSOCKS5, "::1", "u:ser", "p@ss:w%rd/x y"},
  };
  for (const auto& Case : Cases) {
    const std::string Text = FormatProxyDefinition(Case.Type, Case.Host, 1080, Case.UserName, Case.Password);
    SCOPED_TRACE(Text);
    TProxyType Type = ptUnknown;
    std::string Host, UserName, Password;
    int32_t Port = 0;
    ParseProxyURLDefinition(Text, Type, Host, Port, UserName, Password);
    EXPECT_EQ(Type, Case.Type);
    EXPECT_EQ(Host, Case.Host);
    EXPECT_EQ(Port, 1080);
    EXPECT_EQ(UserName, Case.UserName);
    EXPECT_EQ(Password, Case.UserName[0] != '\0' ? Case.Password : "");
  }
}

// ---------------------------------------------------------------------------
// Local ports and addresses

// Listens on 127.0.0.1 at Port; false when the port cannot be had.
bool Occupy(TTCPServer& Server, uint16_t Port) {
  try {
    Server.Start(Port, TTCPServer::ssLoopback);
    return true;
  } catch (const ESocketError&) {
    return false;
  }
}

TEST(LocalPorts, InUseOnlyWhileSomethingListens) {
  TLoopbackSite Site(MakeReply("200 OK", "x"));
  EXPECT_TRUE(IsLocalPortInUse(Site.Port()));
  TClosedPort Closed;
  EXPECT_FALSE(IsLocalPortInUse(Closed.Port()));
  EXPECT_EQ(FindFreeLocalPort(Closed.Port()), Closed.Port());
}

TEST(LocalPorts, FreePortSearchSkipsTakenPorts) {
  const auto Handler = [](TSocket&) {};
  TTCPServer First(Handler), Second(Handler);
  // Three ports in a row: two taken by us, the third free.
  for (int Base = 20000 + getpid() % 2000 * 10; Base < 60000; Base += 10) {
    const auto Port = static_cast<uint16_t>(Base);
    if (IsLocalPortInUse(Port + 2) || !Occupy(First, Port))
      continue;
    if (!Occupy(Second, Port + 1)) {
      First.Stop();
      continue;
    }
    EXPECT_EQ(FindFreeLocalPort(Port), Port + 2);
    return;
  }
  FAIL() << "no three free ports in a row";
}

TEST(LocalPorts, NoFreePortUpTo65535IsAnError) {
  TTCPServer Last([](TSocket&) {});
  if (!Occupy(Last, 65535))
    GTEST_SKIP() << "port 65535 is taken on this machine";
  try {
    FindFreeLocalPort(65535);
    FAIL() << "found a port";
  } catch (const Exception& E) {
    EXPECT_EQ(E.Message(), "No free local port from 65535 to 65535");
  }
}

TEST(LocalAddress, ALoopbackHostAddressGivesWayToTheDefaultRoutesInterface) {
  const std::string Routes =
      "Iface\tDestination\tGateway \tFlags\tRefCnt\tUse\tMetric\tMask\t\tMTU\tWindow\tIRTT\n"
      "eth1\t0000A8C0\t00000000\t0001\t0\t0\t0\t00FFFFFF\t0\t0\t0\n"
      "eth0\t00000000\t010200C0\t0003\t0\t0\t0\t00000000\t0\t0\t0\n";
  const std::vector<TNetworkInterface> Interfaces = {
      {"lo", true, true, true, {"127.0.0.1"}},
      {"eth1", true, false, true, {"192.168.0.7"}},
      {"eth0", true, false, true, {"192.0.2.2", "192.0.2.3"}},
      {"eth2", false, false, true, {"198.51.100.4"}},
  };
  struct TCase {
    const char* Name;
    std::string HostAddress;
    std::vector<TNetworkInterface> Interfaces;
    std::string Routes;
    std::string Expected;
  };
  const TCase Cases[] = {
      {"the host name's own address", "203.0.113.9", Interfaces, Routes, "203.0.113.9"},
      {"loopback host name: the default route's interface", "127.0.1.1", Interfaces, Routes, "192.0.2.2"},
      {"no host address: the same", "", Interfaces, Routes, "192.0.2.2"},
      {"no default route: the first usable interface", "127.0.0.1", Interfaces, "", "192.168.0.7"},
      {"only loopback and a down interface", "127.0.0.1", {Interfaces[0], Interfaces[3]}, Routes, ""},
  };
  for (const TCase& C : Cases)
    EXPECT_EQ(ChooseLocalIPAddress(C.HostAddress, C.Interfaces, C.Routes), C.Expected) << C.Name;

  // On this machine: never a loopback address, and always one it has.
  const std::string Address = GetLocalIPAddress();
  EXPECT_NE(Address.rfind("127.", 0), 0u) << Address;
  if (!Address.empty() && Address != ResolveFirstIPv4(GetHostName())) {
    bool Own = false;
    for (const TNetworkInterface& Interface : GetNetworkInterfaces())
      Own = Own || std::find(Interface.IPv4Addresses.begin(), Interface.IPv4Addresses.end(), Address) !=
                       Interface.IPv4Addresses.end();
    EXPECT_TRUE(Own) << Address;
  }
  EXPECT_EQ(ResolveFirstIPv4("localhost"), "127.0.0.1");
  EXPECT_EQ(ResolveFirstIPv4(""), "");
}

TEST(NameLookup, AConnectDoesNotWaitLongerForTheResolverThanItsTimeOut) {
  // A resolver that answers only when the test lets it: the connect must give
  // up at its 300 ms and leave the look-up behind.
  struct TGate {
    std::mutex Lock;
    std::condition_variable Changed;
    bool Open = false;
    bool Answered = false;
  };
  auto Gate = std::make_shared<TGate>();
  SetNameResolver([Gate](const char*, const char* Service, const addrinfo* Hints, addrinfo** Result) {
    {
      std::unique_lock Lock(Gate->Lock);
      Gate->Changed.wait_for(Lock, std::chrono::seconds(30), [&] { return Gate->Open; });
    }
    const int Error = ::getaddrinfo("127.0.0.1", Service, Hints, Result);
    std::lock_guard Lock(Gate->Lock);
    Gate->Answered = true;
    return Error;
  });
  struct TRestore {
    std::shared_ptr<TGate> Gate;
    ~TRestore() {
      SetNameResolver(nullptr);
      {
        std::lock_guard Lock(Gate->Lock);
        Gate->Open = true;
      }
      Gate->Changed.notify_all();
    }
  } Restore{Gate};
  TClosedPort Closed;
  try {
    TSocket::Connect("slow.resolver.test", Closed.Port(), 300);
    ADD_FAILURE() << "no error";
  } catch (const ESocketError& Error) {
    EXPECT_EQ(Error.ErrorCode(), ETIMEDOUT);
    EXPECT_EQ(std::string(Error.what()), "Cannot resolve host 'slow.resolver.test'. Timed out");
  }
  std::lock_guard Lock(Gate->Lock);
  EXPECT_FALSE(Gate->Answered);
}

TEST(OnlineTest, NeedsAnUpInterfaceWithAnAddressAndADefaultRouteThroughIt) {
  const std::string RouteHeader =
      "Iface\tDestination\tGateway \tFlags\tRefCnt\tUse\tMetric\tMask\t\tMTU\tWindow\tIRTT\n";
  const std::string DefaultViaEth0 =
      RouteHeader + "eth0\t00000000\t0102000A\t0003\t0\t0\t0\t00000000\t0\t0\t0\n";
  const std::string SubnetOnly = RouteHeader + "eth0\t0002000A\t00000000\t0001\t0\t0\t0\t00FFFFFF\t0\t0\t0\n";
  const std::string DefaultDown =
      RouteHeader + "eth0\t00000000\t0102000A\t0002\t0\t0\t0\t00000000\t0\t0\t0\n";
  const std::string IPv6Default =
      "00000000000000000000000000000000 00 00000000000000000000000000000000 00 "
      "fe800000000000000000000000000001 "
      "00000400 00000001 00000000 00000003     eth0\n";
  const std::string IPv6Reject =
      "00000000000000000000000000000000 00 00000000000000000000000000000000 00 "
      "00000000000000000000000000000000 "
      "ffffffff 00000001 00000000 00200200       lo\n";
  const TNetworkInterface Loopback{"lo", true, true, true, {}};
  const TNetworkInterface Eth0{"eth0", true, false, true, {}};
  const TNetworkInterface Eth0Down{"eth0", false, false, true, {}};
  const TNetworkInterface Eth0NoAddress{"eth0", true, false, false, {}};
  struct {
    const char* Name;
    std::vector<TNetworkInterface> Interfaces;
    std::string IPv4, IPv6;
    bool Online;
  } Cases[] = {
      {"default route through eth0", {Loopback, Eth0}, DefaultViaEth0, "", true},
      {"IPv6 default route", {Loopback, Eth0}, RouteHeader, IPv6Default, true},
      {"loopback only", {Loopback}, DefaultViaEth0, "", false},
      {"interface down", {Loopback, Eth0Down}, DefaultViaEth0, "", false},
      {"interface without address", {Loopback, Eth0NoAddress}, DefaultViaEth0, "", false},
      {"no default route", {Loopback, Eth0}, SubnetOnly, "", false},
      {"default route not up", {Loopback, Eth0}, DefaultDown, "", false},
      {"the kernel's reject route on lo", {Loopback, Eth0}, RouteHeader, IPv6Reject, false},
      {"nothing readable", {}, "", "", false},
  };
  for (const auto& Case : Cases) {
    SCOPED_TRACE(Case.Name);
    EXPECT_EQ(HasInternetConnection(Case.Interfaces, Case.IPv4, Case.IPv6), Case.Online);
  }
  // The machine's own state is read without failing, whatever it is.
  const bool Online = IsConnectedToInternet();
  EXPECT_EQ(Online,
            HasInternetConnection(GetNetworkInterfaces(), ReadIPv4RouteTable(), ReadIPv6RouteTable()));
}

// ---------------------------------------------------------------------------
// The HTTP client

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

// ---------------------------------------------------------------------------
// Downloads

class Downloads : public testing::Test {
 protected:
  void SetUp() override {
    // Loopback pages are fetched directly, whatever proxy the machine names.
    for (const char* Name : {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "all_proxy",
                             "ALL_PROXY", "no_proxy", "NO_PROXY"})
      FEnvironment.Unset(Name);
  }

  static std::vector<std::string> TempFolderEntries() {
    std::vector<std::string> Names;
    for (const auto& Entry : std::filesystem::directory_iterator(GetTempFolder()))
      Names.push_back(Entry.path().filename());
    return Names;
  }

  TScopedEnvironment FEnvironment;
};

TEST_F(Downloads, TextHasCRLFLinesAndTheExecutableNameAsUserAgent) {
  TLoopbackSite Site(MakeReply("200 OK", "one\ntwo\r\nthree\rfour"));
  EXPECT_EQ(DownloadURLText(Site.URL("/page")), "one\r\ntwo\r\nthree\r\nfour\r\n");
  const auto Requests = Site.Requests();
  ASSERT_EQ(Requests.size(), 1u);
  const std::string* Agent = FindHeader(Requests[0].Headers, "User-Agent");
  ASSERT_NE(Agent, nullptr);
  EXPECT_EQ(*Agent, "uInternetTest");
  EXPECT_TRUE(TempFolderEntries().empty());
}

TEST_F(Downloads, FollowsRedirectsAndKeepsTheBodyOfAnErrorPage) {
  TLoopbackSite Site([](const THTTPRequest& Request) {
    if (Request.Document == "/old")
      return MakeReply("301 Moved Permanently", "moved", "Location: /new\r\n");
    if (Request.Document == "/new")
      return MakeReply("200 OK", "new page");
    return MakeReply("404 Not Found", "not here");
  });
  EXPECT_EQ(DownloadURLText(Site.URL("/old")), "new page\r\n");
  EXPECT_EQ(DownloadURLText(Site.URL("/missing")), "not here\r\n");
}

TEST_F(Downloads, OnlyHttpAndHttpsAreFetched) {
  TLoopbackSite Site([](const THTTPRequest& Request) {
    if (Request.Document == "/to-file")
      return MakeReply("302 Found", "", "Location: file:///etc/passwd\r\n");
    return MakeReply("200 OK", "served");
  });
  const std::string Port = std::to_string(Site.Port());
  for (const std::string& URL : {std::string("file:///etc/passwd"), "ftp://127.0.0.1:" + Port + "/",
                                 "gopher://127.0.0.1:" + Port, "dict://127.0.0.1:" + Port + "/x"}) {
    SCOPED_TRACE(URL);
    EXPECT_EQ(DownloadURLText(URL), "");
  }
  EXPECT_EQ(DownloadURLText(Site.URL("/to-file")), "");
  // Only the one redirecting request reached the site.
  EXPECT_EQ(Site.Requests().size(), 1u);
}

TEST_F(Downloads, UnreachableAddressGivesAnEmptyTextAndLeavesNoFile) {
  TClosedPort Closed;
  EXPECT_EQ(DownloadURLText("http://127.0.0.1:" + std::to_string(Closed.Port()) + "/"), "");
  EXPECT_TRUE(TempFolderEntries().empty());
  const std::string FileName = MakeTempFileName();
  EXPECT_TRUE(DownloadURLToFile("http://127.0.0.1:" + std::to_string(Closed.Port()) + "/", FileName));
  EXPECT_TRUE(IsExistingFile(FileName));
  EXPECT_EQ(LoadStringFromFile(FileName), "");
  RemoveFile(FileName);
}

TEST_F(Downloads, FileThatCannotBeWrittenRaises) {
  TLoopbackSite Site(MakeReply("200 OK", "x"));
  EXPECT_THROW(DownloadURLToFile(Site.URL(), "/proc/self/status/cannot/be"), EInOutError);
}

TEST_F(Downloads, HonoursTheProxyEnvironmentVariable) {
  TLoopbackSite Proxy(MakeReply("200 OK", "via the proxy"));
  TClosedPort Nowhere;
  FEnvironment.Set("http_proxy", "http://127.0.0.1:" + std::to_string(Proxy.Port()));
  const std::string URL = "http://127.0.0.1:" + std::to_string(Nowhere.Port()) + "/page";
  EXPECT_EQ(DownloadURLText(URL), "via the proxy\r\n");
  ASSERT_EQ(Proxy.Requests().size(), 1u);
  EXPECT_EQ(Proxy.Requests()[0].Document, URL);
}

TEST_F(Downloads, LargerPagesAreCutOffAtTheLimit) {
  const std::string Body(5000, 'x');
  TLoopbackSite Site([&Body](const THTTPRequest& Request) {
    if (Request.Document == "/chunked")
      return "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n1388\r\n" + Body + "\r\n0\r\n\r\n";
    return MakeReply("200 OK", Body);
  });
  TUrlDownloadLimits Limits;
  Limits.MaxBytes = 1000;
  for (const std::string Path : {"/declared", "/chunked"}) {
    SCOPED_TRACE(Path);
    size_t Received = 0;
    std::string Error;
    EXPECT_FALSE(DownloadUrl(
        Site.URL(Path), "test",
        [&Received](std::string_view Piece) { return (Received += Piece.size()) > 0; }, Limits, &Error));
    EXPECT_LE(Received, 1000u);
    EXPECT_FALSE(Error.empty());
  }
  Limits.MaxBytes = 5000;
  std::string Whole;
  EXPECT_TRUE(DownloadUrl(
      Site.URL("/chunked"), "test",
      [&Whole](std::string_view Piece) {
        Whole.append(Piece);
        return true;
      },
      Limits));
  EXPECT_EQ(Whole, Body);
}

TEST_F(Downloads, StalledTransferEnds) {
  // Headers promise a body that never comes; the server holds the line.
  TLoopbackSite Site([](const THTTPRequest&) {
    SleepMs(2500);
    return std::string("HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\nabc");
  });
  TUrlDownloadLimits Limits;
  Limits.StallTimeoutS = 1;
  std::string Error;
  EXPECT_FALSE(DownloadUrl(
      Site.URL(), "test", [](std::string_view) { return true; }, Limits, &Error));
  EXPECT_FALSE(Error.empty());
}

}  // namespace
