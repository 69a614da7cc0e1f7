/*
 * Loopback servers for the tests: HTTP proxies with scripted behaviours, a forwarding HTTP proxy,
 * SOCKS4 and SOCKS5 proxies, a site answering through a handler, and a port that takes no
 * connections. The proxy and site classes start a server object on loopback port 0 whose callback
 * runs Serve for each client. Serve reads the request and records it under FLock, so tests copy
 * the records out through the accessors, then either answers or connects to a target and relays
 * bytes both ways. The forwarding and SOCKS proxies reach only loopback targets.
 */
#include "LoopbackServers.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>

#include "uHTTPClient.h"
#include "uOSUtils.h"

namespace {

// Keeps what the reader took from the socket.
class TRecordingSource : public THTTPByteSource {
 public:
  explicit TRecordingSource(THTTPByteSource& Source) : FSource(Source) {}
  // Passes the read through and keeps a copy of exactly the bytes it returned, in order.
  size_t Read(char* Buffer, size_t Size) override {
    const size_t Count = FSource.Read(Buffer, Size);
    FRecord.append(Buffer, Count);
    return Count;
  }
  const std::string& Record() const { return FRecord; }

 private:
  THTTPByteSource& FSource;
  std::string FRecord;
};

// Copies bytes both ways until either side closes.
void Relay(TSocket& A, TSocket& B) {
  char Buffer[16384];
  for (;;) {
    // Polls both sockets at once; no traffic for 30 seconds or a poll error ends the relay.
    pollfd Wait[2] = {{A.Handle(), POLLIN, 0}, {B.Handle(), POLLIN, 0}};
    if (::poll(Wait, 2, 30000) <= 0)
      return;
    for (int I = 0; I < 2; ++I) {
      if (Wait[I].revents == 0)
        continue;
      TSocket& From = I == 0 ? A : B;
      TSocket& To = I == 0 ? B : A;
      // Zero bytes from a socket that poll reported ready also ends the relay.
      const size_t Count = From.Receive(Buffer, sizeof Buffer, 1000);
      if (Count == 0)
        return;
      To.SendAll(std::string_view(Buffer, Count), 5000);
    }
  }
}

// The port the system gave the socket at bind, in host byte order; it is needed after binding to
// port 0.
uint16_t BoundPort(const TSocket& Socket) {
  sockaddr_in Address{};
  socklen_t Length = sizeof Address;
  ::getsockname(Socket.Handle(), reinterpret_cast<sockaddr*>(&Address), &Length);
  return ntohs(Address.sin_port);
}

}  // namespace

