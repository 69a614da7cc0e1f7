#include "uSocksHandshake.h"

#include <arpa/inet.h>

#include <array>
#include <cerrno>
#include <string_view>

#include "uSockets.h"

namespace {

// One handshake's talk with the proxy: each wait bounded and cancellable. A
// proxy that closes or resets the connection before the handshake is done
// has ended it.
class TExchange {
 public:
  TExchange(TSocket& Socket, int ReadTimeoutMs, const TTotalLimit& Limit, const TCancelCheck& Cancelled)
      : FSocket(Socket), FReadTimeoutMs(ReadTimeoutMs), FLimit(Limit), FCancelled(Cancelled) {}

  void Send(std::string_view Bytes) {
    try {
      FSocket.SendAll(Bytes, FLimit.Bound(FReadTimeoutMs));
    } catch (const ESocketError& Error) {
      RaiseClosed(Error);
    }
  }

  // Exactly Size bytes.
  void Read(char* Buffer, size_t Size) {
    for (size_t Done = 0; Done < Size;) {
      size_t Count = 0;
      try {
        Count = ReceiveUnlessCancelled(FSocket, Buffer + Done, Size - Done, FLimit.Bound(FReadTimeoutMs),
                                       FCancelled);
      } catch (const ESocketError& Error) {
        RaiseClosed(Error);
      }
      if (Count == 0)
        throw ESocksError(TCheckFailure::SOCKSClosed, {});
      Done += Count;
    }
  }

 private:
  // A reset is the proxy's close; a time-out stays one.
  [[noreturn]] static void RaiseClosed(const ESocketError& Error) {
    if (Error.ErrorCode() == ECONNRESET || Error.ErrorCode() == EPIPE)
      throw ESocksError(TCheckFailure::SOCKSClosed, {});
    throw;
  }

