// A farm of fake proxies and a small web site on 127.0.0.1, served by one
// epoll loop, so that checkers under test meet peers that cost next to
// nothing: thousands of ports, no thread per connection.
//
//   bench_farm [--proxies N] [--socks5 N] [--delay MS] [--body BYTES]
//
// It listens on --proxies ports, each a proxy that reads a request head, waits
// --delay ms, and answers CONNECT to a 127.0.0.0/8 target with "200
// Connection established" before it relays both ways (any other target gets
// 403; a peer that closes without a word is a port probe). The --socks5 ports
// (none by default) are SOCKS5 proxies without authentication that do the
// same: the greeting is answered at once, a CONNECT request to a 127.0.0.0/8
// address (or the name localhost) after --delay ms with success once the
// target is reached, and anything else with a SOCKS5 failure code. The site
// answers every request with 200 and a body of --body bytes. On standard
// output it prints "site PORT", then "proxy PORT" for every HTTP proxy and
// "socks5 PORT" for every SOCKS5 proxy, then "ready", and serves until
// standard input closes.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/epoll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <queue>
#include <string>
#include <vector>

namespace {

using TClock = std::chrono::steady_clock;

constexpr size_t MaxHead = 8192;

enum class TRole { ProxyListener, Socks5Listener, SiteListener, Client, SiteClient, Target, Input };

struct TConnection;

// What a descriptor in the epoll set stands for.
struct TEndpoint {
  TRole Role;
  int Handle;
  TConnection* Connection = nullptr;  // for Client, SiteClient and Target
};

// One accepted connection, and for a tunnel the connection to its target.
struct TConnection {
  TEndpoint Client{TRole::Client, -1};
  TEndpoint Target{TRole::Target, -1};
  std::string Head;         // the request head as it came in (SOCKS5: the bytes not yet read)
  std::string ToClient;     // waiting for room towards the client
  std::string ToTarget;     // waiting for room towards the target
  bool Tunnelling = false;  // CONNECT answered; bytes are relayed
  bool Connecting = false;  // target connect under way
  bool Closed = false;
  bool Waiting = false;        // an answer is due: the timer queue names it
  bool CloseWhenSent = false;  // closes once what waits for the client is out
  bool Socks5 = false;         // a SOCKS5 client, not an HTTP one
  bool Greeted = false;        // SOCKS5: the method is chosen; the request comes next
  std::string TargetHost;
  uint16_t TargetPort = 0;
};

struct TDue {
  TClock::time_point When;
  TConnection* Connection;
  bool operator>(const TDue& Other) const { return When > Other.When; }
};

class TFarm {
 public:
  TFarm(int Proxies, int Socks5Proxies, int DelayMs, size_t BodySize)
      : FDelay(std::chrono::milliseconds(DelayMs)) {
    FEpoll = epoll_create1(EPOLL_CLOEXEC);
    const std::string Body(BodySize, 'p');
    FSiteReply =
        "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nContent-Length: " + std::to_string(Body.size()) +
        "\r\nConnection: close\r\n\r\n" + Body;
    std::printf("site %u\n", Listen(TRole::SiteListener));
    for (int I = 0; I < Proxies; ++I)
      std::printf("proxy %u\n", Listen(TRole::ProxyListener));
    for (int I = 0; I < Socks5Proxies; ++I)
      std::printf("socks5 %u\n", Listen(TRole::Socks5Listener));
    Watch(new TEndpoint{TRole::Input, STDIN_FILENO}, EPOLLIN);
    std::printf("ready\n");
    std::fflush(stdout);
  }

  void Run() {
    std::vector<epoll_event> Events(1024);
    while (!FDone) {
      int Timeout = -1;
      if (!FDue.empty()) {
        const auto Left =
            std::chrono::ceil<std::chrono::milliseconds>(FDue.top().When - TClock::now()).count();
        Timeout = Left > 0 ? static_cast<int>(Left) : 0;
      }
      const int Count = epoll_wait(FEpoll, Events.data(), static_cast<int>(Events.size()), Timeout);
      if (Count < 0 && errno != EINTR)
        break;
      for (int I = 0; I < Count; ++I)
        Handle(*static_cast<TEndpoint*>(Events[static_cast<size_t>(I)].data.ptr),
               Events[static_cast<size_t>(I)].events);
      while (!FDue.empty() && FDue.top().When <= TClock::now()) {
        TConnection* Connection = FDue.top().Connection;
        FDue.pop();
        Answer(*Connection);
      }
      for (TConnection* Connection : FGone)
        delete Connection;
      FGone.clear();
    }
  }

