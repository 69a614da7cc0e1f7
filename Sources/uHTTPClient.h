#pragma once

// HTTP over TCP connections: the byte source that feeds the reader of
// uHTTPMessages.h from a socket (for clients and servers alike), the total
// time limit of one exchange, and the client that GETs a page, directly or
// through a proxy's CONNECT tunnel.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>

#include "uDescriptors.h"
#include "uHTTPMessages.h"
#include "uSockets.h"

// The end of a total time limit, counted from when it is made; 0 or below
// sets none. What is left is a TDeadline's (uDescriptors.h).
class TTotalLimit {
 public:
  explicit TTotalLimit(int Milliseconds) : FDeadline(DescriptorLimit(Milliseconds)) {}
  // A step's own limit (0 or below: none) cut to what is left of this one;
  // 0 when neither limits. Raises ESocketError "Timed out" (ETIMEDOUT) once
  // nothing is left.
  int Bound(int StepMs) const;

 private:
  TDeadline FDeadline;
};

// Asked while a read waits: true gives the wait up.
using TCancelCheck = std::function<bool()>;

// A wait given up because its check was cancelled (a stop).
class ECheckCancelled : public Exception {
 public:
  ECheckCancelled() : Exception("Cancelled") {}
};

// Socket.Receive, and while it waits Cancelled (when set) is asked ten times
// a second: true raises ECheckCancelled.
size_t ReceiveUnlessCancelled(TSocket& Socket, char* Buffer, size_t Size, int TimeoutMs,
                              const TCancelCheck& Cancelled);

// Reads from a socket, each wait bounded by TimeoutMs (0 or below: none) and,
// when given, by what is left of Limit, and given up when Cancelled says so.
class TSocketByteSource : public THTTPByteSource {
 public:
  TSocketByteSource(TSocket& Socket, int TimeoutMs, const TTotalLimit* Limit = nullptr,
                    TCancelCheck Cancelled = {})
      : FSocket(Socket), FTimeoutMs(TimeoutMs), FLimit(Limit), FCancelled(std::move(Cancelled)) {}
  size_t Read(char* Buffer, size_t Size) override {
    return ReceiveUnlessCancelled(FSocket, Buffer, Size,
                                  FLimit != nullptr ? FLimit->Bound(FTimeoutMs) : FTimeoutMs, FCancelled);
  }

 private:
  TSocket& FSocket;
  int FTimeoutMs;
  const TTotalLimit* FLimit;
  TCancelCheck FCancelled;
};

// An HTTP/1.1 client that GETs one page per connection, never follows a
// redirect and uses no proxy unless given a CONNECT tunnel. One thread at a time.
class THTTPClient {
 public:
  // Milliseconds; 0 or below sets no limit of our own (the operating system's connect
  // limit still applies).
  int ConnectTimeout() const { return FConnectTimeout; }
  void SetConnectTimeout(int Value) { FConnectTimeout = Value; }
  // Bounds every single wait for data; 0 or below: none.
  int ReadTimeout() const { return FReadTimeout; }
  void SetReadTimeout(int Value) { FReadTimeout = Value; }
  // Bounds the whole of each Get: connect, tunnel, request and reply, so a
  // peer that trickles cannot hold it; 0 or below: none.
  int TotalTimeout() const { return FTotalTimeout; }
  void SetTotalTimeout(int Value) { FTotalTimeout = Value; }

  // From now on every connection goes to the proxy at Host and Port, which is
  // asked with "CONNECT host:port HTTP/1.0" for a tunnel to the page's server,
  // or (SocksVersion 4 or 5) with a SOCKS handshake of ours (uSocksHandshake.h,
  // whose ESocksError Get then raises too).
  void SetTunnel(const std::string& Host, uint16_t Port, int SocksVersion = 0);
  // With an HTTP proxy (SocksVersion 0): no tunnel, but the request itself
  // goes to the proxy with the page's whole address ("GET http://host:port/path"),
  // as a browser asks a proxy for an http:// page, and the credentials as
  // "Proxy-Authorization: Basic". The proxy may then change the request on
  // its way, which is what the judge looks at.
  void SetForwarding(bool Value) { FForwarding = Value; }
  // The CONNECT request carries "Proxy-Authorization: Basic" with these
  // (nothing is added while UserName is empty); a SOCKS handshake presents
  // them.
  void SetTunnelCredentials(std::string UserName, std::string Password) {
    FTunnelUserName = std::move(UserName);
    FTunnelPassword = std::move(Password);
  }

  void SetAccept(std::string Value) { FAccept = std::move(Value); }
  void SetAcceptEncoding(std::string Value) { FAcceptEncoding = std::move(Value); }
  void SetUserAgent(std::string Value) { FUserAgent = std::move(Value); }
  // Asked while Get waits for the proxy or the page; true gives the Get up
  // with ECheckCancelled. Unset: every wait runs to its limit.
  void SetCancelCheck(TCancelCheck Value) { FCancelled = std::move(Value); }

  // GETs an http:// URL and returns the body of a 2xx reply. Raises
  // EHTTPStatusError for any other status (redirects included), its kind
  // EHTTPTunnelRefused for a tunnel the proxy refused, EHTTPProtocolError for
  // a malformed URL or reply, and ESocketError when a connect, read or write
  // fails or times out. Connection, when valid, is the connection to the
  // proxy (or the server) already made, and no other is made.
  std::string Get(const std::string& URL, TSocket Connection = TSocket());
  // The last Get's proxy opened the tunnel with an HTTP reply (or the empty
  // line of old proxies) or a SOCKS grant, even where Get failed after.
  bool TunnelOpened() const { return FTunnelOpened; }
  // The header lines of the last request as they were sent (without a
  // Proxy-Authorization line).
  const THTTPHeaders& SentHeaders() const { return FSentHeaders; }

 private:
  int FConnectTimeout = 0;
  int FReadTimeout = 0;
  int FTotalTimeout = 0;
  bool FTunnelled = false;
  bool FTunnelOpened = false;
  bool FForwarding = false;
  THTTPHeaders FSentHeaders;
  std::string FTunnelHost;
  uint16_t FTunnelPort = 0;
  int FSocksVersion = 0;
  TCancelCheck FCancelled;
  std::string FTunnelUserName;
  std::string FTunnelPassword;
  std::string FAccept;
  std::string FAcceptEncoding;
  std::string FUserAgent;
};

// A client with the program's settings: HTTP/1.1, no redirects, no compression
// ("Accept-Encoding: identity"), no proxy, "Accept: text/html, */*" and the user
// agent "Mozilla/3.0 (compatible; Indy Library)". The caller owns it.
std::unique_ptr<THTTPClient> CreateHTTPClient();
