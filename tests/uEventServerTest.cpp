// The event-driven server: requests in pieces, a reply to a client that has
// stopped sending, one total time limit per request however slowly it drips,
// thousands of idle connections that leave room for the next request, and
// the waiting ones that make room, oldest first, beyond their cap or when the
// process runs out of descriptors.

#include "uEventServer.h"

#include <sys/resource.h>
#include <sys/socket.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "TestUtils.h"
#include "uOSUtils.h"

namespace {

// Answers "OK" once the request head is whole; "BAD" raises.
std::optional<std::string> Answer(std::string_view Received, std::string_view) {
  if (Received.rfind("BAD", 0) == 0)
    throw std::runtime_error("bad request");
  if (Received.find("\r\n\r\n") == std::string_view::npos)
    return std::nullopt;
  return std::string("OK");
}

// Everything the server sends until it closes; "" when it closed without a
// word, "reset" when the connection was reset.
std::string ReadToClose(TSocket& Socket, int TimeoutMs = 10000) {
  std::string Text;
  char Buffer[256];
  try {
    while (const size_t Count = Socket.Receive(Buffer, sizeof Buffer, TimeoutMs))
      Text.append(Buffer, Count);
  } catch (const ESocketError& Error) {
    return Error.ErrorCode() == ECONNRESET ? "reset" : Error.what();
  }
  return Text;
}

class EventServerTest : public testing::Test {
 protected:
  uint16_t Start(int RequestTimeoutMs = 10000, int MaxConnections = 16384, int MaxWaiting = 16384) {
    FServer = std::make_unique<TEventServer>(
        Answer, TEventServer::TLimits{RequestTimeoutMs, 1024, MaxConnections, MaxWaiting});
    FServer->Start(0, ssLoopback);
    return FServer->Port();
  }
  std::unique_ptr<TEventServer> FServer;
};

TEST_F(EventServerTest, ARequestInPiecesAndAHalfClosedClientGetTheirReply) {
  const uint16_t Port = Start();
  TSocket Client = TSocket::Connect("127.0.0.1", Port, 2000);
  for (const char* Piece : {"GET / HT", "TP/1.1\r", "\n\r", "\n"}) {
    Client.SendAll(Piece);
    SleepMs(20);
  }
  EXPECT_EQ(ReadToClose(Client), "OK");

  // Sends its request and closes its side at once.
  TSocket HalfClosed = TSocket::Connect("127.0.0.1", Port, 2000);
  HalfClosed.SendAll("GET / HTTP/1.0\r\n\r\n");
  ::shutdown(HalfClosed.Handle(), SHUT_WR);
  EXPECT_EQ(ReadToClose(HalfClosed), "OK");
}

TEST_F(EventServerTest, BadAndOversizedRequestsAreClosedWithoutAReply) {
  const uint16_t Port = Start();
  TSocket Bad = TSocket::Connect("127.0.0.1", Port, 2000);
  Bad.SendAll("BAD\r\n\r\n");
  const std::string BadAnswer = ReadToClose(Bad);
  EXPECT_TRUE(BadAnswer.empty() || BadAnswer == "reset") << BadAnswer;

  TSocket Huge = TSocket::Connect("127.0.0.1", Port, 2000);
  try {
    Huge.SendAll(std::string(4096, 'x'), 2000);
  } catch (const ESocketError&) {
    // closed while it was still sending: as good
  }
  const std::string HugeAnswer = ReadToClose(Huge);
  EXPECT_TRUE(HugeAnswer.empty() || HugeAnswer == "reset") << HugeAnswer;
}

TEST_F(EventServerTest, ADrippingRequestIsClosedAtItsOneTimeLimit) {
  // A byte every 50 ms would keep a limit per read alive for ever; the
  // request's one limit of 300 ms ends it long before its 60 bytes are out.
  const uint16_t Port = Start(300);
  TSocket Client = TSocket::Connect("127.0.0.1", Port, 2000);
  int Sent = 0;
  bool Closed = false;
  for (; Sent < 60 && !Closed; ++Sent) {
    try {
      Client.SendAll("x", 1000);
    } catch (const ESocketError&) {
      Closed = true;
      break;
    }
    char Byte;
    try {
      Closed = Client.Receive(&Byte, 1, 50) == 0;
    } catch (const ESocketError& Error) {
      Closed = Error.ErrorCode() != ETIMEDOUT;
    }
  }
  EXPECT_TRUE(Closed) << "still open after " << Sent << " bytes";
  EXPECT_LT(Sent, 60);
}

TEST_F(EventServerTest, ThousandsOfIdleConnectionsLeaveRoomForTheNextRequest) {
  // Both ends of every connection are in this process.
  rlimit Before{};
  getrlimit(RLIMIT_NOFILE, &Before);
  rlimit Raised = Before;
  Raised.rlim_cur = std::max<rlim_t>(Before.rlim_cur, std::min<rlim_t>(Before.rlim_max, 8192));
  setrlimit(RLIMIT_NOFILE, &Raised);
  struct TRestore {
    rlimit Limit;
    ~TRestore() { setrlimit(RLIMIT_NOFILE, &Limit); }
  } Restore{Before};
  ASSERT_GE(Raised.rlim_cur, 4200u) << "the hard descriptor limit is too low for this test";
  const uint16_t Port = Start();
  std::vector<TSocket> Idle;
  for (int I = 0; I < 2000; ++I)
    Idle.push_back(TSocket::Connect("127.0.0.1", Port, 2000));
  for (int I = 0; I < 20; ++I) {
    TSocket Client = TSocket::Connect("127.0.0.1", Port, 2000);
    Client.SendAll("GET / HTTP/1.1\r\n\r\n");
    EXPECT_EQ(ReadToClose(Client), "OK") << "request " << I;
  }
}

TEST_F(EventServerTest, BeyondTheConnectionLimitNewConnectionsAreClosedAtOnce) {
  const uint16_t Port = Start(10000, 2);
  // Each has begun its request, so it is accepted.
  std::vector<TSocket> Clients;
  for (int I = 0; I < 2; ++I) {
    Clients.push_back(TSocket::Connect("127.0.0.1", Port, 2000));
    Clients.back().SendAll("GET / HTTP/1.1\r\n");
  }
  SleepMs(100);  // both accepted
  TSocket Third = TSocket::Connect("127.0.0.1", Port, 2000);
  Third.SendAll("GET / HTTP/1.1\r\n");
  const std::string Answer = ReadToClose(Third);
  EXPECT_TRUE(Answer.empty() || Answer == "reset") << Answer;
  // The first two are still served.
  Clients[0].SendAll("\r\n");
  EXPECT_EQ(ReadToClose(Clients[0]), "OK");
}

// Connections that have sent part of a request, in the order they were made.
std::vector<TSocket> HalfSent(uint16_t Port, int Count) {
  std::vector<TSocket> Sockets;
  for (int I = 0; I < Count; ++I) {
    Sockets.push_back(TSocket::Connect("127.0.0.1", Port, 2000));
    Sockets.back().SendAll("GET / HTTP/1.1\r\n");
  }
  return Sockets;
}

// A connection the server has closed: without a word, or reset.
void ExpectClosed(TSocket& Socket, const std::string& Name) {
  const std::string Answer = ReadToClose(Socket);
  EXPECT_TRUE(Answer.empty() || Answer == "reset") << Name << ": " << Answer;
}

// One still served: its request completed gets the reply.
void ExpectServed(TSocket& Socket, const std::string& Name) {
  Socket.SendAll("\r\n");
  EXPECT_EQ(ReadToClose(Socket), "OK") << Name;
}

TEST_F(EventServerTest, BeyondTheWaitingCapTheOldestWaitingConnectionsMakeRoom) {
  // Only the cap closes connections here.
  const uint16_t Port = Start(60000, 16384, 4);
  // Accepted in the order they were made: the first two make room for the
  // last two.
  std::vector<TSocket> Waiting = HalfSent(Port, 6);
  ExpectClosed(Waiting[0], "first");
  ExpectClosed(Waiting[1], "second");
  // A prompt request still gets in, the third connection making room for it.
  TSocket Fresh = TSocket::Connect("127.0.0.1", Port, 2000);
  Fresh.SendAll("GET / HTTP/1.1\r\n\r\n");
  EXPECT_EQ(ReadToClose(Fresh), "OK");
  ExpectClosed(Waiting[2], "third");
  for (size_t I = 3; I < Waiting.size(); ++I)
    ExpectServed(Waiting[I], "connection " + std::to_string(I));
}

TEST_F(EventServerTest, OutOfDescriptorsTheOldestWaitingConnectionMakesRoom) {
  // The server's process has room for a few dozen connections and no cap
  // below that; this process holds the other ends.
  std::unique_ptr<TEventServer> Server;
  const TServerInChild Child(64, [&Server] {
    Server = std::make_unique<TEventServer>(Answer, TEventServer::TLimits{60000, 1024, 16384, 16384});
    Server->Start(0, ssLoopback);
    return Server->Port();
  });
  std::vector<TSocket> Waiting = HalfSent(Child.Port(), 150);
  TSocket Fresh = TSocket::Connect("127.0.0.1", Child.Port(), 2000);
  Fresh.SendAll("GET / HTTP/1.1\r\n\r\n");
  EXPECT_EQ(ReadToClose(Fresh), "OK");
  ExpectClosed(Waiting.front(), "the oldest");
  ExpectServed(Waiting.back(), "the newest");
}

}  // namespace
