#include "LoopbackServers.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "uOSUtils.h"

namespace {

// Keeps what the reader took from the socket.
class TRecordingSource : public THTTPByteSource {
 public:
  explicit TRecordingSource(THTTPByteSource& Source) : FSource(Source) {}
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
    pollfd Wait[2] = {{A.Handle(), POLLIN, 0}, {B.Handle(), POLLIN, 0}};
    if (::poll(Wait, 2, 30000) <= 0)
      return;
    for (int I = 0; I < 2; ++I) {
      if (Wait[I].revents == 0)
        continue;
      TSocket& From = I == 0 ? A : B;
      TSocket& To = I == 0 ? B : A;
      const size_t Count = From.Receive(Buffer, sizeof Buffer, 1000);
      if (Count == 0)
        return;
      To.SendAll(std::string_view(Buffer, Count), 5000);
    }
  }
}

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
  return "HTTP/1.1 " + Status + "\r\n" + Headers + "Content-Length: " + std::to_string(Body.size()) +
         "\r\n\r\n" + Body;
}

TLoopbackProxy::TLoopbackProxy(TProxyBehaviour Behaviour, std::string CannedReply, int DelayMs)
    : FBehaviour(Behaviour),
      FCannedReply(std::move(CannedReply)),
      FDelayMs(DelayMs),
      FServer([this](TSocket& Client) { Serve(Client); }) {
  FServer.Start(0, TTCPServer::ssLoopback);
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
  ++FConnections;
  if (FBehaviour == TProxyBehaviour::CloseAtOnce)
    return;
  if (FBehaviour == TProxyBehaviour::Silent) {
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
    FConnectRequests.push_back(ConnectRecording.Record());
  }
  if (FDelayMs > 0 && FBehaviour != TProxyBehaviour::Drip)
    SleepMs(static_cast<uint32_t>(FDelayMs));
  switch (FBehaviour) {
    case TProxyBehaviour::Drip: {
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
  Client.SendAll(FBehaviour == TProxyBehaviour::EmptyLineThenTunnel
                     ? "\r\n"
                     : "HTTP/1.0 200 Connection established\r\n\r\n",
                 5000);
  Relay(Client, Target);
}

TLoopbackSite::TLoopbackSite(THandler Handler)
    : FHandler(std::move(Handler)), FServer([this](TSocket& Client) { Serve(Client); }) {
  FServer.Start(0, TTCPServer::ssLoopback);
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
  const THTTPRequest Request = ReadHTTPRequest(Reader);
  {
    std::lock_guard Lock(FLock);
    FRequests.push_back(Request);
  }
  Client.SendAll(FHandler(Request), 10000);
}

TClosedPort::TClosedPort() {
  FSocket = BindLoopback(0);
  FPort = BoundPort(FSocket);
}