  TSocket& FSocket;
  const int FReadTimeoutMs;
  const TTotalLimit& FLimit;
  const TCancelCheck& FCancelled;
};

[[noreturn]] void Refuse(const char* Detail) { throw ESocksError(TCheckFailure::SOCKS, Detail); }

std::string PortBytes(uint16_t Port) {
  return {static_cast<char>(Port >> 8), static_cast<char>(Port & 0xFF)};
}

void OpenSocks4(TExchange& Proxy, const TSocksTarget& Target) {
  in_addr IPv4{};
  const bool Numeric = inet_pton(AF_INET, Target.Host.c_str(), &IPv4) == 1;
  in6_addr IPv6{};
  if (!Numeric && inet_pton(AF_INET6, Target.Host.c_str(), &IPv6) == 1)
    Refuse("address type not supported");
  // SOCKS4a: the address 0.0.0.1 says that the name follows the user id.
  std::string Request = "\x04\x01" + PortBytes(Target.Port);
  Request += Numeric ? std::string(reinterpret_cast<const char*>(&IPv4), 4) : std::string("\0\0\0\x01", 4);
  Request += Target.UserName;
  Request += '\0';
  if (!Numeric) {
    Request += Target.Host;
    Request += '\0';
  }
  Proxy.Send(Request);
  // All eight bytes before the version is looked at: a SOCKS5 server that
  // answers a few bytes of its own and closes has closed the handshake.
  std::array<char, 8> Reply{};
  Proxy.Read(Reply.data(), Reply.size());
  if (Reply[0] != 0)
    throw ESocksError(TCheckFailure::NotSOCKS, {});
  switch (static_cast<unsigned char>(Reply[1])) {
    case 0x5A:
      return;
    case 0x5B:
      // "Rejected or failed": also what a server says that does not serve
      // SOCKS4, or cannot reach the target.
      Refuse("request rejected");
    case 0x5C:
    case 0x5D:
      // The server's identd check of the user id.
      throw ESocksError(TCheckFailure::AuthRefused, {});
    default:
      Refuse("handshake failed");
  }
}

// SOCKS5's user name and password sub-negotiation.
void Authenticate(TExchange& Proxy, const TSocksTarget& Target) {
  if (Target.UserName.size() > 255)
    Refuse("user name too long");
  if (Target.Password.size() > 255)
    Refuse("password too long");
  std::string Request = "\x01";
  Request += static_cast<char>(Target.UserName.size());
  Request += Target.UserName;
  Request += static_cast<char>(Target.Password.size());
  Request += Target.Password;
  Proxy.Send(Request);
  std::array<char, 2> Reply{};
  Proxy.Read(Reply.data(), Reply.size());
  if (Reply[1] != 0)
    throw ESocksError(TCheckFailure::AuthRefused, {});
}

void OpenSocks5(TExchange& Proxy, const TSocksTarget& Target) {
  const bool WithCredentials = !Target.UserName.empty();
  // No authentication, and user name and password when there are any.
  Proxy.Send(WithCredentials ? std::string("\x05\x02\x00\x02", 4) : std::string("\x05\x01\x00", 3));
  std::array<char, 2> Choice{};
  Proxy.Read(Choice.data(), Choice.size());
  if (Choice[0] != 5)
    throw ESocksError(TCheckFailure::NotSOCKS, {});
  const auto Method = static_cast<unsigned char>(Choice[1]);
  if (Method == 2 && WithCredentials)
    Authenticate(Proxy, Target);
  else if (Method == 2 || Method == 0xFF)
    throw ESocksError(TCheckFailure::AuthRefused, {});
  else if (Method != 0)
    Refuse("handshake failed");

  std::string Request = std::string("\x05\x01\x00", 3);
  in_addr IPv4{};
  in6_addr IPv6{};
  if (inet_pton(AF_INET, Target.Host.c_str(), &IPv4) == 1) {
    Request += '\x01';
    Request.append(reinterpret_cast<const char*>(&IPv4), 4);
  } else if (inet_pton(AF_INET6, Target.Host.c_str(), &IPv6) == 1) {
    Request += '\x04';
    Request.append(reinterpret_cast<const char*>(&IPv6), 16);
  } else {
    if (Target.Host.size() > 255)
      Refuse("host name too long");
    Request += '\x03';
    Request += static_cast<char>(Target.Host.size());
    Request += Target.Host;
  }
  Request += PortBytes(Target.Port);
  Proxy.Send(Request);

  // Version, reply, reserved, address type; then the bound address and port.
  std::array<char, 4> Head{};
  Proxy.Read(Head.data(), Head.size());
  if (Head[0] != 5)
    throw ESocksError(TCheckFailure::NotSOCKS, {});
  static const char* const Replies[] = {nullptr,
                                        "general failure",
                                        "not allowed",
                                        "network unreachable",
                                        "host unreachable",
                                        "target refused the connection",
                                        "TTL expired",
                                        "command not supported",
                                        "address type not supported"};
  if (const auto Code = static_cast<unsigned char>(Head[1]); Code != 0)
    Refuse(Code < std::size(Replies) ? Replies[Code] : "handshake failed");
  size_t Left = 2;
  switch (Head[3]) {
    case 1:
      Left += 4;
      break;
    case 4:
      Left += 16;
      break;
    case 3: {
      char Length = 0;
      Proxy.Read(&Length, 1);
      Left += static_cast<unsigned char>(Length);
      break;
    }
    default:
      Refuse("handshake failed");
  }
  std::array<char, 2 + 255> Bound{};
  Proxy.Read(Bound.data(), Left);
}

}  // namespace

void OpenSocksTunnel(TSocket& Socket, const TSocksTarget& Target, int ReadTimeoutMs, const TTotalLimit& Limit,
                     const TCancelCheck& Cancelled) {
  TExchange Proxy(Socket, ReadTimeoutMs, Limit, Cancelled);
  if (Target.Version == 4)
    OpenSocks4(Proxy, Target);
  else
    OpenSocks5(Proxy, Target);
}
