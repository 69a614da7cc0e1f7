#pragma once

// The network routines that checking and retrieval share: the proxy
// definition parser, the free-port search for the internal check server, this
// machine's address, the HTTP client with its CONNECT tunnel and the reader of
// HTTP messages under it, the online test and page downloads. No routine keeps
// state between calls; all may run on any thread.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "uProxy.h"
#include "uSockets.h"
#include "uSysUtils.h"

// Splits host:port or host:port:user:password. Raises Exception "Wrong proxy
// definition '%s'" for another number of fields or a port outside 1 to 65535,
// and EConvertError for a port that is not a decimal integer (Host is set by
// then). The host is taken as it stands; an empty one is accepted.
void ParseProxyDefinition(const std::string& Definition, std::string& Host, int32_t& Port,
                          std::string& UserName, std::string& Password);

// Splits a definition that may carry a scheme: scheme://[user[:password]@]host:port
// with the scheme http, socks4 or socks5 (any case) giving Type, an IPv6 host in
// brackets and an optional "/" at the end. The user name ends at the first ':'
// of the part before the last '@', so a password may hold ':' and '@' as they
// are; %XX in the user name and password is decoded (%25 for '%', %3A for a
// ':' in a user name). Text without "://" is parsed by ParseProxyDefinition,
// with Type ptUnknown. Raises Exception "Wrong proxy definition '%s'" for an
// unknown scheme, a missing host or port, a port outside 1 to 65535 or a
// broken %XX; and what ParseProxyDefinition raises.
void ParseProxyURLDefinition(const std::string& Definition, TProxyType& Type, std::string& Host,
                             int32_t& Port, std::string& UserName, std::string& Password);

// True when a TCP connection to 127.0.0.1 at Port can be made (no time limit
// of its own: loopback answers at once).
bool IsLocalPortInUse(int32_t Port);
// The first port from StartPort (at least 1) upward that is not in use.
// Raises Exception "No free local port from %d to 65535" when every port up
// to 65535 answers. Probes one port after another on the calling thread.
int32_t FindFreeLocalPort(int32_t StartPort);

// The address at which remote proxies reach this machine, dotted: the first
// IPv4 address of its host name, or where that is a loopback address (or
// there is none) the one ChooseLocalIPAddress picks from the interfaces; the
// empty text when there is none.
std::string GetLocalIPAddress();
// The choice behind GetLocalIPAddress: HostAddress (the host name's first
// IPv4 address) unless it is empty or a loopback one; then an address of the
// interface that carries the IPv4 default route, then the first address of an
// interface that is up and not loopback; the empty text when there is none.
std::string ChooseLocalIPAddress(const std::string& HostAddress,
                                 const std::vector<TNetworkInterface>& Interfaces,
                                 const std::string& IPv4Routes);

// True when a network interface other than loopback is up with an address and
// a default route leads through such an interface.
bool IsConnectedToInternet();
// What code that waits for the network is given instead of calling
// IsConnectedToInternet itself, so that tests can decide the answer.
using TOnlineTest = bool (*)();
// The same judgement over given interfaces and routing tables (the text of
// /proc/net/route and /proc/net/ipv6_route).
bool HasInternetConnection(const std::vector<TNetworkInterface>& Interfaces, const std::string& IPv4Routes,
                           const std::string& IPv6Routes);

// Fetches URL (http or https only) into FileName, created or overwritten.
// True also when the address cannot be opened or the transfer breaks off:
// the file then holds what arrived (possibly nothing). Raises EInOutError
// when the file cannot be written. The program's executable name is the
// user agent; the system's proxy settings apply; a page is cut off at 64 MiB,
// a connect is given up after 30 s and a transfer that stalls for 60 s ends.
bool DownloadURLToFile(const std::string& URL, const std::string& FileName);
// The content behind URL through a temporary file, its lines each followed
// by CR LF; the empty text when nothing arrived.
std::string DownloadURLText(const std::string& URL);

