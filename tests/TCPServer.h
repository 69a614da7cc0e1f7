#pragma once

// A TCP server for the tests' fake sites and proxies: every connection on a
// thread of its own, over the product's socket layer (uSockets.h). The
// program's own servers run on one event loop (uEventServer.h).

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "uDescriptors.h"
#include "uSockets.h"

// A TCP server that serves every connection on a thread of its own. The
// handler runs on that thread and owns nothing of the server; it returns to
// close the connection.
class TTCPServer {
 public:
  using THandler = std::function<void(TSocket& Connection)>;

  // Handler is required; MaxConnections bounds the connections served at
  // once (later ones are closed at once until a place is free).
  explicit TTCPServer(THandler Handler, int MaxConnections = 1024);
  // Stops first.
  ~TTCPServer();
  TTCPServer(const TTCPServer&) = delete;
  TTCPServer& operator=(const TTCPServer&) = delete;

  // Listens at Port (0: a port the operating system picks). Raises ESocketError when the
  // IPv4 socket cannot listen; without IPv6 the server goes on with IPv4.
  // Starting a started server does nothing.
  void Start(uint16_t Port, TServerScope Scope);
  // Closes the listening sockets, ends the open connections and waits until
  // every connection thread has returned. Stopping a stopped server does nothing.
  void Stop();

  bool Active() const { return !FListeners.empty(); }
  // The port listened at; 0 while stopped.
  uint16_t Port() const { return FPort; }
  // Whether the IPv6 wildcard is listened at too.
  bool ListensIPv6() const { return FListeners.size() > 1; }

 private:
  void Listen(TListeningSocket& Listener);
  void Serve(int Handle);

  const THandler FHandler;
  const int FMaxConnections;
  uint16_t FPort = 0;
  std::vector<TListeningSocket> FListeners;
  std::vector<std::thread> FListenerThreads;
  TFileDescriptor FWakeup;  // an eventfd, readable once Stop began

  // Open connections, by descriptor. A connection thread removes its entry
  // before it closes the descriptor, so Stop may shut down every listed one.
  std::mutex FLock;
  std::condition_variable FConnectionEnded;
  std::set<int> FConnections;
  bool FStopping = false;
};