 private:
  uint16_t Listen(TRole Role) {
    const int Handle = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    sockaddr_in Address{};
    Address.sin_family = AF_INET;
    Address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (Handle < 0 || bind(Handle, reinterpret_cast<sockaddr*>(&Address), sizeof Address) != 0 ||
        listen(Handle, 4096) != 0) {
      std::perror("bench_farm: listen");
      std::exit(1);
    }
    socklen_t Length = sizeof Address;
    getsockname(Handle, reinterpret_cast<sockaddr*>(&Address), &Length);
    Watch(new TEndpoint{Role, Handle}, EPOLLIN);
    return ntohs(Address.sin_port);
  }

  void Watch(TEndpoint* Endpoint, uint32_t Events) {
    epoll_event Event{};
    Event.events = Events;
    Event.data.ptr = Endpoint;
    epoll_ctl(FEpoll, EPOLL_CTL_ADD, Endpoint->Handle, &Event);
  }

  void Rewatch(TEndpoint& Endpoint, uint32_t Events) {
    epoll_event Event{};
    Event.events = Events;
    Event.data.ptr = &Endpoint;
    epoll_ctl(FEpoll, EPOLL_CTL_MOD, Endpoint.Handle, &Event);
  }

  void Handle(TEndpoint& Endpoint, uint32_t Events) {
    switch (Endpoint.Role) {
      case TRole::Input: {
        char Buffer[256];
        if (read(STDIN_FILENO, Buffer, sizeof Buffer) <= 0)
          FDone = true;
        return;
      }
      case TRole::ProxyListener:
      case TRole::Socks5Listener:
      case TRole::SiteListener:
        AcceptAll(Endpoint);
        return;
      case TRole::Client:
      case TRole::SiteClient:
      case TRole::Target:
        if (!Endpoint.Connection->Closed)
          Serve(*Endpoint.Connection, Endpoint, Events);
        return;
    }
  }