// One page as DownloadURLText reads it, or why it could not be had: the
// transfer's error, or the temporary file that could not be written or read
// back. Never raises for the page itself.
struct TPageDownload {
  std::string Text;
  std::string Error;  // empty when the page was read
};
// IsCancelled, when given, is asked several times a second: true aborts the
// download (Error "Cancelled").
TPageDownload DownloadPage(const std::string& URL, const std::function<bool()>& IsCancelled = {});

// ---------------------------------------------------------------------------
// HTTP messages

// A reply or request that breaks the protocol, a status the exchange does not
// accept, or a message over the reader's limits. The message names the reason
// or carries the status line.
class EHTTPProtocolError : public Exception {
  using Exception::Exception;
};

// The peer closed before the message ended.
class EHTTPConnectionClosed : public EHTTPProtocolError {
 public:
  EHTTPConnectionClosed() : EHTTPProtocolError("Connection closed gracefully") {}
};

// The first line of a reply is no HTTP status line; the message quotes it.
class EHTTPInvalidStatusLine : public EHTTPProtocolError {
  using EHTTPProtocolError::EHTTPProtocolError;
};

// The server answered a GET with another status than 2xx; the message is its
// status line.
class EHTTPStatusError : public EHTTPProtocolError {
 public:
  EHTTPStatusError(const std::string& StatusLine, int StatusCode)
      : EHTTPProtocolError(StatusLine), FStatusCode(StatusCode) {}
  int StatusCode() const { return FStatusCode; }

 private:
  int FStatusCode;
};

// The proxy answered CONNECT with another status than 200; the message is
// its status line.
class EHTTPTunnelRefused : public EHTTPStatusError {
  using EHTTPStatusError::EHTTPStatusError;
};

// Text in base 64 (RFC 4648, with padding), as HTTP Basic credentials take it.
std::string EncodeBase64(std::string_view Data);

using THTTPHeaders = std::vector<std::pair<std::string, std::string>>;

// The value of the first header called Name (any case); nullptr when none.
const std::string* FindHeader(const THTTPHeaders& Headers, std::string_view Name);

// Where the reader takes its bytes from.
class THTTPByteSource {
 public:
  virtual ~THTTPByteSource() = default;
  // Up to Size bytes into Buffer; 0 once the peer has closed. Raises on an
  // error or a time-out.
  virtual size_t Read(char* Buffer, size_t Size) = 0;
};

// The end of a total time limit, counted from when it is made; 0 or below
// sets none.
class TTotalLimit {
 public:
  explicit TTotalLimit(int Milliseconds);
  // A step's own limit (0 or below: none) cut to what is left of this one;
  // 0 when neither limits. Raises ESocketError "Timed out" (ETIMEDOUT) once
  // nothing is left.
  int Bound(int StepMs) const;

 private:
  bool FLimited;
  std::chrono::steady_clock::time_point FEnd;
};

// Reads from a socket, each wait bounded by TimeoutMs (0 or below: none) and,
// when given, by what is left of Limit.
class TSocketByteSource : public THTTPByteSource {
 public:
  TSocketByteSource(TSocket& Socket, int TimeoutMs, const TTotalLimit* Limit = nullptr)
      : FSocket(Socket), FTimeoutMs(TimeoutMs), FLimit(Limit) {}
  size_t Read(char* Buffer, size_t Size) override {
    return FSocket.Receive(Buffer, Size, FLimit != nullptr ? FLimit->Bound(FTimeoutMs) : FTimeoutMs);
  }

 private:
  TSocket& FSocket;
  int FTimeoutMs;
  const TTotalLimit* FLimit;
};

// The bounds a reader keeps, so that no peer can make it buffer without end.
struct THTTPLimits {
  size_t MaxLineLength = 16384;
  size_t MaxHeaderLines = 256;
  size_t MaxBodySize = 8u << 20;
};

