#pragma once

// A server for one small request and one reply per connection, on a single
// thread: an epoll loop holds every connection, so thousands of idle or slow
// clients cost a descriptor each and starve nobody. A request must arrive
// whole within one time limit counted from the accept (not per read), and the
// reply must be taken within the same limit again; a client that is slower is
// closed. A connection is accepted only once it has sent something (or its
// time has passed): until then the kernel holds it, not a descriptor here.
// Connections still waiting for their whole request are capped: the oldest
// makes room for a new one, also when the process runs out of descriptors, so
// a flood of slow peers can hold only so many descriptors and never keeps a
// prompt client out. Started and stopped on one thread; the handler runs on
// the server's.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "uSockets.h"

class TEventServer {
 public:
  // Given every byte received so far and the peer's address (PeerAddressText):
  // nullopt while the request is not yet whole, else the reply to send before
  // the connection is closed. A raise means a request that cannot be served:
  // closed without a reply.
  using THandler =
      std::function<std::optional<std::string>(std::string_view Received, std::string_view PeerAddress)>;

  struct TLimits {
    int RequestTimeoutMs = 10000;       // from the accept to the whole request
    size_t MaxRequestBytes = 2u << 20;  // more closes the connection
    int MaxConnections = 16384;         // later ones are closed at once
    int MaxWaiting = 16384;             // without their whole request; the oldest goes first
  };

  explicit TEventServer(THandler Handler);
  TEventServer(THandler Handler, TLimits Limits);
  // Stops first.
  ~TEventServer();
  TEventServer(const TEventServer&) = delete;
  TEventServer& operator=(const TEventServer&) = delete;

  // Listens at Port (0: a port the operating system picks). Raises ESocketError when
  // the IPv4 socket cannot listen. Starting a started server does nothing.
  void Start(uint16_t Port, TServerScope Scope);
  // Closes the listeners and every connection and waits for the loop to end.
  void Stop();

  const TLimits& Limits() const { return FLimits; }
  // While stopped only.
  void SetLimits(const TLimits& Value);

  bool Active() const { return !FListeners.empty(); }
  uint16_t Port() const { return FPort; }
  bool ListensIPv6() const { return FListeners.size() > 1; }

 private:
  void Run();

  const THandler FHandler;
  // Read by the loop's thread, which is started after any change.
  TLimits FLimits;
  uint16_t FPort = 0;
  std::vector<TListeningSocket> FListeners;
  TFileDescriptor FWakeup;  // an eventfd, readable once Stop began
  std::thread FLoop;
};