TSocket BindLoopback(uint16_t Port) {
  TSocket Socket(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_in Address{};
  Address.sin_family = AF_INET;
  Address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  Address.sin_port = htons(Port);
  // Reusable while binding, so a connection of an earlier test that lingers
  // in TIME_WAIT on the port does not stand in the way; not reusable once
  // bound, so no server can bind or listen there beside it.
  int Reuse = 1;
  ::setsockopt(Socket.Handle(), SOL_SOCKET, SO_REUSEADDR, &Reuse, sizeof Reuse);
  if (::bind(Socket.Handle(), reinterpret_cast<const sockaddr*>(&Address), sizeof Address) != 0)
    return TSocket();
  Reuse = 0;
  ::setsockopt(Socket.Handle(), SOL_SOCKET, SO_REUSEADDR, &Reuse, sizeof Reuse);
  return Socket;
}

std::string MakeReply(const std::string& Status, const std::string& Body, const std::string& Headers) {
  // Content-Length is always the body's size. Headers is pasted as it is, so each of its lines
  // must end in CRLF: MakeReply("200 OK", "hi", "") gives "HTTP/1.1 200 OK\r\nContent-Length:
  // 2\r\n\r\nhi".
  return "HTTP/1.1 " + Status + "\r\n" + Headers + "Content-Length: " + std::to_string(Body.size()) +
         "\r\n\r\n" + Body;
}

TSilentProxies::TSilentProxies(int Count) {
  // Count proxies that accept and then stay silent; Definitions and Connections go over them in
  // creation order.
  for (int I = 0; I < Count; ++I)
    FProxies.push_back(std::make_unique<TLoopbackProxy>(TProxyBehaviour::Silent));
}

std::vector<std::string> TSilentProxies::Definitions() const {
  std::vector<std::string> Result;
  for (const auto& Proxy : FProxies)
    Result.push_back(Proxy->Definition());
  return Result;
}

int TSilentProxies::Connections() const {
  int Count = 0;
  for (const auto& Proxy : FProxies)
    Count += Proxy->Connections();
  return Count;
}

TLoopbackProxy::TLoopbackProxy(TProxyBehaviour Behaviour, std::string CannedReply, int DelayMs,
                               std::string Credentials)
    : FBehaviour(Behaviour),
      FCannedReply(std::move(CannedReply)),
      FDelayMs(DelayMs),
      FCredentials(std::move(Credentials)),
      FServer([this](TSocket& Client) { Serve(Client); }) {
  FServer.Start(0, ssLoopback);
}

std::vector<std::string> TLoopbackProxy::ConnectRequests() {
  std::lock_guard Lock(FLock);
  return FConnectRequests;
}

std::vector<std::string> TLoopbackProxy::TunnelRequests() {
  std::lock_guard Lock(FLock);
  return FTunnelRequests;
}

void TLoopbackProxy::Serve(TSocket& Client) {
  // Counted before any behaviour runs, so port probes and CloseAtOnce connections show in
  // Connections().
  ++FConnections;
  if (FBehaviour == TProxyBehaviour::CloseAtOnce)
    return;
  if (FBehaviour == TProxyBehaviour::Greeting)
    Client.SendAll(FCannedReply, 5000);
  // Silent and Greeting read and discard input until Receive returns zero, keeping the connection
  // open without ever answering a request.
  if (FBehaviour == TProxyBehaviour::Silent || FBehaviour == TProxyBehaviour::Greeting) {
    char Buffer[4096];
    while (Client.Receive(Buffer, sizeof Buffer, 0) > 0) {
    }
    return;
  }
  TSocketByteSource Source(Client, 10000);
  TRecordingSource ConnectRecording(Source);
  THTTPReader Reader(ConnectRecording);
  // A port probe connects and closes without a word: reading ends here.
  const THTTPRequest Connect = ReadHTTPRequest(Reader);
  {
    std::lock_guard Lock(FLock);
    // The raw bytes the reader took, headers included, not the parsed request.
    FConnectRequests.push_back(ConnectRecording.Record());
  }
  // Drip uses the delay between bytes instead of before the answer.
  if (FDelayMs > 0 && FBehaviour != TProxyBehaviour::Drip)
    SleepMs(static_cast<uint32_t>(FDelayMs));
  // With credentials set, only "Basic " plus the base64 of exactly FCredentials passes
  // (credentials "u:p" expect "Basic dTpw"); a missing or different header gets 407 and the
  // connection ends.
  if (!FCredentials.empty()) {
    const std::string* Given = FindHeader(Connect.Headers, "Proxy-Authorization");
    if (Given == nullptr || *Given != "Basic " + EncodeBase64(FCredentials)) {
      Client.SendAll(
          "HTTP/1.0 407 Proxy Authentication Required\r\n"
          "Proxy-Authenticate: Basic realm=\"loopback\"\r\nContent-Length: 0\r\n\r\n",
          5000);
      return;
    }
  }
  switch (FBehaviour) {
    case TProxyBehaviour::Drip: {
      // Drip answers CONNECT with an established tunnel first, then sends the first 600 bytes of
      // Reply, headers included, one per delay (100 ms when none was given). The header announces
      // 100000 bytes, so the body never completes; FDripped counts the bytes sent, and a failed
      // send ends it quietly.
      if (Connect.Command == "CONNECT")
        Client.SendAll("HTTP/1.0 200 Connection established\r\n\r\n", 5000);
      const std::string Reply = "HTTP/1.1 200 OK\r\nContent-Length: 100000\r\n\r\n" + std::string(600, 'x');
      try {
        for (size_t At = 0; At < 600; ++At) {
          Client.SendAll(Reply.substr(At, 1), 1000);
          ++FDripped;
          SleepMs(static_cast<uint32_t>(FDelayMs > 0 ? FDelayMs : 100));
        }
      } catch (const std::exception&) {
        // the other side has gone
      }
      return;
    }
    case TProxyBehaviour::Forbidden:
      Client.SendAll("HTTP/1.0 403 Forbidden\r\nContent-Length: 9\r\n\r\nForbidden", 5000);
      return;
    // Reply fakes the tunnel: it reads and records the request sent through it and answers with
    // the canned text, reaching no target.
    case TProxyBehaviour::Reply: {
      Client.SendAll("HTTP/1.0 200 Connection established\r\n\r\n", 5000);
      TRecordingSource Recording(Source);
      THTTPReader TunnelReader(Recording);
      ReadHTTPRequest(TunnelReader);
      {
        std::lock_guard Lock(FLock);
        FTunnelRequests.push_back(Recording.Record());
      }
      Client.SendAll(FCannedReply, 5000);
      return;
    }
    default:
      break;
  }
  const size_t Colon = Connect.Document.rfind(':');
  TSocket Target;
  try {
    // Whatever the CONNECT line names, the tunnel of a test stays on loopback.
    const std::string Host =
        FBehaviour == TProxyBehaviour::TunnelToLoopback ? "127.0.0.1" : Connect.Document.substr(0, Colon);
    Target =
        TSocket::Connect(Host, static_cast<uint16_t>(std::stoi(Connect.Document.substr(Colon + 1))), 5000);
  } catch (const std::exception&) {
    Client.SendAll("HTTP/1.0 502 Bad Gateway\r\n\r\n", 5000);
    return;
  }
  // EmptyLineThenTunnel sends only an empty line where the status line would be, then relays like
  // the others.
  Client.SendAll(FBehaviour == TProxyBehaviour::EmptyLineThenTunnel
                     ? "\r\n"
                     : "HTTP/1.0 200 Connection established\r\n\r\n",
                 5000);
  Relay(Client, Target);
}

namespace {

// Exactly Count bytes; fewer when the peer closed first.
std::string ReceiveExactly(TSocket& Socket, size_t Count) {
  std::string Data;
  char Buffer[512];
  while (Data.size() < Count) {
    // Never asks for more than is still missing, so bytes past Count stay in the socket for the
    // next read.
    const size_t Got = Socket.Receive(Buffer, std::min(sizeof Buffer, Count - Data.size()), 10000);
    if (Got == 0)
      break;
    Data.append(Buffer, Got);
  }
  return Data;
}

// Up to a zero byte (taken off); what came when the peer closed first.
std::string ReceiveUntilZero(TSocket& Socket) {
  std::string Data;
  char Byte;
  // Stops at 1024 bytes even without a zero byte, and whenever a receive does not yield exactly
  // one byte.
  while (Data.size() < 1024 && Socket.Receive(&Byte, 1, 10000) == 1 && Byte != '\0')
    Data += Byte;
  return Data;
}

}  // namespace

TLoopbackForwardProxy::TLoopbackForwardProxy(THTTPHeaders Added, std::string Exit, TFilter Filter)
    : FAdded(std::move(Added)),
      FExit(std::move(Exit)),
      FFilter(std::move(Filter)),
      FServer([this](TSocket& Client) { Serve(Client); }) {
  FServer.Start(0, ssLoopback);
}

std::vector<std::string> TLoopbackForwardProxy::RequestLines() {
  std::lock_guard Lock(FLock);
  return FRequestLines;
}

void TLoopbackForwardProxy::Serve(TSocket& Client) {
  TSocketByteSource Source(Client, 10000);
  THTTPReader Reader(Source);
  // The request line is recorded before the checks, so refused requests also show in
  // RequestLines().
  const THTTPRequest Request = ReadHTTPRequest(Reader);
  {
    std::lock_guard Lock(FLock);
    FRequestLines.push_back(Request.Command + " " + Request.Document + " " + Request.Version);
  }
  // http://127.x.y.z:port/path, and nothing else.
  const std::string Prefix = "http://";
  const size_t Path = Request.Document.find('/', Prefix.size());
  const std::string Authority =
      Request.Document.substr(Prefix.size(), Path == std::string::npos ? std::string::npos : Path - Prefix.size());
  const size_t Colon = Authority.rfind(':');
  if (Request.Document.rfind(Prefix, 0) != 0 || Colon == std::string::npos || Authority.rfind("127.", 0) != 0) {
    Client.SendAll("HTTP/1.1 403 Forbidden\r\nContent-Length: 0\r\n\r\n", 5000);
    return;
  }
  // The outgoing socket is bound to FExit first, so the target sees the connection come from that
  // address; a failed bind ends the client's connection without a reply.
  TSocket Target(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_in Address{};
  Address.sin_family = AF_INET;
  ::inet_pton(AF_INET, FExit.c_str(), &Address.sin_addr);
  if (::bind(Target.Handle(), reinterpret_cast<sockaddr*>(&Address), sizeof Address) != 0)
    return;
  ::inet_pton(AF_INET, Authority.substr(0, Colon).c_str(), &Address.sin_addr);
  Address.sin_port = htons(static_cast<uint16_t>(std::stoi(Authority.substr(Colon + 1))));
  if (::connect(Target.Handle(), reinterpret_cast<sockaddr*>(&Address), sizeof Address) != 0) {
    Client.SendAll("HTTP/1.1 502 Bad Gateway\r\nContent-Length: 0\r\n\r\n", 5000);
    return;
  }
  std::string Forwarded = Request.Command + " " + (Path == std::string::npos ? "/" : Request.Document.substr(Path)) +
                          " " + Request.Version + "\r\n";
  // The request's own headers are passed on, then FAdded after them; duplicates are not merged.
  for (const THTTPHeaders* Lines : {&Request.Headers, &FAdded})
    for (const auto& [Name, Value] : *Lines)
      Forwarded += Name + ": " + Value + "\r\n";
  Target.SendAll(Forwarded + "\r\n", 5000);
  std::string Reply;
  char Buffer[16384];
  // The whole reply is gathered until a receive gives zero, then passed through FFilter when one
  // is set, so the filter sees it complete.
  while (const size_t Count = Target.Receive(Buffer, sizeof Buffer, 5000))
    Reply.append(Buffer, Count);
  Client.SendAll(FFilter ? FFilter(Reply) : Reply, 5000);
}

TLoopbackSocksProxy::TLoopbackSocksProxy(TSocksVersion Version, std::string UserName, std::string Password)
    : FVersion(Version),
      FUserName(std::move(UserName)),
      FPassword(std::move(Password)),
      FServer([this](TSocket& Client) { Serve(Client); }) {
  FServer.Start(0, ssLoopback);
}

std::vector<std::string> TLoopbackSocksProxy::Targets() {
  std::lock_guard Lock(FLock);
  return FTargets;
}

// The asked target is recorded before any check, so Targets() also lists the ones that are
// refused.
TSocket TLoopbackSocksProxy::ConnectTarget(const std::string& Host, uint16_t Port) {
  {
    std::lock_guard Lock(FLock);
    FTargets.push_back(Host + ":" + std::to_string(Port));
  }
  // The tests' targets are all on this machine; nothing else is reached.
  std::string Address;
  if (Host == "localhost" || Host.rfind("127.", 0) == 0)
    Address = "127.0.0.1";
  else if (Host == "::1")
    Address = Host;
  else
    return TSocket();
  try {
    return TSocket::Connect(Address, Port, 5000);
  } catch (const ESocketError&) {
    return TSocket();
  }
}

void TLoopbackSocksProxy::Serve(TSocket& Client) {
  ++FConnections;
  try {
    // A port probe connects and closes without a word: reading ends here.
    const std::string First = ReceiveExactly(Client, 1);
    if (First.empty())
      return;
    // A first byte that does not match the configured version ends the connection without an
    // answer.
    if (FVersion == TSocksVersion::SOCKS5 && First[0] == 5)
      ServeSOCKS5(Client);
    else if (FVersion == TSocksVersion::SOCKS4 && First[0] == 4)
      ServeSOCKS4(Client);
  } catch (const std::exception&) {
    // the client has gone or said too little
  }
}

void TLoopbackSocksProxy::ServeSOCKS4(TSocket& Client) {
  // Command, port and address; the user id and (4a) the host name follow.
  const std::string Head = ReceiveExactly(Client, 7);
  if (Head.size() < 7)
    return;
  const auto Byte = [&Head](size_t At) { return static_cast<unsigned char>(Head[At]); };
  // The port is big-endian: bytes 0x1F 0x90 give 8080.
  const uint16_t Port = static_cast<uint16_t>(Byte(1) << 8 | Byte(2));
  const std::string UserId = ReceiveUntilZero(Client);
  std::string Host = std::to_string(Byte(3)) + "." + std::to_string(Byte(4)) + "." + std::to_string(Byte(5)) +
                     "." + std::to_string(Byte(6));
  // An address 0.0.0.x with x not zero marks SOCKS4a: the host name follows the user id.
  if (Byte(3) == 0 && Byte(4) == 0 && Byte(5) == 0 && Byte(6) != 0)
    Host = ReceiveUntilZero(Client);
  const std::string Rejected("\0\x5b\0\0\0\0\0\0", 8);
  // The user id and host are read before the command is checked, so the request is consumed whole.
  // A command other than 1 gets the same refusal as an unreachable target.
  if (Byte(0) != 1) {
    Client.SendAll(Rejected, 5000);
    return;
  }
  // As a server that asks identd: the user id is not the one it reports.
  if (!FUserName.empty() && UserId != FUserName) {
    Client.SendAll(std::string("\0\x5d\0\0\0\0\0\0", 8), 5000);
    return;
  }
  TSocket Target = ConnectTarget(Host, Port);
  if (!Target.Valid()) {
    Client.SendAll(Rejected, 5000);
    return;
  }
  Client.SendAll(std::string("\0\x5a\0\0\0\0\0\0", 8), 5000);
  Relay(Client, Target);
}

void TLoopbackSocksProxy::ServeSOCKS5(TSocket& Client) {
  const std::string Count = ReceiveExactly(Client, 1);
  if (Count.empty())
    return;
  const std::string Methods = ReceiveExactly(Client, static_cast<unsigned char>(Count[0]));
  // SOCKS5 method 0 (no authentication) is expected when no user is set and 2 (user name and
  // password) otherwise; a client that does not offer it gets 5, 0xff and the connection ends.
  const char Wanted = FUserName.empty() ? '\0' : '\2';
  if (Methods.find(Wanted) == std::string::npos) {
    Client.SendAll(std::string("\5\xff", 2), 5000);
    return;
  }
  Client.SendAll(std::string("\5") + Wanted, 5000);
  if (!FUserName.empty()) {
    // Sub-negotiation: a version byte and the user name's length, the name, then the password's
    // length and the password; status 0 accepts it and 1 refuses it.
    const std::string Version = ReceiveExactly(Client, 2);
    if (Version.size() < 2)
      return;
    const std::string User = ReceiveExactly(Client, static_cast<unsigned char>(Version[1]));
    const std::string PasswordLength = ReceiveExactly(Client, 1);
    if (PasswordLength.empty())
      return;
    const std::string Password = ReceiveExactly(Client, static_cast<unsigned char>(PasswordLength[0]));
    if (User != FUserName || Password != FPassword) {
      Client.SendAll(std::string("\1\1", 2), 5000);
      return;
    }
    Client.SendAll(std::string("\1\0", 2), 5000);
  }
  const std::string Request = ReceiveExactly(Client, 4);
  if (Request.size() < 4)
    return;
  std::string Host;
  // Address type 1 is IPv4, 3 a name with a length byte, and 4 IPv6; any other type gets reply
  // code 8 before the port is read.
  if (Request[3] == 1) {
    const std::string Address = ReceiveExactly(Client, 4);
    char Text[INET_ADDRSTRLEN] = {};
    ::inet_ntop(AF_INET, Address.data(), Text, sizeof Text);
    Host = Text;
  } else if (Request[3] == 3) {
    const std::string Length = ReceiveExactly(Client, 1);
    if (Length.empty())
      return;
    Host = ReceiveExactly(Client, static_cast<unsigned char>(Length[0]));
  } else if (Request[3] == 4) {
    const std::string Address = ReceiveExactly(Client, 16);
    char Text[INET6_ADDRSTRLEN] = {};
    ::inet_ntop(AF_INET6, Address.data(), Text, sizeof Text);
    Host = Text;
  } else {
    Client.SendAll(std::string("\5\x08\0\1\0\0\0\0\0\0", 10), 5000);
    return;
  }
  const std::string PortBytes = ReceiveExactly(Client, 2);
  if (PortBytes.size() < 2)
    return;
  const uint16_t Port = static_cast<uint16_t>(static_cast<unsigned char>(PortBytes[0]) << 8 |
                                              static_cast<unsigned char>(PortBytes[1]));
  // The command is checked only after the whole request, port included, has been read; anything
  // but CONNECT (1) gets code 7.
  if (Request[1] != 1) {
    Client.SendAll(std::string("\5\x07\0\1\0\0\0\0\0\0", 10), 5000);
    return;
  }
  TSocket Target = ConnectTarget(Host, Port);
  if (!Target.Valid()) {
    // Host unreachable.
    Client.SendAll(std::string("\5\x04\0\1\0\0\0\0\0\0", 10), 5000);
    return;
  }
  Client.SendAll(std::string("\5\0\0\1\x7f\0\0\1\0\0", 10), 5000);
  Relay(Client, Target);
}

TLoopbackSite::TLoopbackSite(THandler Handler)
    : FHandler(std::move(Handler)), FServer([this](TSocket& Client) { Serve(Client); }) {
  FServer.Start(0, ssLoopback);
}

TLoopbackSite::TLoopbackSite(std::string Reply)
    : TLoopbackSite([Reply = std::move(Reply)](const THTTPRequest&) { return Reply; }) {}

std::vector<THTTPRequest> TLoopbackSite::Requests() {
  std::lock_guard Lock(FLock);
  return FRequests;
}

void TLoopbackSite::Serve(TSocket& Client) {
  TSocketByteSource Source(Client, 10000);
  THTTPReader Reader(Source);
  // One request per connection: it is recorded as parsed, then answered with what the handler
  // returns.
  const THTTPRequest Request = ReadHTTPRequest(Reader);
  {
    std::lock_guard Lock(FLock);
    FRequests.push_back(Request);
  }
  Client.SendAll(FHandler(Request), 10000);
}

TClosedPort::TClosedPort() {
  // Keeps a loopback port bound but never listening, so no other server takes it and connections
  // to FPort find no listener.
  FSocket = BindLoopback(0);
  FPort = BoundPort(FSocket);
}
