#pragma once

// HTTP messages as bytes arrive: the reader of lines, headers and bodies over
// any byte source, with limits no peer can push it past; replies to a GET, a
// proxy's answer to CONNECT and requests as a server receives them; the
// errors they raise; base 64 for Basic credentials. No sockets here: the
// reader takes whatever THTTPByteSource gives it (a connection, a buffer, a
// fuzzer's input). One reader per thread; the functions keep no state.

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "uSysUtils.h"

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

// What answered CONNECT is no HTTP proxy: it replied in SOCKS (Protocol
// "socks4" or "socks5") or closed without a byte (Protocol empty).
class EHTTPNotAProxy : public EHTTPProtocolError {
 public:
  explicit EHTTPNotAProxy(std::string Protocol)
      : EHTTPProtocolError("Not an HTTP proxy"), FProtocol(std::move(Protocol)) {}
  const std::string& Protocol() const { return FProtocol; }

 private:
  std::string FProtocol;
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
  // The first bytes the peer sent (up to 8), whatever was read of them.
  const std::string& FirstBytes() const { return FFirstBytes; }

 private:
  // Refills the buffer; false when the peer has closed.
  bool Fill();

  THTTPByteSource& FSource;
  const THTTPLimits FLimits;
  std::string FBuffer;
  size_t FPosition = 0;
  std::string FFirstBytes;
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