  void AcceptAll(TEndpoint& Listener) {
    for (;;) {
      const int Handle = accept4(Listener.Handle, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
      if (Handle < 0)
        return;
      auto* Connection = new TConnection;
      Connection->Client.Role = Listener.Role == TRole::SiteListener ? TRole::SiteClient : TRole::Client;
      Connection->Client.Handle = Handle;
      Connection->Client.Connection = Connection;
      Connection->Socks5 = Listener.Role == TRole::Socks5Listener;
      Connection->Target.Connection = Connection;
      Watch(&Connection->Client, EPOLLIN | EPOLLRDHUP);
    }
  }

  void Close(TConnection& Connection) {
    if (Connection.Closed)
      return;
    Connection.Closed = true;
    close(Connection.Client.Handle);
    if (Connection.Target.Handle >= 0)
      close(Connection.Target.Handle);
    // Events of this round may still name it: deleted after the round, or
    // by Answer when the timer queue holds it.
    if (!Connection.Waiting)
      FGone.push_back(&Connection);
  }

  void Serve(TConnection& Connection, TEndpoint& Endpoint, uint32_t Events) {
    if (Endpoint.Role == TRole::Target && Connection.Connecting) {
      if (Events & (EPOLLERR | EPOLLHUP)) {
        Unreachable(Connection);
        return;
      }
      Connection.Connecting = false;
      Connection.Tunnelling = true;
      Rewatch(Connection.Target, EPOLLIN | EPOLLRDHUP);
      // SOCKS5 success names the bound address; 0.0.0.0:0 tells nothing, as allowed.
      Send(Connection, Connection.Client,
           Connection.Socks5 ? std::string("\x05\x00\x00\x01\x00\x00\x00\x00\x00\x00", 10)
                             : std::string("HTTP/1.0 200 Connection established\r\n\r\n"));
      return;
    }
    if (Events & EPOLLOUT) {
      Flush(Connection, Endpoint);
      if (Connection.Closed)
        return;
    }
    if (!(Events & (EPOLLIN | EPOLLRDHUP | EPOLLHUP | EPOLLERR)))
      return;
    char Buffer[16384];
    for (;;) {
      const ssize_t Count = read(Endpoint.Handle, Buffer, sizeof Buffer);
      if (Count == 0 || (Count < 0 && errno != EAGAIN && errno != EINTR)) {
        Close(Connection);
        return;
      }
      if (Count < 0)
        return;
      if (Connection.Tunnelling) {
        TEndpoint& Other = &Endpoint == &Connection.Client ? Connection.Target : Connection.Client;
        Send(Connection, Other, std::string(Buffer, static_cast<size_t>(Count)));
        if (Connection.Closed)
          return;
        continue;
      }
      if (Endpoint.Role == TRole::Target || Connection.TargetPort != 0)
        continue;  // nothing is expected before the answer
      Connection.Head.append(Buffer, static_cast<size_t>(Count));
      if (Connection.Socks5) {
        if (Connection.Head.size() > MaxHead || !Socks5Input(Connection))
          return;
        continue;
      }
      const size_t End = Connection.Head.find("\r\n\r\n");
      if (End == std::string::npos) {
        if (Connection.Head.size() > MaxHead)
          Close(Connection);
        continue;
      }
      if (Endpoint.Role == TRole::SiteClient) {
        Reply(Connection, FSiteReply);
        return;
      }
      Request(Connection);
      return;
    }
  }

  // A proxy's request head is complete: answered after the delay.
  void Request(TConnection& Connection) {
    unsigned A, B, C, D, Port;
    char Version[16];
    if (std::sscanf(Connection.Head.c_str(), "CONNECT %u.%u.%u.%u:%u HTTP/%15s", &A, &B, &C, &D, &Port,
                    Version) != 6 ||
        A != 127 || B > 255 || C > 255 || D > 255 || Port == 0 || Port > 65535) {
      Reply(Connection, "HTTP/1.0 403 Forbidden\r\nContent-Length: 0\r\n\r\n");
      return;
    }
    Connection.TargetHost =
        std::to_string(A) + "." + std::to_string(B) + "." + std::to_string(C) + "." + std::to_string(D);
    Connection.TargetPort = static_cast<uint16_t>(Port);
    Due(Connection);
  }

  // The target is known: reached after the delay.
  void Due(TConnection& Connection) {
    if (FDelay.count() > 0) {
      Connection.Waiting = true;
      FDue.push({TClock::now() + FDelay, &Connection});
    } else
      Answer(Connection);
  }

  // Acts on the SOCKS5 bytes that are complete: the greeting, then the
  // request. False when the connection needs no more reading for now (it is
  // answered, closing or waiting for its target).
  bool Socks5Input(TConnection& Connection) {
    std::string& In = Connection.Head;
    if (!Connection.Greeted) {
      if (In.size() < 2)
        return true;
      const size_t Methods = static_cast<unsigned char>(In[1]);
      if (In[0] != 5) {
        Close(Connection);
        return false;
      }
      if (In.size() < 2 + Methods)
        return true;
      if (In.find('\0', 2) >= 2 + Methods) {
        Reply(Connection, std::string("\x05\xff", 2));  // no acceptable method
        return false;
      }
      Send(Connection, Connection.Client, std::string("\x05\x00", 2));
      if (Connection.Closed)
        return false;
      In.erase(0, 2 + Methods);
      Connection.Greeted = true;
    }
    // VER CMD RSV ATYP address port
    if (In.size() < 5)
      return true;
    const auto Byte = [&In](size_t At) { return static_cast<unsigned char>(In[At]); };
    size_t Length = 0;
    std::string Host;
    switch (Byte(3)) {
      case 1:
        Length = 10;
        if (In.size() >= Length)
          Host = std::to_string(Byte(4)) + "." + std::to_string(Byte(5)) + "." + std::to_string(Byte(6)) +
                 "." + std::to_string(Byte(7));
        break;
      case 3:
        Length = 7 + Byte(4);
        if (In.size() >= Length)
          Host = In.substr(5, Byte(4));
        break;
      default:
        Socks5Failure(Connection, 8);  // address type not supported
        return false;
    }
    if (In.size() < Length)
      return true;
    if (Byte(0) != 5 || Byte(1) != 1) {
      Socks5Failure(Connection, 7);  // command not supported
      return false;
    }
    if (Host == "localhost")
      Host = "127.0.0.1";
    in_addr Address{};
    if (inet_pton(AF_INET, Host.c_str(), &Address) != 1 || (ntohl(Address.s_addr) >> 24) != 127) {
      Socks5Failure(Connection, 2);  // not allowed by the rule set
      return false;
    }
    Connection.TargetHost = Host;
    Connection.TargetPort = static_cast<uint16_t>(Byte(Length - 2) << 8 | Byte(Length - 1));
    In.clear();
    if (Connection.TargetPort == 0) {
      Socks5Failure(Connection, 2);
      return false;
    }
    Due(Connection);
    return false;
  }

  void Socks5Failure(TConnection& Connection, char Code) {
    Reply(Connection, std::string("\x05") + Code + std::string("\x00\x01\x00\x00\x00\x00\x00\x00", 8));
  }

  // The target cannot be reached.
  void Unreachable(TConnection& Connection) {
    if (Connection.Socks5)
      Socks5Failure(Connection, 5);  // connection refused
    else
      Reply(Connection, "HTTP/1.0 502 Bad Gateway\r\n\r\n");
  }

  void Answer(TConnection& Connection) {
    if (Connection.Waiting) {
      Connection.Waiting = false;
      if (Connection.Closed) {
        delete &Connection;
        return;
      }
    }
    sockaddr_in Address{};
    Address.sin_family = AF_INET;
    inet_pton(AF_INET, Connection.TargetHost.c_str(), &Address.sin_addr);
    Address.sin_port = htons(Connection.TargetPort);
    const int Handle = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (Handle < 0) {
      Unreachable(Connection);
      return;
    }
    Connection.Target.Handle = Handle;
    if (connect(Handle, reinterpret_cast<sockaddr*>(&Address), sizeof Address) != 0 && errno != EINPROGRESS) {
      Unreachable(Connection);
      return;
    }
    Connection.Connecting = true;
    Watch(&Connection.Target, EPOLLOUT);
  }

  // Sends Text and closes once it is out.
  void Reply(TConnection& Connection, const std::string& Text) {
    Connection.Tunnelling = false;
    Connection.CloseWhenSent = true;
    Send(Connection, Connection.Client, Text);
  }

  void Send(TConnection& Connection, TEndpoint& To, const std::string& Data) {
    std::string& Pending = &To == &Connection.Client ? Connection.ToClient : Connection.ToTarget;
    Pending += Data;
    Flush(Connection, To);
  }

  void Flush(TConnection& Connection, TEndpoint& To) {
    std::string& Pending = &To == &Connection.Client ? Connection.ToClient : Connection.ToTarget;
    while (!Pending.empty()) {
      const ssize_t Sent = send(To.Handle, Pending.data(), Pending.size(), MSG_NOSIGNAL);
      if (Sent < 0) {
        if (errno == EAGAIN) {
          Rewatch(To, EPOLLIN | EPOLLOUT | EPOLLRDHUP);
          return;
        }
        Close(Connection);
        return;
      }
      Pending.erase(0, static_cast<size_t>(Sent));
    }
    if (Connection.CloseWhenSent && &To == &Connection.Client) {
      Close(Connection);
      return;
    }
    Rewatch(To, EPOLLIN | EPOLLRDHUP);
  }

  std::chrono::milliseconds FDelay;
  int FEpoll = -1;
  bool FDone = false;
  std::string FSiteReply;
  std::priority_queue<TDue, std::vector<TDue>, std::greater<>> FDue;
  std::vector<TConnection*> FGone;
};

}  // namespace

int main(int argc, char** argv) {
  int Proxies = 1000, Socks5Proxies = 0, DelayMs = 20;
  size_t BodySize = 1024;
  for (int I = 1; I + 1 < argc; I += 2) {
    const std::string Name = argv[I];
    const int Value = std::atoi(argv[I + 1]);
    if (Name == "--proxies")
      Proxies = Value;
    else if (Name == "--socks5")
      Socks5Proxies = Value;
    else if (Name == "--delay")
      DelayMs = Value;
    else if (Name == "--body")
      BodySize = static_cast<size_t>(Value);
    else {
      std::fprintf(stderr, "bench_farm: unknown option %s\n", Name.c_str());
      return 2;
    }
  }
  rlimit Limit{};
  getrlimit(RLIMIT_NOFILE, &Limit);
  Limit.rlim_cur = Limit.rlim_max;
  setrlimit(RLIMIT_NOFILE, &Limit);
  TFarm Farm(Proxies, Socks5Proxies, DelayMs, BodySize);
  Farm.Run();
  return 0;
}
