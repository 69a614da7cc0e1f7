#pragma once

// TCP sockets in the program's terms, for the checking code and for the slot
// and its driver alike: a connection with a connect timeout, timed and
// non-blocking reads, listeners, the machine's host name and addresses, and
// the network state behind the online test. Any thread.
//
// Timeouts are milliseconds; a value of 0 or below sets no limit of our own
// (a connect then ends when the operating system gives up on it, a read waits for ever).
// Writes never raise SIGPIPE. Errors raise ESocketError.

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "uDescriptors.h"
#include "uOSError.h"

// A socket operation failed. ErrorCode is the operating system's error number (errno,
// or ETIMEDOUT for a time-out); 0 for a failed name look-up.
using ESocketError = EOSError;

// An owned TCP socket (non-blocking underneath, close-on-exec); closed when
// the object goes.
class TSocket {
 public:
  TSocket() = default;
  explicit TSocket(int Handle) : FHandle(Handle) {}

  // Resolves Host (a name or a numeric address) and connects to the first of
  // its addresses that accepts, all within TimeoutMs: a name look-up that
  // takes longer is left behind. Raises "Cannot connect to Host:Port: " and
  // the operating system's text, or "Cannot resolve host ...".
  static TSocket Connect(const std::string& Host, uint16_t Port, int TimeoutMs);
  // As Connect, but a failure is told, not raised: an invalid socket, and in
  // Error what the ESocketError's ErrorCode would have been (ETIMEDOUT for a
  // time-out, 0 for a failed name look-up). Only a failure beyond the
  // connect itself (no thread for the look-up) still raises.
  static TSocket TryConnect(const std::string& Host, uint16_t Port, int TimeoutMs, int& Error);

  bool Valid() const { return FHandle.Valid(); }
  int Handle() const { return FHandle.Get(); }
  // Gives up ownership; the caller closes the descriptor.
  int Release() { return FHandle.Release(); }

  // Sends all of Data, each wait for room bounded by TimeoutMs. Raises "Write
  // timed out" (ETIMEDOUT) or the error.
  void SendAll(std::string_view Data, int TimeoutMs = 0);
  // Sends all of Data within TimeoutMs in all; false when the peer took
  // nothing for that long. Raises the error.
  bool Send(std::string_view Data, int TimeoutMs);

  // Waits up to TimeoutMs for data, then reads at most Size bytes; 0 when the
  // peer closed. Raises "Read timed out" (ETIMEDOUT) or the error, a reset by
  // the peer too.
  size_t Receive(char* Buffer, size_t Size, int TimeoutMs);
  // Takes what is there, up to Size, without waiting: the count, 0 when the
  // peer has closed or reset the connection, -1 when nothing has arrived yet.
  ssize_t ReceiveSome(char* Buffer, size_t Size);
  // Waits for data or the peer's close; false when TimeoutMs ran out first.
  bool WaitReadable(int TimeoutMs);

  // Ends both directions; wakes a thread that waits on this socket.
  void Shutdown();
  // Tells the peer that nothing more will be sent.
  void ShutdownSend();
  void Close() { FHandle.Close(); }

 private:
  TFileDescriptor FHandle;
};

enum TListenScope : uint8_t {
  lsLoopback,  // 127.0.0.1
  lsAnyIPv4,   // the IPv4 wildcard
  lsAnyIPv6    // the IPv6 wildcard, IPv6 only
};

// A socket listening at a TCP port (non-blocking, close-on-exec). The port
// may be taken again at once after an earlier listener there has gone.
class TListeningSocket {
 public:
  // Listens at Port (0: a port the operating system picks). Raises "Cannot listen on
  // 127.0.0.1:Port: " (lsLoopback) or "Cannot listen at port Port. " (the
  // wildcards) with the operating system's text.
  TListeningSocket(TListenScope Scope, uint16_t Port = 0);

  int Handle() const { return FSocket.Handle(); }
  uint16_t Port() const { return FPort; }

  // The next waiting connection (non-blocking, close-on-exec), or an invalid
  // socket when none is waiting. Raises when accepting fails, out of
  // descriptors (EMFILE) for one.
  TSocket Accept();
  // The same for a server that expects to run out: an invalid socket with
  // Error set to the system's error number when accepting fails (0 when
  // none is waiting).
  TSocket Accept(int& Error);

 private:
  TSocket FSocket;
  uint16_t FPort = 0;
};

// Where a server listens.
enum TServerScope : uint8_t {
  ssAnyAddress,  // the IPv4 wildcard, and the IPv6 wildcard where the machine has IPv6
  ssLoopback     // 127.0.0.1 only
};

// Listening sockets at Port (0: a port the operating system picks): the IPv4 one first,
// then for ssAnyAddress the IPv6 wildcard at the same port where the machine
// has IPv6. Raises when the IPv4 one cannot listen.
std::vector<TListeningSocket> ListenAt(uint16_t Port, TServerScope Scope);

// The name look-up behind TSocket::Connect, getaddrinfo's way; tests put a
// slow one in. Empty: the operating system's resolver.
struct addrinfo;
using TNameResolver =
    std::function<int(const char* Host, const char* Service, const addrinfo* Hints, addrinfo** Result)>;
void SetNameResolver(TNameResolver Resolver);

// Host as a numeric address (IPv4 dotted, IPv6 without brackets): Host itself
// when it is one, else the first IPv4 address (or without one, the first
// address) that the name look-up behind TSocket::Connect finds; the look-up
// is left behind after TimeoutMs (0 or below: no limit). Raises ESocketError
// "Cannot resolve host ..." (ETIMEDOUT when the time ran out, 0 otherwise).
std::string ResolveHostAddress(const std::string& Host, int TimeoutMs);

// The address a connected socket's peer has, as text: IPv4 dotted (also for
// an IPv4 peer of an IPv6 socket), IPv6 without brackets; empty when it
// cannot be read.
std::string PeerAddressText(int Handle);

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
  std::vector<std::string> IPv4Addresses;  // dotted, in the operating system's order
};
std::vector<TNetworkInterface> GetNetworkInterfaces();
// The kernel's routing tables as text (/proc/net/route, /proc/net/ipv6_route);
// the empty text when unreadable.
std::string ReadIPv4RouteTable();
std::string ReadIPv6RouteTable();
