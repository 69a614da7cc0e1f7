// Our side of the SOCKS handshakes against proxies that answer with canned
// bytes on 127.0.0.1: what each answer means to the check, and the waits.

#include "uSocksHandshake.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>

#include "LoopbackServers.h"
#include "TCPServer.h"

namespace {

std::string Bytes(std::initializer_list<int> Values) {
  std::string Text;
  for (const int Value : Values)
    Text += static_cast<char>(Value);
  return Text;
}

// A proxy that sends Answer as soon as a client connects, whatever it says,
// then closes when ThenClose, or else reads until the client goes.
class TCannedProxy {
 public:
  // Answer is moved into the handler, and the handler runs for each connection the server takes.
  // It sends the canned bytes before reading anything. With ThenClose false, it then drains the
  // client's data until the client closes, so the handshake under test is never cut short by the
  // proxy.
  TCannedProxy(std::string Answer, bool ThenClose)
      : FServer([Answer = std::move(Answer), ThenClose](TSocket& Connection) {
          // An empty Answer sends nothing, so with ThenClose the client only sees the connection
          // end, as in the "closes at once" rows.
          Connection.SendAll(Answer, 2000);
          char Buffer[256];
          try {
            // With ThenClose the condition fails before any Receive, so the handler returns right
            // after the answer. The rows marked true read that as a closed connection. A reset or
            // a 10 s silence throws, and the catch below swallows it so the handler just ends.
            while (!ThenClose && Connection.Receive(Buffer, sizeof Buffer, 10000) > 0) {
            }
          } catch (const ESocketError&) {
          }
        }) {
    // Port 0 is passed, and the test learns the port that was actually bound through Port().
    FServer.Start(0, ssLoopback);
  }
  uint16_t Port() const { return FServer.Port(); }

