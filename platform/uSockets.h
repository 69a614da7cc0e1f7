#pragma once

// TCP sockets in the system's terms: a connection with a connect timeout and
// timed reads, a thread-per-connection server, the machine's host name and
// addresses, and the network state behind the online test. Any thread.
//
// Timeouts are milliseconds; a value of 0 or below sets no limit of our own
// (a connect then ends when the system gives up on it, a read waits for ever).
// Writes never raise SIGPIPE.

#include <sys/types.h>

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "uSysUtils.h"

// A socket operation failed; the message is the system's error text.
// Code is the system's error number (errno, or ETIMEDOUT for a time-out);
// 0 for a failed name look-up.
class ESocketError : public Exception {
 public:
  ESocketError(std::string Message, int Code) : Exception(std::move(Message)), FCode(Code) {}
  int Code() const { return FCode; }

 private:
  int FCode;
};

// An owned socket descriptor (close-on-exec); closed when the object goes.
class TSocket {
 public:
  TSocket() = default;
  explicit TSocket(int Handle) : FHandle(Handle) {}
  ~TSocket() { Close(); }
  TSocket(TSocket&& Other) noexcept : FHandle(Other.FHandle) { Other.FHandle = -1; }
  TSocket& operator=(TSocket&& Other) noexcept;
  TSocket(const TSocket&) = delete;
  TSocket& operator=(const TSocket&) = delete;

  // Resolves Host (a name or a numeric address) and connects to the first of
  // its addresses that accepts, all within TimeoutMs: a name look-up that
  // takes longer is left behind. Raises ESocketError.
  static TSocket Connect(const std::string& Host, uint16_t Port, int TimeoutMs);

  bool Valid() const { return FHandle >= 0; }
  int Handle() const { return FHandle; }

  // Sends all of Data, each wait for room bounded by TimeoutMs. Raises.
  void SendAll(std::string_view Data, int TimeoutMs = 0);
  // Waits up to TimeoutMs for data, then reads at most Size bytes; 0 when the
  // peer closed. Raises ESocketError "Read timed out" (ETIMEDOUT) or the error.
  size_t Receive(char* Buffer, size_t Size, int TimeoutMs);
  // Ends both directions; wakes a thread that waits on this socket.
  void Shutdown();
  void Close();

 private:
  int FHandle = -1;
};

// A TCP server that serves every connection on a thread of its own. The
// handler runs on that thread and owns nothing of the server; it returns to
// close the connection.
class TTCPServer {
 public:
  using THandler = std::function<void(TSocket& Connection)>;
  enum TScope : uint8_t {
    ssAnyAddress,  // the IPv4 wildcard, and the IPv6 wildcard where the machine has IPv6
    ssLoopback     // 127.0.0.1 only
  };

  // Handler is required; MaxConnections bounds the connections served at
  // once (later ones are closed at once until a place is free).
  explicit TTCPServer(THandler Handler, int MaxConnections = 1024);
  // Stops first.
  ~TTCPServer();
  TTCPServer(const TTCPServer&) = delete;
  TTCPServer& operator=(const TTCPServer&) = delete;

  // Listens at Port (0: a port the system picks). Raises ESocketError when the
  // IPv4 socket cannot listen; without IPv6 the server goes on with IPv4.
  // Starting a started server does nothing.
  void Start(uint16_t Port, TScope Scope);
  // Closes the listening sockets, ends the open connections and waits until
  // every connection thread has returned. Stopping a stopped server does nothing.
  void Stop();

  bool Active() const { return !FListeners.empty(); }
  // The port listened at; 0 while stopped.
  uint16_t Port() const { return FPort; }
  // Whether the IPv6 wildcard is listened at too.
  bool ListensIPv6() const { return FListeners.size() > 1; }

 private:
  void Listen(int ListenHandle);
  void Serve(int Handle);

  const THandler FHandler;
  const int FMaxConnections;
  uint16_t FPort = 0;
  std::vector<TSocket> FListeners;
  std::vector<std::thread> FListenerThreads;
  TSocket FWakeup;  // an eventfd, readable once Stop began

  // Open connections, by descriptor. A connection thread removes its entry
  // before it closes the descriptor, so Stop may shut down every listed one.
  std::mutex FLock;
  std::condition_variable FConnectionEnded;
  std::set<int> FConnections;
  bool FStopping = false;
};

// The name look-up behind TSocket::Connect, getaddrinfo's way; tests put a
// slow one in. Empty: the system's resolver.
struct addrinfo;
using TNameResolver =
    std::function<int(const char* Host, const char* Service, const addrinfo* Hints, addrinfo** Result)>;
void SetNameResolver(TNameResolver Resolver);

// Listening sockets at Port (0: a port the system picks), non-blocking: the
// IPv4 one first, then for ssAnyAddress the IPv6 wildcard at the same port
// where the machine has IPv6. Raises ESocketError when the IPv4 socket cannot
// listen.
std::vector<TSocket> OpenListeners(uint16_t Port, TTCPServer::TScope Scope);
// The local port a socket is bound to.
uint16_t LocalPort(const TSocket& Socket);

// The machine's host name; the empty text when it cannot be read.
std::string GetHostName();
// The first IPv4 address Name resolves to, dotted; the empty text when none.
std::string ResolveFirstIPv4(const std::string& Name);

// A network interface as the online test sees it.
struct TNetworkInterface {
  std::string Name;
  bool Up = false;  // administratively up and running
  bool Loopback = false;
  bool HasAddress = false;                 // an IPv4 or IPv6 address other than link-local
  std::vector<std::string> IPv4Addresses;  // dotted, in the system's order
};
std::vector<TNetworkInterface> GetNetworkInterfaces();
// The kernel's routing tables as text (/proc/net/route, /proc/net/ipv6_route);
// the empty text when unreadable.
std::string ReadIPv4RouteTable();
std::string ReadIPv6RouteTable();
