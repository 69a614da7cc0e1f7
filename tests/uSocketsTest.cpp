// The socket layer that the checking code and the slot share: connects with
// their time limit, the two ways of reading and of sending, listeners and the
// texts of their failures, and the descriptor writes beneath. All on
// 127.0.0.1.

#include "uSockets.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "LoopbackServers.h"

namespace {

// A listener whose accept queue is full and never served: further connects
// to it get no answer at all, as with a host that drops packets.
class TBlackHole {
 public:
  TBlackHole() {
    FListener = TSocket(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in Address{};
    Address.sin_family = AF_INET;
    Address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(FListener.Handle(), reinterpret_cast<const sockaddr*>(&Address), sizeof Address);
    ::listen(FListener.Handle(), 0);
    socklen_t Length = sizeof Address;
    ::getsockname(FListener.Handle(), reinterpret_cast<sockaddr*>(&Address), &Length);
    FPort = ntohs(Address.sin_port);
    // Fill the queue; these connects complete or stay pending, either is fine.
    for (int I = 0; I < 4; ++I) {
      try {
        FFillers.push_back(TSocket::Connect("127.0.0.1", FPort, 200));
      } catch (const ESocketError&) {
      }
    }
  }
  uint16_t Port() const { return FPort; }

 private:
  TSocket FListener;
  uint16_t FPort = 0;
  std::vector<TSocket> FFillers;
};

TEST(TSocket, ConnectTimeoutBoundsTheConnect) {
  TBlackHole Hole;
  try {
    TSocket::Connect("127.0.0.1", Hole.Port(), 200);
    FAIL() << "connected";
  } catch (const ESocketError& E) {
    EXPECT_EQ(E.ErrorCode(), ETIMEDOUT) << E.what();
  }
  // Negative: no limit of our own, so a refused connect is refused, not timed out.
  TClosedPort Closed;
  try {
    TSocket::Connect("127.0.0.1", Closed.Port(), -5);
    FAIL() << "connected";
  } catch (const ESocketError& E) {
    EXPECT_EQ(E.ErrorCode(), ECONNREFUSED) << E.what();
    // The slot driver reports this text.
    EXPECT_EQ(E.Message(), "Cannot connect to " + Closed.Definition() + ": " + std::strerror(ECONNREFUSED));
  }
  TLoopbackSite Site(MakeReply("200 OK", "x"));
  EXPECT_TRUE(TSocket::Connect("127.0.0.1", Site.Port(), -5).Valid());
  EXPECT_TRUE(TSocket::Connect("localhost", Site.Port(), 0).Valid());
}

TEST(TSocket, TryConnectTellsAsAValueWhatConnectRaises) {
  TBlackHole Hole;
  TClosedPort Closed;
  TLoopbackSite Site(MakeReply("200 OK", "x"));
  // Every name but "localhost" is unknown to this resolver.
  SetNameResolver([](const char* Host, const char* Service, const addrinfo* Hints, addrinfo** Result) {
    return std::strcmp(Host, "localhost") == 0 ? ::getaddrinfo(Host, Service, Hints, Result) : EAI_NONAME;
  });
  struct TResolverReset {
    ~TResolverReset() { SetNameResolver(nullptr); }
  } ResolverReset;
  const struct {
    const char* Case;
    std::string Host;
    uint16_t Port;
    int TimeoutMs;
    int Error;
  } Cases[] = {
      {"silent", "127.0.0.1", Hole.Port(), 200, ETIMEDOUT},
      {"refused", "127.0.0.1", Closed.Port(), -5, ECONNREFUSED},
      {"refused by name", "localhost", Closed.Port(), 2000, ECONNREFUSED},
      {"unknown name", "no-such-host.invalid", Site.Port(), 2000, 0},
      {"open", "127.0.0.1", Site.Port(), 2000, 0},
      {"open by name", "localhost", Site.Port(), 0, 0},
  };
  for (const auto& Case : Cases) {
    int Error = -1;
    const TSocket Tried = TSocket::TryConnect(Case.Host, Case.Port, Case.TimeoutMs, Error);
    EXPECT_EQ(Error, Case.Error) << Case.Case;
    bool Raised = false;
    try {
      EXPECT_TRUE(TSocket::Connect(Case.Host, Case.Port, Case.TimeoutMs).Valid()) << Case.Case;
    } catch (const ESocketError& E) {
      Raised = true;
      EXPECT_EQ(E.ErrorCode(), Case.Error) << Case.Case << ": " << E.what();
    }
    EXPECT_EQ(Tried.Valid(), !Raised) << Case.Case;
  }
}

// A connected pair on loopback: Client made by Connect, Server by Accept.
struct TSocketPair {
  TSocketPair() {
    Client = TSocket::Connect("127.0.0.1", Listener.Port(), 2000);
    EXPECT_EQ(WaitForReadable({Listener.Handle()}, 5000).size(), 1u);
    Server = Listener.Accept();
    EXPECT_TRUE(Server.Valid());
  }

