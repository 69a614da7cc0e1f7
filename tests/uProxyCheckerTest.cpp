// The checking director, its threads in the three modes, and the internal
// check server, against fake proxies on 127.0.0.1.

#include "uProxyChecker.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <limits>
#include <map>
#include <memory>

#include "CheckRecorder.h"
#include "LoopbackServers.h"
#include "TCPServer.h"
#include "TestUtils.h"
#include "uDescriptors.h"
#include "uJudge.h"

namespace {

// The public site is a loopback page, and proxies reach the internal server
// at 127.0.0.1: no check leaves this machine.
TProxyCheckerSettings LoopbackSettings(const std::string& PublicSiteURL) {
  // Only the public site, the server address and the first server port are set here; every other
  // setting keeps the default of TProxyCheckerSettings.
  TProxyCheckerSettings Settings;
  Settings.PublicSiteURL = PublicSiteURL;
  // ServerAddress is a callable asked for the address that proxies must tunnel to in order to
  // reach the internal server. When it returns an empty string, every HTTP check fails before a
  // CONNECT is sent.
  Settings.ServerAddress = [] { return std::string("127.0.0.1"); };
  // Below the ephemeral range, and apart from the checkers that other test
  // processes run at the same time.
  Settings.FirstServerPort = 20000 + getpid() % 600 * 20;
  // Worked example for the port above: with process id 1234, 1234 % 600 = 34, so the first server
  // port is 20000 + 34 * 20 = 20680. Each process gets a stride of 20 ports, from 20000 up to
  // 31980.
  return Settings;
}

// A public site that nobody answers for.
std::string NoSite() {
  // The closed port is static, so every call returns the same URL. It also outlives every checker
  // that uses that URL during the test run.
  static const TClosedPort Closed;
  return "http://127.0.0.1:" + std::to_string(Closed.Port()) + "/";
}

// The connect time-out is fixed at 1000 ms and only the read time-out varies. Tests that need
// their own connect time-out build TProxyChecker directly.
std::unique_ptr<TProxyChecker> MakeChecker(TCheckRecorder& Recorder, int ThreadCount, TCheckMode Mode,
                                           TProxyCheckerSettings Settings, int32_t ReadTimeout = 1000) {
  return std::make_unique<TProxyChecker>(ThreadCount, 1000, ReadTimeout, Mode, Recorder.OnWorking(),
                                         Recorder.OnFailed(), Recorder.OnCompleted(), std::move(Settings));
}

// Pumps messages for up to 60 s until the recorder has counted Count completion events, and
// returns false if that time runs out. A Count above 1 lets a test wait for a second run on the
// same recorder.
bool WaitCompleted(TCheckRecorder& Recorder, int Count = 1) {
  return ProcessMessagesUntil([&] { return Recorder.CompletedCount >= Count; }, 60000);
}

// Sends Request and reads the reply up to the server's close.
std::string Exchange(const std::string& Host, uint16_t Port, const std::string& Request) {
  // Connecting and sending each get 2 s. Each receive then waits up to 5 s, so the reply is only
  // complete when the server closes the connection.
  TSocket Connection = TSocket::Connect(Host, Port, 2000);
  Connection.SendAll(Request, 2000);
  std::string Reply;
  char Buffer[4096];
  // Receive returning 0 is the peer's close, and that ends the loop.
  while (const size_t Count = Connection.Receive(Buffer, sizeof Buffer, 5000))
    Reply.append(Buffer, Count);
  return Reply;
}

// ---------------------------------------------------------------------------
// Construction

TEST(ProxyChecker, RequiresBothResultEvents) {
  TCheckRecorder Recorder;
  try {
    // An empty std::function for OnProxyWorking must make the constructor throw EAssertionFailed.
    // The message is compared exactly, so it changes whenever that assertion moves within its
    // source file.
    TProxyChecker Checker(1, 500, 1000, cmPortOnly, {}, Recorder.OnFailed());
    FAIL() << "constructed without OnProxyWorking";
  } catch (const EAssertionFailed& E) {
    EXPECT_STREQ(E.what(), "Assertion failure (Sources/uProxyChecker, line 115)");
  }
  try {
    TProxyChecker Checker(1, 500, 1000, cmPortOnly, Recorder.OnWorking(), {});
    FAIL() << "constructed without OnProxyFailed";
  } catch (const EAssertionFailed& E) {
    EXPECT_STREQ(E.what(), "Assertion failure (Sources/uProxyChecker, line 116)");
  }
}

// Right after construction the server port is already chosen, at 1234 or above. The server is
// still inactive, because it only starts on the checker's first tick.
TEST(ProxyChecker, ServerPortIsTheFirstFreeOneFrom1234ByDefault) {
  TCheckRecorder Recorder;
  TProxyChecker Checker(1, 500, 1000, cmPortOnly, Recorder.OnWorking(), Recorder.OnFailed());
  EXPECT_GE(Checker.CheckServer().DefaultPort(), 1234);
  EXPECT_FALSE(Checker.CheckServer().Active());
}

// ---------------------------------------------------------------------------
// The internal check server

class CheckServer : public testing::Test {
 protected:
  // Starts a checker with no work: its first tick starts the server.
  uint16_t StartServer() {
    // An empty list still makes the checker tick once, start the server and fire its completion
    // event. That gives the test a running server without any proxy to check.
    Checker = MakeChecker(Recorder, 1, cmPortOnly, LoopbackSettings(NoSite()));
    Checker->AddProxies({});
    EXPECT_TRUE(WaitCompleted(Recorder));
    EXPECT_TRUE(Checker->CheckServer().Active());
    return Checker->CheckServer().DefaultPort();
  }