 private:
  TTCPServer FServer;
};

// How the handshake ended: "open", or the check's reason.
std::string Outcome(const std::string& Answer, bool ThenClose, const TSocksTarget& Target) {
  // The proxy lives until this function returns, so it keeps serving through the whole handshake.
  TCannedProxy Proxy(Answer, ThenClose);
  TSocket Socket = TSocket::Connect("127.0.0.1", Proxy.Port(), 2000);
  // The handshake gets a total limit of 5000 ms and 2000 ms for each read (the third argument
  // below), so a stuck proxy ends the case instead of hanging it.
  const TTotalLimit Limit(5000);
  try {
    OpenSocksTunnel(Socket, Target, 2000, Limit);
    return "open";
  } catch (const ESocksError& Error) {
    // Protocol failures are turned into the text the check reports. Plain socket errors keep their
    // own what() text, so every row compares one string.
    return CheckFailureText(Error.Failure(), Error.Detail());
  } catch (const ESocketError& Error) {
    return Error.what();
  }
}

TEST(SocksHandshake, EachAnswerMeansWhatTheProxySaid) {
  const TSocksTarget Five{5, "127.0.0.1", 80, "", ""};
  const TSocksTarget FiveWithPair{5, "example.com", 80, "user", "secret"};
  const TSocksTarget Four{4, "127.0.0.1", 80, "", ""};
  const TSocksTarget FourWithId{4, "example.com", 80, "me", ""};
  const std::string Granted5 = Bytes({5, 0, 0, 1, 127, 0, 0, 1, 0, 80});
  const struct {
    const char* What;
    TSocksTarget Target;
    std::string Answer;
    const char* Outcome;
    // Defaults to false, so only the rows that need the proxy to hang up set it.
    bool ThenClose = false;
  } Cases[] = {
      {"SOCKS5 granted", Five, Bytes({5, 0}) + Granted5, "open"},
      {"SOCKS5 granted, bound to a name", Five, Bytes({5, 0, 5, 0, 0, 3, 4}) + "host" + Bytes({0, 80}), "open"},
      {"SOCKS5 with its user name and password", FiveWithPair, Bytes({5, 2, 1, 0}) + Granted5, "open"},
      {"SOCKS5 password refused", FiveWithPair, Bytes({5, 2, 1, 1}), "authentication refused"},
      {"SOCKS5 wants a password we do not have", Five, Bytes({5, 2}), "authentication refused"},
      {"SOCKS5 takes no method offered", FiveWithPair, Bytes({5, 0xFF}), "authentication refused"},
      {"SOCKS5 picks a method never offered", Five, Bytes({5, 1}), "SOCKS: handshake failed"},
      {"SOCKS5 general failure", Five, Bytes({5, 0, 5, 1, 0, 1, 0, 0, 0, 0, 0, 0}), "SOCKS: general failure"},
      {"SOCKS5 not allowed", Five, Bytes({5, 0, 5, 2, 0, 1, 0, 0, 0, 0, 0, 0}), "SOCKS: not allowed"},
      {"SOCKS5 target refused", Five, Bytes({5, 0, 5, 5, 0, 1, 0, 0, 0, 0, 0, 0}),
       "SOCKS: target refused the connection"},
      {"SOCKS5 address type", Five, Bytes({5, 0, 5, 8, 0, 1, 0, 0, 0, 0, 0, 0}),
       "SOCKS: address type not supported"},
      {"SOCKS5 unassigned reply", Five, Bytes({5, 0, 5, 9, 0, 1, 0, 0, 0, 0, 0, 0}), "SOCKS: handshake failed"},
      {"an HTTP proxy asked for SOCKS5", Five, "HTTP/1.0 400 Bad Request\r\n\r\n", "SOCKS: not a SOCKS reply"},
      {"SOCKS5 closes in its reply", Five, Bytes({5, 0, 5, 0}), "SOCKS: connection closed", true},
      {"SOCKS5 closes at once", Five, "", "SOCKS: connection closed", true},
      {"SOCKS4 closes at once", Four, "", "SOCKS: connection closed", true},
      {"SOCKS4 granted", Four, Bytes({0, 0x5A, 0, 80, 127, 0, 0, 1}), "open"},
      {"SOCKS4a granted", FourWithId, Bytes({0, 0x5A, 0, 0, 0, 0, 0, 0}), "open"},
      {"SOCKS4 rejected", Four, Bytes({0, 0x5B, 0, 0, 0, 0, 0, 0}), "SOCKS: request rejected"},
      // "Rejected or failed" says nothing of the user id, even when one went out.
      {"SOCKS4 rejected with a user id sent", FourWithId, Bytes({0, 0x5B, 0, 0, 0, 0, 0, 0}),
       "SOCKS: request rejected"},
      {"SOCKS4 user id not confirmed", Four, Bytes({0, 0x5D, 0, 0, 0, 0, 0, 0}), "authentication refused"},
      {"SOCKS4 unknown reply", Four, Bytes({0, 0x42, 0, 0, 0, 0, 0, 0}), "SOCKS: handshake failed"},
      {"a SOCKS5 proxy asked for SOCKS4", Four, Bytes({5, 0xFF}), "SOCKS: connection closed", true},
      {"an HTTP proxy asked for SOCKS4", Four, "HTTP/1.0 400 Bad Request\r\n\r\n", "SOCKS: not a SOCKS reply"},
      {"SOCKS4 to an IPv6 address", {4, "::1", 80, "", ""}, "", "SOCKS: address type not supported"},
      {"SOCKS5 user name over 255 bytes", {5, "127.0.0.1", 80, std::string(256, 'u'), "p"}, Bytes({5, 2}),
       "SOCKS: user name too long"},
  };
  // Each row starts a fresh proxy through Outcome, so no answer leaks into the next case.
  for (const auto& Case : Cases)
    EXPECT_EQ(Outcome(Case.Answer, Case.ThenClose, Case.Target), Case.Outcome) << Case.What;
}

TEST(SocksHandshake, ASilentProxyCostsOneReadTimeOutAndAStopEndsTheWait) {
  // The greeting's answer never comes.
  const TSocksTarget Five{5, "127.0.0.1", 80, "", ""};
  TLoopbackProxy Silent(TProxyBehaviour::Silent);
  const TTotalLimit NoLimit(0);
  {
    TSocket Socket = TSocket::Connect("127.0.0.1", Silent.Port(), 2000);
    try {
      // Reads are limited to 300 ms and the total is unlimited. The stop function always says no,
      // so the read limit alone must end the handshake with ETIMEDOUT.
      OpenSocksTunnel(Socket, Five, 300, NoLimit, [] { return false; });
      ADD_FAILURE() << "opened";
    } catch (const ESocketError& Error) {
      EXPECT_EQ(Error.ErrorCode(), ETIMEDOUT);
    }
  }
  // No time-out at all: only the stop can end the wait.
  TSocket Socket = TSocket::Connect("127.0.0.1", Silent.Port(), 2000);
  std::atomic<int> Asked = 0;
  // A read limit of 0 means the handshake waits on nothing but the stop function. It should ask
  // repeatedly and raise ECheckCancelled on the first true answer. Asked ending at exactly 3 shows
  // it stops asking once told to stop.
  EXPECT_THROW(OpenSocksTunnel(Socket, Five, 0, NoLimit, [&] { return ++Asked >= 3; }), ECheckCancelled);
  EXPECT_EQ(Asked, 3);
}

}  // namespace