  // Ends the server's side with a reset instead of a close.
  void ResetServer() {
    const linger Abort{1, 0};
    ::setsockopt(Server.Handle(), SOL_SOCKET, SO_LINGER, &Abort, sizeof Abort);
    Server.Close();
  }

  TListeningSocket Listener{lsLoopback};
  TSocket Client;
  TSocket Server;
};

TEST(TSocket, ReadingTakesWhatIsThereAndTellsACloseFromAReset) {
  // The slot's non-blocking read ends the stream at a reset as at a close;
  // the checking code's timed read raises a reset.
  struct {
    const char* Name;
    bool Reset;
  } const Endings[] = {{"close", false}, {"reset", true}};
  for (const auto& Ending : Endings) {
    SCOPED_TRACE(Ending.Name);
    char Buffer[16];
    {
      TSocketPair Pair;
      EXPECT_EQ(Pair.Client.ReceiveSome(Buffer, sizeof Buffer), -1);
      EXPECT_FALSE(Pair.Client.WaitReadable(1));
      ASSERT_TRUE(Pair.Server.Send("ab", 1000));
      ASSERT_TRUE(Pair.Client.WaitReadable(5000));
      ASSERT_EQ(Pair.Client.ReceiveSome(Buffer, sizeof Buffer), 2);
      EXPECT_EQ(std::string(Buffer, 2), "ab");
      Ending.Reset ? Pair.ResetServer() : Pair.Server.Close();
      ASSERT_TRUE(Pair.Client.WaitReadable(5000));
      EXPECT_EQ(Pair.Client.ReceiveSome(Buffer, sizeof Buffer), 0);
    }
    TSocketPair Pair;
    Ending.Reset ? Pair.ResetServer() : Pair.Server.Close();
    try {
      EXPECT_EQ(Pair.Client.Receive(Buffer, sizeof Buffer, 5000), 0u);
      EXPECT_FALSE(Ending.Reset) << "a reset read as the end";
    } catch (const ESocketError& E) {
      EXPECT_TRUE(Ending.Reset) << E.what();
      EXPECT_EQ(E.ErrorCode(), ECONNRESET) << E.what();
    }
  }
}

TEST(TSocket, ATimedReadOfASilentPeerTimesOut) {
  TSocketPair Pair;
  char Buffer[16];
  try {
    Pair.Client.Receive(Buffer, sizeof Buffer, 50);
    FAIL() << "read something";
  } catch (const ESocketError& E) {
    EXPECT_EQ(E.ErrorCode(), ETIMEDOUT);
    EXPECT_STREQ(E.what(), "Read timed out");
  }
}

TEST(TSocket, APeerThatTakesNothingEndsASendWithinItsLimit) {
  // More than the socket buffers of both sides hold.
  const std::string Data(64u << 20, 'x');
  TSocketPair Pair;
  EXPECT_FALSE(Pair.Client.Send(Data, 100));
  try {
    Pair.Client.SendAll(Data, 100);
    FAIL() << "sent everything";
  } catch (const ESocketError& E) {
    EXPECT_EQ(E.ErrorCode(), ETIMEDOUT);
    EXPECT_STREQ(E.what(), "Write timed out");
  }
}

TEST(TSocket, SendingToAPeerThatIsGoneRaisesInsteadOfEndingTheProcess) {
  // SIGPIPE would end this test program: nothing here ignores it.
  TSocketPair Pair;
  Pair.ResetServer();
  ASSERT_TRUE(Pair.Client.WaitReadable(5000));
  const std::string Data(1u << 20, 'x');
  for (const bool Timed : {false, true}) {
    SCOPED_TRACE(Timed ? "SendAll" : "Send");
    try {
      Timed ? Pair.Client.SendAll(Data, 1000) : static_cast<void>(Pair.Client.Send(Data, 1000));
      FAIL() << "sent to a reset connection";
    } catch (const ESocketError& E) {
      EXPECT_TRUE(E.ErrorCode() == EPIPE || E.ErrorCode() == ECONNRESET) << E.what();
      EXPECT_EQ(E.Message().rfind("Cannot send: ", 0), 0u) << E.what();
    }
  }
}

TEST(TListeningSocket, AcceptsWhatIsWaitingAndNothingElse) {
  TListeningSocket Listener(lsLoopback);
  EXPECT_GT(Listener.Port(), 0);
  EXPECT_FALSE(Listener.Accept().Valid());
  TSocket Client = TSocket::Connect("127.0.0.1", Listener.Port(), 2000);
  ASSERT_EQ(WaitForReadable({Listener.Handle()}, 5000).size(), 1u);
  TSocket Server = Listener.Accept();
  ASSERT_TRUE(Server.Valid());
  EXPECT_FALSE(Listener.Accept().Valid());
  // The accepted socket does not wait either.
  char Byte;
  EXPECT_EQ(Server.ReceiveSome(&Byte, 1), -1);
}

TEST(TListeningSocket, AFailureNamesWhereItWasToListen) {
  // The slot writes its failure into the reply file; the check server shows
  // its own to the user.
  TListeningSocket Taken(lsLoopback);
  const std::string Port = std::to_string(Taken.Port());
  const std::string InUse = std::strerror(EADDRINUSE);
  struct {
    TListenScope Scope;
    std::string Message;
  } const Cases[] = {
      {lsLoopback, "Cannot listen on 127.0.0.1:" + Port + ": " + InUse},
      {lsAnyIPv4, "Cannot listen at port " + Port + ". " + InUse},
  };
  for (const auto& Case : Cases) {
    SCOPED_TRACE(Case.Message);
    try {
      TListeningSocket Second(Case.Scope, Taken.Port());
      ADD_FAILURE() << "listens beside the first";
    } catch (const ESocketError& E) {
      EXPECT_EQ(E.ErrorCode(), EADDRINUSE);
      EXPECT_EQ(E.Message(), Case.Message);
    }
  }
}

TEST(Descriptors, WriteAllWritesAPipeAndGivesUpWhenItIsFull) {
  TPipe Pipe = MakePipe();
  SetNonBlocking(Pipe.WriteEnd.Get());
  ASSERT_TRUE(WriteAll(Pipe.WriteEnd.Get(), "abc", 1000));
  char Buffer[8];
  ASSERT_EQ(ReadSome(Pipe.ReadEnd.Get(), Buffer, sizeof Buffer), 3);
  EXPECT_EQ(std::string(Buffer, 3), "abc");
  // Nobody reads: more than a pipe holds cannot go.
  EXPECT_FALSE(WriteAll(Pipe.WriteEnd.Get(), std::string(16u << 20, 'x'), 50));
}

}  // namespace