// Buffered reading of lines and bodies from a byte source.
class THTTPReader {
 public:
  explicit THTTPReader(THTTPByteSource& Source, const THTTPLimits& Limits = {});

  const THTTPLimits& Limits() const { return FLimits; }
  // One line without its LF or CR LF. Raises EHTTPProtocolError when the peer
  // closes before the line ends or the line is too long.
  std::string ReadLine();
  // Header lines up to the first empty line; a line without ":" is skipped.
  THTTPHeaders ReadHeaders();
  // Exactly Count bytes, appended to Out, or dropped when Out is null.
  void ReadBytes(size_t Count, std::string* Out);
  // Appends everything up to the peer's close to Out.
  void ReadToClose(std::string& Out);

 private:
  // Refills the buffer; false when the peer has closed.
  bool Fill();

  THTTPByteSource& FSource;
  const THTTPLimits FLimits;
  std::string FBuffer;
  size_t FPosition = 0;
};

struct THTTPReply {
  int StatusCode = 0;
  std::string StatusLine;
  THTTPHeaders Headers;
  std::string Body;
};

// A whole reply to a GET: status line, headers and the body by its declared
// length, in chunked form, or up to the close. Interim 1xx replies are skipped.
// The status is not judged here. Raises EHTTPProtocolError or the source's error.
THTTPReply ReadHTTPReply(THTTPReader& Reader);

// The proxy's answer to a CONNECT request. An empty status line means the
// tunnel is open. Otherwise headers follow, and a body announced by a positive
// Content-Length is skipped; the status code is the second field of the status
// line, 200 when that is not a number. Any code but 200 raises
// EHTTPTunnelRefused with the status line. Returns the status line.
std::string ReadTunnelReply(THTTPReader& Reader);

struct THTTPRequest {
  std::string Command;   // GET, HEAD, POST, ...
  std::string Document;  // the request target as sent
  std::string Version;
  THTTPHeaders Headers;
};

// A request as a server receives it; its body (by Content-Length or chunked)
// is read and dropped. Raises EHTTPProtocolError or the source's error.
THTTPRequest ReadHTTPRequest(THTTPReader& Reader);

// ---------------------------------------------------------------------------
// HTTP client

// An HTTP/1.1 client that GETs one page per connection, never follows a
// redirect and uses no proxy unless given a CONNECT tunnel. One thread at a time.
class THTTPClient {
 public:
  // Milliseconds; 0 or below sets no limit of our own (the system's connect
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
  // asked with "CONNECT host:port HTTP/1.0" for a tunnel to the page's server.
  void SetTunnel(const std::string& Host, uint16_t Port);
  // The CONNECT request carries "Proxy-Authorization: Basic" with these
  // (nothing is added while UserName is empty).
  void SetTunnelCredentials(std::string UserName, std::string Password) {
    FTunnelUserName = std::move(UserName);
    FTunnelPassword = std::move(Password);
  }

  void SetAccept(std::string Value) { FAccept = std::move(Value); }
  void SetAcceptEncoding(std::string Value) { FAcceptEncoding = std::move(Value); }
  void SetUserAgent(std::string Value) { FUserAgent = std::move(Value); }

  // GETs an http:// URL and returns the body of a 2xx reply. Raises
  // EHTTPStatusError for any other status (redirects included), its kind
  // EHTTPTunnelRefused for a tunnel the proxy refused, EHTTPProtocolError for
  // a malformed URL or reply, and ESocketError when a connect, read or write
  // fails or times out.
  std::string Get(const std::string& URL);
  // The last Get's proxy opened the tunnel with an HTTP reply (or the empty
  // line of old proxies), even where Get failed after.
  bool TunnelOpened() const { return FTunnelOpened; }

 private:
  int FConnectTimeout = 0;
  int FReadTimeout = 0;
  int FTotalTimeout = 0;
  bool FTunnelled = false;
  bool FTunnelOpened = false;
  std::string FTunnelHost;
  uint16_t FTunnelPort = 0;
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
