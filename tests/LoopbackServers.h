#pragma once

// Servers on 127.0.0.1 for the network tests and the check benchmark: fake
// proxies with the behaviours a checker meets and a small web site. Real
// proxy programs are in RealProxyServers.h.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "TCPServer.h"
#include "uHTTPMessages.h"
#include "uSockets.h"

enum class TProxyBehaviour {
  Tunnel,               // answers CONNECT with 200 and relays to the target
  Forbidden,            // answers CONNECT with 403 and a short body
  EmptyLineThenTunnel,  // answers CONNECT with an empty line, then relays
  Silent,               // accepts and never answers
  CloseAtOnce,          // accepts and closes at once
  Reply,                // answers CONNECT with 200, then the GET itself with a canned reply
  TunnelToLoopback,     // as Tunnel, but reaches whatever host it is asked for at 127.0.0.1
  Drip,                 // answers CONNECT with 200 (a plain GET at once), then sends a
                        // reply one byte every DelayMs (100 by default), 600 bytes at most
  Greeting              // sends CannedReply as soon as a client connects, whatever it
                        // says, then reads until it closes
};

class TLoopbackProxy {
 public:
  // DelayMs passes before the answer to CONNECT; CannedReply is for Reply and
  // Greeting.
  // Credentials ("user:password"), when given, must come with CONNECT as
  // Proxy-Authorization: Basic; otherwise the answer is 407.
  explicit TLoopbackProxy(TProxyBehaviour Behaviour, std::string CannedReply = {}, int DelayMs = 0,
                          std::string Credentials = {});

  uint16_t Port() const { return FServer.Port(); }
  std::string Definition() const { return "127.0.0.1:" + std::to_string(Port()); }

  // What arrived, in order: each raw CONNECT request, and for Reply the raw
  // request sent through the tunnel.
  std::vector<std::string> ConnectRequests();
  std::vector<std::string> TunnelRequests();
  int Connections() const { return FConnections.load(); }
  // Drip: the bytes sent so far, over all connections.
  int Dripped() const { return FDripped.load(); }

 private:
  void Serve(TSocket& Client);

  const TProxyBehaviour FBehaviour;
  const std::string FCannedReply;
  const int FDelayMs;
  const std::string FCredentials;
  std::atomic<int> FConnections = 0;
  std::atomic<int> FDripped = 0;
  std::mutex FLock;
  std::vector<std::string> FConnectRequests;
  std::vector<std::string> FTunnelRequests;
  TTCPServer FServer;
};

// Count proxies that accept and never answer: checks of them wait out their
// time-outs, so runs over them stay busy for as long as a test needs.
class TSilentProxies {
 public:
  explicit TSilentProxies(int Count);

  TLoopbackProxy& operator[](size_t Index) { return *FProxies[Index]; }
  // Their definitions, in order.
  std::vector<std::string> Definitions() const;
  // Over all of them.
  int Connections() const;

 private:
  std::vector<std::unique_ptr<TLoopbackProxy>> FProxies;
};

// A forwarding HTTP proxy on 127.0.0.1, as a browser uses one for http://
// pages ("GET http://host:port/path"), for the judge's tests: it adds Added to
// the request's header lines, reaches loopback targets only (any other gets a
// 403), from the address Exit, and passes the target's reply back as Filter
// makes it (unchanged without one).
class TLoopbackForwardProxy {
 public:
  using TFilter = std::function<std::string(const std::string& Reply)>;
  explicit TLoopbackForwardProxy(THTTPHeaders Added = {}, std::string Exit = "127.0.0.1", TFilter Filter = {});

  uint16_t Port() const { return FServer.Port(); }
  std::string Definition() const { return "127.0.0.1:" + std::to_string(Port()); }
  // The request lines that arrived, in order.
  std::vector<std::string> RequestLines();

 private:
  void Serve(TSocket& Client);

  const THTTPHeaders FAdded;
  const std::string FExit;
  const TFilter FFilter;
  std::mutex FLock;
  std::vector<std::string> FRequestLines;
  TTCPServer FServer;
};

enum class TSocksVersion { SOCKS4, SOCKS5 };

// A SOCKS server on 127.0.0.1 that connects only to loopback targets (IPv4
// 127.x.x.x, "localhost", ::1) and relays. SOCKS5: with an empty UserName
// it takes "no authentication" only, otherwise user name and password only,
// and they must be UserName and Password. SOCKS4 (and 4a): with a UserName
// the user id must be it, else the request is rejected (91). Anything that
// is not its version is closed without a word.
class TLoopbackSocksProxy {
 public:
  explicit TLoopbackSocksProxy(TSocksVersion Version, std::string UserName = {}, std::string Password = {});

  uint16_t Port() const { return FServer.Port(); }
  // host:port, without a scheme.
  std::string Address() const { return "127.0.0.1:" + std::to_string(Port()); }
  // The targets asked for, as host:port, in order.
  std::vector<std::string> Targets();
  int Connections() const { return FConnections.load(); }

 private:
  void Serve(TSocket& Client);
  void ServeSOCKS4(TSocket& Client);
  void ServeSOCKS5(TSocket& Client);
  // Connects to a loopback target; an invalid socket for any other.
  TSocket ConnectTarget(const std::string& Host, uint16_t Port);

  const TSocksVersion FVersion;
  const std::string FUserName;
  const std::string FPassword;
  std::atomic<int> FConnections = 0;
  std::mutex FLock;
  std::vector<std::string> FTargets;
  TTCPServer FServer;
};

// An HTTP server that answers every request with the bytes Handler returns for it.
class TLoopbackSite {
 public:
  using THandler = std::function<std::string(const THTTPRequest& Request)>;
  explicit TLoopbackSite(THandler Handler);
  // Answers every request with Reply.
  explicit TLoopbackSite(std::string Reply);

  uint16_t Port() const { return FServer.Port(); }
  std::string URL(const std::string& Path = "/") const {
    return "http://127.0.0.1:" + std::to_string(Port()) + Path;
  }
  std::vector<THTTPRequest> Requests();

 private:
  void Serve(TSocket& Client);

  const THandler FHandler;
  std::mutex FLock;
  std::vector<THTTPRequest> FRequests;
  TTCPServer FServer;
};

// "HTTP/1.1 <Status>", the extra header lines, Content-Length and Body.
std::string MakeReply(const std::string& Status, const std::string& Body, const std::string& Headers = {});

// A socket bound to 127.0.0.1 at Port (0: any free port) that does not
// listen: connects to it are refused and no server can take the port, not
// even with SO_REUSEADDR. A port that only lingering connections hold (in
// TIME_WAIT) can be bound. An empty socket when the port cannot be bound.
TSocket BindLoopback(uint16_t Port);

// A loopback port on which nothing listens; the socket bound to it stays
// with the object, so no one else takes the port meanwhile.
class TClosedPort {
 public:
  TClosedPort();
  uint16_t Port() const { return FPort; }
  std::string Definition() const { return "127.0.0.1:" + std::to_string(FPort); }

 private:
  TSocket FSocket;
  uint16_t FPort = 0;
};