  // The checker lives in the fixture, so its server stays up for the whole test body.
  TCheckRecorder Recorder;
  std::unique_ptr<TProxyChecker> Checker;
};

// The body "OK" has Content-Length 2. Connection: close lets Exchange read up to the server's
// close.
const char* const OKReply =
    "HTTP/1.1 200 OK\r\nConnection: close\r\nContent-Type: text/html\r\nContent-Length: 2\r\n\r\nOK";

// Every GET target gets the same reply: a relative path, an absolute URL, and the judge's path
// while the judge is off. A POST with a body gets it too. HEAD gets the same headers without the
// body. PUT and OPTIONS get an empty 200 with no Content-Type. A line that is not HTTP is closed
// unanswered.
TEST_F(CheckServer, AnswersEveryGetHeadAndPostWithOK) {
  const uint16_t Port = StartServer();
  struct {
    const char* Request;
    std::string Reply;
  } Cases[] = {
      {"GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n", OKReply},
      {"GET /any/path?with=query HTTP/1.1\r\nAccept: */*\r\n\r\n", OKReply},
      {"GET http://elsewhere/ HTTP/1.0\r\n\r\n", OKReply},
      {"GET /judge/0123abcd HTTP/1.1\r\n\r\n", OKReply},
      {"POST /form HTTP/1.1\r\nContent-Length: 5\r\n\r\nabcde", OKReply},
      {"HEAD / HTTP/1.1\r\n\r\n",
       "HTTP/1.1 200 OK\r\nConnection: close\r\nContent-Type: text/html\r\nContent-Length: 2\r\n\r\n"},
      {"PUT / HTTP/1.1\r\nContent-Length: 0\r\n\r\n",
       "HTTP/1.1 200 OK\r\nConnection: close\r\nContent-Length: 0\r\n\r\n"},
      {"OPTIONS * HTTP/1.1\r\n\r\n", "HTTP/1.1 200 OK\r\nConnection: close\r\nContent-Length: 0\r\n\r\n"},
      {"not http at all\r\n\r\n", ""},  // closed without a reply
  };
  // The trace names the failing request in the test output.
  for (const auto& Case : Cases) {
    SCOPED_TRACE(Case.Request);
    EXPECT_EQ(Exchange("127.0.0.1", Port, Case.Request), Case.Reply);
  }
}

// Sends Request from the loopback address Source and reads the reply up to
// the server's close.
std::string ExchangeFrom(const char* Source, uint16_t Port, const std::string& Request) {
  const TFileDescriptor Socket(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_in Address{};
  Address.sin_family = AF_INET;
  ::inet_pton(AF_INET, Source, &Address.sin_addr);
  if (::bind(Socket.Get(), reinterpret_cast<sockaddr*>(&Address), sizeof Address) != 0)
    return "cannot bind";
  ::inet_pton(AF_INET, "127.0.0.1", &Address.sin_addr);
  Address.sin_port = htons(Port);
  // MSG_NOSIGNAL turns a closed peer into an error instead of SIGPIPE. A short send counts as a
  // failure, so the whole request must go out in one call. The error strings fail any parse, so
  // the caller's assertion shows them.
  if (::connect(Socket.Get(), reinterpret_cast<sockaddr*>(&Address), sizeof Address) != 0 ||
      ::send(Socket.Get(), Request.data(), Request.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(Request.size()))
    return "cannot send";
  std::string Reply;
  char Buffer[4096];
  // The loop ends on the server's close (0) or on an error (negative).
  for (ssize_t Count; (Count = ::recv(Socket.Get(), Buffer, sizeof Buffer, 0)) > 0;)
    Reply.append(Buffer, static_cast<size_t>(Count));
  return Reply;
}

// With the judge on, the judge's path echoes who asked and with what; every
// other path, and every path with the judge off, is the same "OK".
TEST_F(CheckServer, TheJudgeEchoesTheSourceAddressAndTheHeadersOfItsPathOnly) {
  // The judge starts off, so even the judge's path gets the plain OK page.
  const uint16_t Port = StartServer();
  // The Via value has two spaces before it and one after it. The expected headers hold "1.1 fake",
  // so the echo trims the whitespace around header values.
  const std::string Request = "GET /judge/t0k HTTP/1.1\r\nHost: 127.0.0.1\r\nVia:  1.1 fake \r\n\r\n";
  EXPECT_EQ(Exchange("127.0.0.1", Port, Request), OKReply);

  Checker->CheckServer().SetJudge(true);
  // With the judge on, a path outside /judge/ still gets the plain OK page.
  EXPECT_EQ(Exchange("127.0.0.1", Port, "GET /elsewhere HTTP/1.1\r\n\r\n"), OKReply);
  struct {
    const char* Source;
    std::string Request;
    std::string RequestLine;
  } Cases[] = {
      {"127.0.0.1", Request, "GET /judge/t0k HTTP/1.1"},
      // A proxy that forwards keeps the absolute address; another exit address.
      {"127.0.0.2", "GET http://127.0.0.1:" + std::to_string(Port) + "/judge/t0k HTTP/1.1\r\nHost: 127.0.0.1\r\nVia:  1.1 fake \r\n\r\n",
       "GET http://127.0.0.1:" + std::to_string(Port) + "/judge/t0k HTTP/1.1"},
  };
  for (const auto& Case : Cases) {
    SCOPED_TRACE(Case.Source);
    const std::string Reply = ExchangeFrom(Case.Source, Port, Case.Request);
    // The body starts after the first blank line, so Body + 4 skips the CRLF CRLF.
    const size_t Body = Reply.find("\r\n\r\n");
    ASSERT_NE(Body, std::string::npos) << Reply;
    EXPECT_NE(Reply.find("Content-Type: application/json\r\n"), std::string::npos) << Reply;
    // The echo must be JSON with these fields. Token is the path segment after /judge/. Address is
    // the peer address as the server saw it. RequestLine is the request line verbatim, including
    // an absolute URL.
    const std::optional<TJudgeEcho> Echo = ParseJudgeEcho(Reply.substr(Body + 4));
    ASSERT_TRUE(Echo) << Reply;
    EXPECT_EQ(Echo->Token, "t0k");
    EXPECT_EQ(Echo->Address, Case.Source);
    EXPECT_EQ(Echo->RequestLine, Case.RequestLine);
    EXPECT_EQ(Echo->Headers, (THTTPHeaders{{"Host", "127.0.0.1"}, {"Via", "1.1 fake"}}));
  }
}

TEST_F(CheckServer, ListensOnIPv6TooWhereTheMachineHasIt) {
  const uint16_t Port = StartServer();
  // The probe binds to ::1 on any port. If that fails, the machine has no IPv6 loopback and the
  // test is skipped instead of failing.
  TSocket Probe(::socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_in6 Address{};
  Address.sin6_family = AF_INET6;
  Address.sin6_addr = in6addr_loopback;
  if (!Probe.Valid() ||
      ::bind(Probe.Handle(), reinterpret_cast<const sockaddr*>(&Address), sizeof Address) != 0)
    GTEST_SKIP() << "no IPv6 loopback on this machine";
  // The same port must answer over IPv6 as it does over IPv4.
  EXPECT_TRUE(Checker->CheckServer().ListensIPv6());
  EXPECT_EQ(Exchange("::1", Port, "GET / HTTP/1.1\r\n\r\n"), OKReply);
}

TEST_F(CheckServer, ASilentClientDoesNotHoldUpTheNext) {
  // The silent connection stays open until the test ends. The second exchange must still be
  // answered in time, so the server does not block on one client's reads.
  const uint16_t Port = StartServer();
  // A client that says nothing does not hold up the next one.
  TSocket Silent = TSocket::Connect("127.0.0.1", Port, 2000);
  EXPECT_EQ(Exchange("127.0.0.1", Port, "GET / HTTP/1.1\r\n\r\n"), OKReply);
}

TEST(CheckServerWaitingCap, LeavesTheWorkersTheirDescriptorsWithinItsBounds) {
  // Every row fits this pattern: the limit minus 128, minus 4 per worker, kept between 64 and
  // 16384. For example, 1024 - 128 - 4 * 100 = 496, and 1024 - 128 - 4 * 220 = 16 is raised to 64.
  // The maximum size_t must still give 16384, not a wrapped small value.
  const struct {
    size_t FileLimit;
    int Workers;
    int Cap;
  } Cases[] = {
      {1024, 100, 496},      // the usual soft limit: what 100 workers and the reserve leave
      {1024, 0, 896},        // no workers yet
      {1024, 220, 64},       // the workers need nearly all: the floor
      {100, 1, 64},          // below the reserve
      {10000, 100, 9472},    // a raised limit
      {100000, 100, 16384},  // a high limit: the server's connections in all
      {std::numeric_limits<size_t>::max(), 100, 16384},  // unlimited
  };
  // The failure message names the limit and the worker count of the failing row.
  for (const auto& Case : Cases)
    EXPECT_EQ(TCheckServer::WaitingCap(Case.FileLimit, Case.Workers), Case.Cap)
        << "limit " << Case.FileLimit << ", workers " << Case.Workers;
}

TEST(CheckServerWaitingCap, ChosenFromTheOpenFileLimitAtTheStartOldestGoFirst) {
  // Well below this limit, so that only the cap closes connections.
  const rlim_t SoftLimit = 512;
  const int Workers = 50;
  // The cap comes from the same function under test, for the same limit and worker count. The test
  // therefore follows any change to that function without hard-coding a number.
  const int Cap = TCheckServer::WaitingCap(SoftLimit, Workers);
  std::unique_ptr<TCheckServer> Server;
  // The server is built, given its worker count and activated inside TServerInChild, which gets
  // the soft limit. Only the returned port is used afterwards.
  const TServerInChild Child(SoftLimit, [&Server] {
    Server = std::make_unique<TCheckServer>();
    Server->SetWorkerCount(Workers);
    Server->SetActive(true);
    return Server->Port();
  });
  const int Extra = 20;
  std::vector<TSocket> Waiting;
  // Each connection sends a request without its final blank line, so the server holds it waiting
  // for the rest. The last Extra connections push the count past the cap.
  for (int I = 0; I < Cap + Extra; ++I) {
    Waiting.push_back(TSocket::Connect("127.0.0.1", Child.Port(), 2000));
    Waiting.back().SendAll("GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n", 2000);
  }
  // Accepted in the order they were made: the first Extra made room. (Well
  // within the server's own 10 seconds for a request.)
  const auto Closed = [](TSocket& Socket) {
    char Byte;
    try {
      return Socket.Receive(&Byte, 1, 5000) == 0;
    } catch (const ESocketError& E) {
      return E.ErrorCode() == ECONNRESET;
    }
  };
  // Checking the first and the last of the oldest Extra connections shows that the oldest ones
  // were closed to make room.
  EXPECT_TRUE(Closed(Waiting[0]));
  EXPECT_TRUE(Closed(Waiting[Extra - 1]));
  // A check's request still gets its page, and the next waiting connection
  // made room for it; the one after it is still served.
  EXPECT_EQ(Exchange("127.0.0.1", Child.Port(), "GET / HTTP/1.1\r\n\r\n"),
            "HTTP/1.1 200 OK\r\nConnection: close\r\nContent-Length: 0\r\n\r\n");
  EXPECT_TRUE(Closed(Waiting[Extra]));
  // Sending the missing blank line shows that Waiting[Extra + 1] was still held, and it is then
  // served in full.
  Waiting[Extra + 1].SendAll("\r\n", 2000);
  std::string Reply;
  char Buffer[256];
  while (const size_t Count = Waiting[Extra + 1].Receive(Buffer, sizeof Buffer, 5000))
    Reply.append(Buffer, Count);
  EXPECT_EQ(Reply, "HTTP/1.1 200 OK\r\nConnection: close\r\nContent-Length: 0\r\n\r\n");
}

TEST_F(CheckServer, StopClosesListenerAndConnectionsAndTheNextStartTakesTheSamePort) {
  const uint16_t Port = StartServer();
  // Half a request: the server takes a connection once something came.
  TSocket Waiting = TSocket::Connect("127.0.0.1", Port, 2000);
  // The half request makes the server take the connection, so Stop has an open connection to
  // close.
  Waiting.SendAll("GET / HTTP/1.1\r\n", 2000);
  Checker->Stop();
  EXPECT_FALSE(Checker->CheckServer().Active());
  // After Stop the port is free at once, not only marked inactive.
  EXPECT_FALSE(IsLocalPortInUse(Port));
  // Closed by the server: an end of data, or a reset when the connection was
  // still waiting to be accepted.
  char Buffer[16];
  try {
    EXPECT_EQ(Waiting.Receive(Buffer, sizeof Buffer, 5000), 0u);
  } catch (const ESocketError& E) {
    EXPECT_EQ(E.ErrorCode(), ECONNRESET) << E.what();
  }

  // An empty batch restarts the server. The count waited for is 2 because the recorder already
  // holds the completion of the first run.
  Checker->AddProxies({});
  ASSERT_TRUE(WaitCompleted(Recorder, 2));
  // A restart after Stop reuses the port chosen before, rather than searching for a new one.
  EXPECT_EQ(Checker->CheckServer().DefaultPort(), Port);
  EXPECT_EQ(Exchange("127.0.0.1", Port, "GET / HTTP/1.1\r\n\r\n"), OKReply);
}

// Three ports in a row, Base and Base + 1 handed to Take; false when they
// could not be had.
template <class F>
bool FindPorts(uint16_t& Base, F Take) {
  // With process id 1234 the search starts at 20000 + 10 + 34 * 20 = 20690. It steps by 3, so the
  // windows never overlap, and it stops below 32700. Base keeps the last window tried even when
  // the result is false.
  for (int Port = 20010 + getpid() % 600 * 20; Port < 32700; Port += 3) {
    Base = static_cast<uint16_t>(Port);
    // All three ports must be free before Take is asked, and Take may still refuse the window.
    if (!IsLocalPortInUse(Base) && !IsLocalPortInUse(Base + 1) && !IsLocalPortInUse(Base + 2) && Take(Base))
      return true;
  }
  return false;
}

TEST(CheckServerPort, SkipsPortsThatAnswerOnLoopback) {
  // Both servers accept connections but do nothing with them. That is enough to make their ports
  // answer on loopback.
  TTCPServer First([](TSocket&) {}), Second([](TSocket&) {});
  uint16_t Base = 0;
  ASSERT_TRUE(FindPorts(Base, [&](uint16_t Port) {
    try {
      First.Start(Port, ssLoopback);
      Second.Start(Port + 1, ssLoopback);
      return true;
    } catch (const ESocketError&) {
      // When the second port cannot be started, the first server is stopped, so the next window
      // starts from two idle servers.
      First.Stop();
      return false;
    }
  }));
  TCheckRecorder Recorder;
  TProxyCheckerSettings Settings = LoopbackSettings(NoSite());
  Settings.FirstServerPort = Base;
  const auto Checker = MakeChecker(Recorder, 1, cmPortOnly, Settings);
  // The port is chosen at construction. Base and Base + 1 both answer, so the first usable port is
  // Base + 2.
  EXPECT_EQ(Checker->CheckServer().DefaultPort(), Base + 2);
}

TEST(CheckServerPort, MovesToAFreePortWhenItsPortWasTakenBeforeTheStart) {
  TLoopbackProxy Proxy(TProxyBehaviour::Tunnel);
  TCheckRecorder Recorder;
  const auto Checker = MakeChecker(Recorder, 2, cmInternalServer, LoopbackSettings(NoSite()));
  const uint16_t Chosen = Checker->CheckServer().DefaultPort();
  // Another program takes the port: it answers, but never "OK".
  TTCPServer Taker([](TSocket& Connection) { Connection.SendAll(MakeReply("200 OK", "not ours"), 1000); });
  ASSERT_NO_THROW(Taker.Start(Chosen, ssLoopback));

  // The same proxy is queued twice for the two threads. Both checks working shows that the tunnels
  // reached the server on its new port.
  Checker->AddProxies({Proxy.Definition(), Proxy.Definition()});
  ASSERT_TRUE(WaitCompleted(Recorder));
  EXPECT_NE(Checker->CheckServer().DefaultPort(), Chosen);
  EXPECT_TRUE(Checker->CheckServer().Active());
  ASSERT_EQ(Recorder.Reports.size(), 2u);
  for (const TCheckReport& Report : Recorder.Reports)
    EXPECT_TRUE(Report.Working);
}

TEST(CheckServerPort, WithoutAnyUsablePortTheErrorIsShownOnceAndChecksGoOn) {
  std::vector<std::string> Shown;
  // Every error message shown during the run is collected here, to count how often the error
  // appears.
  SetExceptionHandler([&Shown](const std::string& Message) { Shown.push_back(Message); });
  TLoopbackProxy Proxy(TProxyBehaviour::Tunnel);
  uint16_t Base = 0;
  // Take always agrees, so Base is the first window of three free ports.
  ASSERT_TRUE(FindPorts(Base, [](uint16_t) { return true; }));
  TCheckRecorder Recorder;
  TProxyCheckerSettings Settings = LoopbackSettings(NoSite());
  Settings.FirstServerPort = Base;
  const auto Checker = MakeChecker(Recorder, 2, cmPortOnly, Settings);
  ASSERT_EQ(Checker->CheckServer().DefaultPort(), Base);
  // Both the chosen port and the next one (which does not answer, so the
  // search would take it) are bound by someone else.
  const TSocket First = BindLoopback(Base), Second = BindLoopback(Base + 1);
  ASSERT_TRUE(First.Valid() && Second.Valid());

  Checker->AddProxies({Proxy.Definition(), "bad"});
  ASSERT_TRUE(WaitCompleted(Recorder));
  // The failure to listen is shown exactly once, even with two threads and two checks.
  ASSERT_EQ(Shown.size(), 1u);
  EXPECT_NE(Shown[0].find("Cannot listen at port"), std::string::npos) << Shown[0];
  EXPECT_FALSE(Checker->CheckServer().Active());
  // Port-only checks still run without the server. The tunnel proxy works and the definition "bad"
  // fails.
  EXPECT_EQ(Recorder.Reports.size(), 2u);
  ASSERT_EQ(Recorder.For(Proxy.Definition()).size(), 1u);
  EXPECT_TRUE(Recorder.For(Proxy.Definition())[0].Working);
  // The handler is cleared so that later tests do not push into this test's vector, which is
  // destroyed when the test ends.
  SetExceptionHandler(nullptr);
}

// ---------------------------------------------------------------------------
// Check modes

struct TKind {
  // Name is shown through SCOPED_TRACE when a kind is judged wrongly.
  const char* Name;
  TProxyBehaviour Behaviour;
  std::string Reply;  // for TProxyBehaviour::Reply
  bool Closed;        // no proxy at all: a refused port
  bool Works[3];      // by mode: internal server, public site, port only
};

// By this table, the internal server mode needs a body of exactly "OK", so "OK\r\n" and "ok" both
// fail. The public site mode accepts any non-empty 2xx body. Port-only mode fails only on a
// refused port. A redirect fails in both HTTP modes.
const TKind Kinds[] = {
    {"tunnel", TProxyBehaviour::Tunnel, "", false, {true, true, true}},
    {"empty line, then a tunnel", TProxyBehaviour::EmptyLineThenTunnel, "", false, {true, true, true}},
    {"403 to CONNECT", TProxyBehaviour::Forbidden, "", false, {false, false, true}},
    {"silent", TProxyBehaviour::Silent, "", false, {false, false, true}},
    {"closes at once", TProxyBehaviour::CloseAtOnce, "", false, {false, false, true}},
    {"body OK", TProxyBehaviour::Reply, MakeReply("200 OK", "OK"), false, {true, true, true}},
    {"body OK and a line break",
     TProxyBehaviour::Reply,
     MakeReply("200 OK", "OK\r\n"),
     false,
     {false, true, true}},
    {"body ok", TProxyBehaviour::Reply, MakeReply("200 OK", "ok"), false, {false, true, true}},
    {"empty body", TProxyBehaviour::Reply, MakeReply("200 OK", ""), false, {false, false, true}},
    {"redirect",
     TProxyBehaviour::Reply,
     MakeReply("302 Found", "moved", "Location: /\r\n"),
     false,
     {false, false, true}},
    {"refused port", TProxyBehaviour::Tunnel, "", true, {false, false, false}},
};

// Each test runs once per mode. The mode's value doubles as the index into TKind::Works.
class CheckModes : public testing::TestWithParam<TCheckMode> {};

TEST_P(CheckModes, EachKindOfProxyIsJudgedByTheMode) {
  const TCheckMode Mode = GetParam();
  TLoopbackSite Site(MakeReply("200 OK", "<html>public page</html>"));
  std::vector<std::unique_ptr<TLoopbackProxy>> Proxies;
  std::vector<std::unique_ptr<TClosedPort>> ClosedPorts;
  std::vector<std::string> Definitions;
  for (const TKind& Kind : Kinds) {
    if (Kind.Closed) {
      Definitions.push_back(ClosedPorts.emplace_back(std::make_unique<TClosedPort>())->Definition());
    } else {
      Definitions.push_back(
          Proxies.emplace_back(std::make_unique<TLoopbackProxy>(Kind.Behaviour, Kind.Reply))->Definition());
    }
  }
  TCheckRecorder Recorder;
  // Four threads and a 500 ms read time-out let the silent proxies fail quickly.
  const auto Checker = MakeChecker(Recorder, 4, Mode, LoopbackSettings(Site.URL()), 500);
  Checker->AddProxies(Definitions);
  ASSERT_TRUE(WaitCompleted(Recorder));

  for (size_t I = 0; I < std::size(Kinds); ++I) {
    SCOPED_TRACE(Kinds[I].Name);
    const auto Reports = Recorder.For(Definitions[I]);
    // Each kind must be reported exactly once, whatever order the threads finish in.
    ASSERT_EQ(Reports.size(), 1u);
    const TCheckReport& Report = Reports[0];
    // Works[Mode] relies on the mode values being 0, 1 and 2, in the order given in the comment on
    // TKind::Works.
    EXPECT_EQ(Report.Working, Kinds[I].Works[Mode]);
    EXPECT_EQ(Report.Sender, Checker.get());
    if (!Report.Working)
      continue;
    EXPECT_EQ(Report.Host, "127.0.0.1");
    EXPECT_EQ(Report.ProxyType, ptHTTP);
    EXPECT_EQ(Report.UserName, "");
    EXPECT_EQ(Report.Password, "");
    // A port-only check measures no response time and reports 0. Both HTTP modes must report a
    // time above 0.
    if (Mode == cmPortOnly) {
      EXPECT_EQ(Report.ResponseTime, 0u);
    } else {
      EXPECT_GT(Report.ResponseTime, 0u);
    }
  }
  // No report is added beyond one for each kind.
  EXPECT_EQ(Recorder.Reports.size(), std::size(Kinds));
}

std::string ModeName(const testing::TestParamInfo<TCheckMode>& Info) {
  static const char* const Names[] = {"InternalServer", "PublicSite", "PortOnly"};
  // Names are indexed by the mode's value, in the same order as TKind::Works.
  return Names[Info.param];
}

INSTANTIATE_TEST_SUITE_P(AllModes, CheckModes, testing::Values(cmInternalServer, cmPublicSite, cmPortOnly),
                         ModeName);

TEST(CheckModesPublicSite, TheSiteMustAnswer2xxWithABody) {
  struct {
    const char* Name;
    std::string Reply;
    bool Works;
  } Cases[] = {
      {"page", MakeReply("200 OK", "<html/>"), true},
      {"chunked page", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n0\r\n\r\n", true},
      {"empty page", MakeReply("200 OK", ""), false},
      {"redirect", MakeReply("301 Moved Permanently", "moved", "Location: http://127.0.0.1/\r\n"), false},
      {"not found", MakeReply("404 Not Found", "none"), false},
  };
  for (const auto& Case : Cases) {
    SCOPED_TRACE(Case.Name);
    TLoopbackSite Site(Case.Reply);
    TLoopbackProxy Proxy(TProxyBehaviour::Tunnel);
    TCheckRecorder Recorder;
    const auto Checker = MakeChecker(Recorder, 1, cmPublicSite, LoopbackSettings(Site.URL()));
    Checker->AddProxies({Proxy.Definition()});
    ASSERT_TRUE(WaitCompleted(Recorder));
    ASSERT_EQ(Recorder.Reports.size(), 1u);
    EXPECT_EQ(Recorder.Reports[0].Working, Case.Works);
    // Exactly one CONNECT, to the site's own host and port, as HTTP/1.0 with no headers. The check
    // does not retry, whatever the site answers.
    ASSERT_EQ(Proxy.ConnectRequests().size(), 1u);
    EXPECT_EQ(Proxy.ConnectRequests()[0],
              "CONNECT 127.0.0.1:" + std::to_string(Site.Port()) + " HTTP/1.0\r\n\r\n");
  }
}

TEST(CheckModesInternalServer, TunnelGoesToTheServerAddressAndPort) {
  TLoopbackProxy Proxy(TProxyBehaviour::Tunnel);
  TCheckRecorder Recorder;
  const auto Checker = MakeChecker(Recorder, 1, cmInternalServer, LoopbackSettings(NoSite()));
  Checker->AddProxies({Proxy.Definition()});
  ASSERT_TRUE(WaitCompleted(Recorder));
  ASSERT_EQ(Proxy.ConnectRequests().size(), 1u);
  // The tunnel target is the ServerAddress result together with the server's current port.
  EXPECT_EQ(
      Proxy.ConnectRequests()[0],
      "CONNECT 127.0.0.1:" + std::to_string(Checker->CheckServer().DefaultPort()) + " HTTP/1.0\r\n\r\n");
  ASSERT_EQ(Recorder.Reports.size(), 1u);
  EXPECT_TRUE(Recorder.Reports[0].Working);
}

TEST(CheckModesInternalServer, WithoutAnAddressForTheServerEveryHTTPCheckFails) {
  TLoopbackProxy Proxy(TProxyBehaviour::Tunnel);
  TCheckRecorder Recorder;
  TProxyCheckerSettings Settings = LoopbackSettings(NoSite());
  // An empty server address makes the HTTP check fail before any CONNECT reaches the proxy.
  Settings.ServerAddress = [] { return std::string(); };
  const auto Checker = MakeChecker(Recorder, 1, cmInternalServer, Settings);
  Checker->AddProxies({Proxy.Definition()});
  ASSERT_TRUE(WaitCompleted(Recorder));
  ASSERT_EQ(Recorder.Reports.size(), 1u);
  EXPECT_FALSE(Recorder.Reports[0].Working);
  EXPECT_TRUE(Proxy.ConnectRequests().empty());
}

TEST(CheckCredentials, JudgedByThePortAloneWithResponseTime0) {
  // A forbidden proxy fails every HTTP check. Given credentials, it must still work, because
  // proxies with credentials are judged by their port alone.
  TLoopbackProxy Forbidden(TProxyBehaviour::Forbidden);
  TLoopbackProxy Tunnel(TProxyBehaviour::Tunnel);
  TClosedPort Closed;
  for (const TCheckMode Mode : {cmInternalServer, cmPublicSite, cmPortOnly}) {
    SCOPED_TRACE(Mode);
    TCheckRecorder Recorder;
    // One thread: the tunnel is checked first (last in the list), then the
    // same thread checks the proxies with credentials.
    const auto Checker = MakeChecker(Recorder, 1, Mode, LoopbackSettings(NoSite()));
    const std::string WithCredentials = Forbidden.Definition() + ":user:secret";
    const std::string ClosedWithCredentials = Closed.Definition() + ":u:p";
    // The queue is worked from its end, so the reports come in this order: the tunnel, then the
    // forbidden proxy with credentials, then the closed port with credentials.
    Checker->AddProxies({ClosedWithCredentials, WithCredentials, Tunnel.Definition()});
    ASSERT_TRUE(WaitCompleted(Recorder));
    ASSERT_EQ(Recorder.Reports.size(), 3u);
    // Without credentials, the tunnel fails only in the public site mode, because NoSite has no
    // server behind it.
    EXPECT_EQ(Recorder.Reports[0].Working, Mode != cmPublicSite);  // no site answers
    if (Mode == cmInternalServer) {
      EXPECT_GT(Recorder.Reports[0].ResponseTime, 0u);
    }
    const TCheckReport& Working = Recorder.Reports[1];
    EXPECT_TRUE(Working.Working);
    EXPECT_EQ(Working.UserName, "user");
    EXPECT_EQ(Working.Password, "secret");
    EXPECT_EQ(Working.ProxyType, ptHTTP);
    // The response time is 0 in every mode, as for a port-only check.
    EXPECT_EQ(Working.ResponseTime, 0u);
    EXPECT_FALSE(Recorder.Reports[2].Working);
    // The definition is reported verbatim, credentials included, even when the check fails.
    EXPECT_EQ(Recorder.Reports[2].Definition, ClosedWithCredentials);
  }
}

TEST(CheckLimits, AProxyThatAnswersAByteAtATimeFailsAtTheChecksOwnLimit) {
  // Every byte comes within the read time-out, so only the check's total
  // limit (two connects and four reads) can end it; the proxy would drip for
  // a minute. A time-out of none sets no per-step limit at all and counts as
  // the ceiling (here 100 ms) in the total.
  const struct {
    TCheckMode Mode;
    int32_t Connect, Read;
  } Cases[] = {
      {cmInternalServer, 200, 500}, {cmPublicSite, 200, 500}, {cmInternalServer, 0, 0},
      {cmInternalServer, 200, 0},   {cmInternalServer, 0, 200},
  };
  // One dripping proxy serves every case, so each case measures the difference of its counter.
  TLoopbackProxy Dripping(TProxyBehaviour::Drip);
  for (const auto& Case : Cases) {
    SCOPED_TRACE(testing::Message() << Case.Mode << " " << Case.Connect << "/" << Case.Read);
    TCheckRecorder Recorder;
    TProxyCheckerSettings Settings = LoopbackSettings(NoSite());
    // NoTimeoutCeiling of 100 ms is the amount counted in the total limit for each time-out set to
    // 0.
    Settings.NoTimeoutCeiling = 100;
    TProxyChecker Checker(1, Case.Connect, Case.Read, Case.Mode, Recorder.OnWorking(), Recorder.OnFailed(),
                          Recorder.OnCompleted(), Settings);
    const int Before = Dripping.Dripped();
    Checker.AddProxies({Dripping.Definition()});
    ASSERT_TRUE(WaitCompleted(Recorder));
    ASSERT_EQ(Recorder.Reports.size(), 1u);
    EXPECT_FALSE(Recorder.Reports[0].Working);
    // Fewer than 100 bytes may drip during one check. Any more means the check kept reading past
    // its total limit.
    EXPECT_LT(Dripping.Dripped() - Before, 100) << "the check went on while the proxy dripped";
  }
}

// ---------------------------------------------------------------------------
// The queue

std::vector<std::string> FailedDefinitions(const TCheckRecorder& Recorder) {
  // A working report becomes "(working)" and a failed one keeps its definition. The order of the
  // failures therefore stays visible.
  std::vector<std::string> Texts;
  for (const TCheckReport& Report : Recorder.Reports)
    Texts.push_back(Report.Working ? "(working)" : Report.Definition);
  return Texts;
}

TEST(CheckQueue, IsWorkedFromItsEndAndLaterBatchesGoFirst) {
  TCheckRecorder Recorder;
  const auto Checker = MakeChecker(Recorder, 1, cmPortOnly, LoopbackSettings(NoSite()));
  // With one thread, each of these definitions fails at once, so the reports follow the order of
  // the queue.
  Checker->AddProxies({"a", "b", "c"});
  Checker->AddProxies({"d", "e"});
  ASSERT_TRUE(WaitCompleted(Recorder));
  // The order e, d, c, b, a shows that the queue is taken from its end, and that a later batch is
  // appended and taken first.
  EXPECT_EQ(FailedDefinitions(Recorder), (std::vector<std::string>{"e", "d", "c", "b", "a"}));
}

TEST(CheckQueue, DuplicatesAndMalformedDefinitionsAreEachReportedAsQueued) {
  TCheckRecorder Recorder;
  const auto Checker = MakeChecker(Recorder, 3, cmPortOnly, LoopbackSettings(NoSite()));
  // These cover a missing port, a user without a password, a port that is not a number, an empty
  // port, too many fields, a duplicate, and a port above 65535.
  const std::vector<std::string> Definitions = {"1.2.3.4",  "1.2.3.4:8080:u",  "1.2.3.4:80x",
                                                "1.2.3.4:", "1.2.3.4:1:2:3:4", "dup",
                                                "dup",      "127.0.0.1:70000"};
  Checker->AddProxies(Definitions);
  ASSERT_TRUE(WaitCompleted(Recorder));
  std::vector<std::string> Reported = FailedDefinitions(Recorder);
  std::vector<std::string> Expected = Definitions;
  // Three threads report in no fixed order, so both lists are sorted. Equal lists mean each entry
  // was reported once, as failed, and duplicates were not merged.
  std::sort(Reported.begin(), Reported.end());
  std::sort(Expected.begin(), Expected.end());
  EXPECT_EQ(Reported, Expected);
}

TEST(CheckQueue, EmptyListStartsTheServerAndCompletes) {
  TCheckRecorder Recorder;
  const auto Checker = MakeChecker(Recorder, 2, cmPortOnly, LoopbackSettings(NoSite()));
  Checker->AddProxies({});
  ASSERT_TRUE(WaitCompleted(Recorder));
  EXPECT_TRUE(Recorder.Reports.empty());
  // The checker is idle after the empty run, but its server keeps listening once the run has
  // ended.
  EXPECT_FALSE(Checker->Active());
  EXPECT_TRUE(IsLocalPortInUse(Checker->CheckServer().DefaultPort()));
}

TEST(CheckQueue, StopReportsTheRunningCheckAndDropsTheWaitingOnes) {
  TLoopbackProxy Silent(TProxyBehaviour::Silent);
  TCheckRecorder Recorder;
  const auto Checker = MakeChecker(Recorder, 1, cmInternalServer, LoopbackSettings(NoSite()), 500);
  const uint16_t Port = Checker->CheckServer().DefaultPort();
  // The silent proxy is last in the list, so the one thread checks it first.
  Checker->AddProxies({"x1", "x2", "x3", Silent.Definition()});
  // The probe and the tunnel connection: the HTTP check is under way.
  ASSERT_TRUE(ProcessMessagesUntil([&] { return Silent.Connections() >= 2; }));
  Checker->Stop();
  // The report is counted right after Stop, without pumping messages. Stop therefore delivers the
  // running check's report before it returns, and drops x1 to x3 without any report.
  ASSERT_EQ(Recorder.Reports.size(), 1u);
  EXPECT_EQ(Recorder.Reports[0].Definition, Silent.Definition());
  EXPECT_EQ(Checker->PendingCount(), 0);
  EXPECT_FALSE(Checker->Active());
  EXPECT_FALSE(IsLocalPortInUse(Port));

  // A new batch after Stop restarts the server on the same port as before.
  Checker->AddProxies({"later"});
  ASSERT_TRUE(WaitCompleted(Recorder));
  ASSERT_EQ(Recorder.Reports.size(), 2u);
  EXPECT_EQ(Recorder.Reports[1].Definition, "later");
  EXPECT_EQ(Checker->CheckServer().DefaultPort(), Port);
  EXPECT_TRUE(IsLocalPortInUse(Port));
}

TEST(CheckQueue, DestroyingAWorkingCheckerStillReportsTheRunningCheck) {
  TLoopbackProxy Silent(TProxyBehaviour::Silent);
  TCheckRecorder Recorder;
  auto Checker = MakeChecker(Recorder, 2, cmPublicSite, LoopbackSettings(NoSite()), 300);
  Checker->AddProxies({"waits", Silent.Definition()});
  // The definition "waits" fails at once and is reported, while the other thread is still inside
  // the silent proxy's check.
  ASSERT_TRUE(ProcessMessagesUntil([&] { return Silent.Connections() >= 2 && !Recorder.Reports.empty(); }));
  // Destroying the checker must deliver the running check's report before the destructor returns,
  // after the report that was already delivered.
  Checker.reset();
  ASSERT_EQ(Recorder.Reports.size(), 2u);
  EXPECT_EQ(Recorder.Reports[0].Definition, "waits");
  EXPECT_EQ(Recorder.Reports[1].Definition, Silent.Definition());
}

// ---------------------------------------------------------------------------
// A whole run

TEST(CheckRun, MixedListIsReportedOnceEachThroughTheRightEvent) {
  TLoopbackProxy TunnelA(TProxyBehaviour::Tunnel), TunnelB(TProxyBehaviour::Tunnel),
      EmptyLine(TProxyBehaviour::EmptyLineThenTunnel), Forbidden(TProxyBehaviour::Forbidden),
      Silent(TProxyBehaviour::Silent), Closing(TProxyBehaviour::CloseAtOnce);
  TClosedPort Refused;
  struct TExpected {
    int Count;
    bool Working;
    bool Timed;  // a working one with a response time
  };
  // TunnelA is queued three times and reported three times, so duplicates are checked separately.
  // Timed is false for working proxies with credentials, because they are judged by port alone.
  const std::map<std::string, TExpected> Expected = {
      {TunnelA.Definition(), {3, true, true}},  // queued three times
      {TunnelB.Definition(), {1, true, true}},
      {EmptyLine.Definition(), {1, true, true}},
      {Forbidden.Definition(), {1, false, false}},
      {Silent.Definition(), {1, false, false}},
      {Closing.Definition(), {1, false, false}},
      {Refused.Definition(), {1, false, false}},
      {Forbidden.Definition() + ":user:pass", {1, true, false}},
      {Refused.Definition() + ":user:pass", {1, false, false}},
      {"1.2.3.4", {1, false, false}},
      {"1.2.3.4:8080:u", {1, false, false}},
      {"1.2.3.4:80x", {1, false, false}},
      {"127.0.0.1:0", {1, false, false}},
      {":", {1, false, false}},
  };
  // Definitions follow the map's key order, and each is repeated Count times.
  std::vector<std::string> Definitions;
  for (const auto& [Definition, Entry] : Expected)
    for (int I = 0; I < Entry.Count; ++I)
      Definitions.push_back(Definition);

  TCheckRecorder Recorder;
  const auto Checker = MakeChecker(Recorder, 6, cmInternalServer, LoopbackSettings(NoSite()), 500);
  // Two batches, the second while the first is being checked.
  const size_t Half = Definitions.size() / 2;
  Checker->AddProxies({Definitions.begin(), Definitions.begin() + Half});
  ProcessMessagesUntil([&] { return !Recorder.Reports.empty(); });
  Checker->AddProxies({Definitions.begin() + Half, Definitions.end()});
  // The first batch may have completed on its own already: what counts is
  // that the checker is idle again.
  ASSERT_TRUE(ProcessMessagesUntil([&] { return !Checker->Active(); }, 60000));

  EXPECT_EQ(Recorder.Reports.size(), Definitions.size());
  for (const auto& [Definition, Entry] : Expected) {
    SCOPED_TRACE(Definition);
    const auto Reports = Recorder.For(Definition);
    // Each definition must get exactly as many reports as it was queued.
    ASSERT_EQ(Reports.size(), static_cast<size_t>(Entry.Count));
    for (const TCheckReport& Report : Reports) {
      EXPECT_EQ(Report.Working, Entry.Working);
      if (Report.Working) {
        // A working proxy without credentials must have a response time above 0. One with
        // credentials must have exactly 0.
        EXPECT_EQ(Report.ResponseTime > 0, Entry.Timed);
      }
    }
  }
}

}  // namespace
