#pragma once

// One check request through a proxy with libcurl: a GET of an http or https
// address through a SOCKS4, SOCKS5 or HTTP (CONNECT tunnel) proxy, with the
// proxy's credentials, the check's time limits and the TLS options; the reply
// comes back bounded, with a short reason when it failed. Any thread; one
// transfer per call, nothing shared between calls.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

#include "uCheckFailure.h"

// Direct: no proxy at all, whatever the environment's proxy variables say.
enum class TCurlProxyKind : uint8_t { HTTPTunnel, SOCKS4, SOCKS5, Direct };

struct TCurlCheckRequest {
  std::string URL;  // http:// or https://
  TCurlProxyKind ProxyKind = TCurlProxyKind::SOCKS5;
  // A numeric address (IPv4, or IPv6 without brackets): no name look-up of
  // the proxy happens inside libcurl.
  std::string ProxyAddress;
  uint16_t ProxyPort = 0;
  // Sent when UserName is not empty: SOCKS5 user name and password, the SOCKS4
  // user id (the password is not used), HTTP Basic on CONNECT.
  std::string UserName;
  std::string Password;
  // Connecting to the proxy and everything before the request goes out (the
  // SOCKS or CONNECT handshake, TLS with the target); 0 or below: none.
  int ConnectTimeoutMs = 0;
  // The longest time without a byte from the proxy once the request is under
  // way; 0 or below: none. Looked at a few times a second at least.
  int ReadTimeoutMs = 0;
  // The whole transfer; 0 or below: none.
  int TotalTimeoutMs = 0;
  bool VerifyTLS = true;
  std::string CAFile;  // empty: the operating system's bundle
  // The body is cut here; the transfer then ends as a success.
  size_t MaxBodyBytes = 64 * 1024;
  // Asked a few times a second at least: true aborts ("cancelled").
  std::function<bool()> IsCancelled;
};

// The failures of a transfer are the check's own kinds: None (a reply came:
// see StatusCode), Refused, TimedOut, ProxyStatus, AuthRefused, NotSOCKS,
// SOCKSClosed, SOCKS, TLS, EmptyReply, ConnectionClosed, NotHTTP, Cancelled
// and Other.
using TCurlCheckError = TCheckFailure;

struct TCurlCheckResult {
  TCurlCheckError Error = TCurlCheckError::Other;
  // What the kind leaves open: the proxy's status line, the SOCKS or TLS
  // failure, libcurl's own text for Other.
  std::string Detail;
  // CheckFailureText of the two when Error is not None: "refused",
  // "time-out", the proxy's status line, "authentication refused",
  // "SOCKS: ...", "TLS: ...".
  std::string Reason;
  // The proxy did its part in its protocol: it answered CONNECT, or the
  // request went out through it; what failed came after.
  bool ProxyAnswered = false;
  long StatusCode = 0;     // of the target's reply
  std::string StatusLine;  // of the target's reply, without its line break
  std::string Body;        // at most MaxBodyBytes
  bool BodyCut = false;
  uint32_t ElapsedMs = 0;  // the whole transfer, rounded up
};

// What a request sets on the transfer, in our own terms: the part of the
// mapping that tests read without a transfer.
struct TCurlCheckOptions {
  std::string Proxy;  // "socks5h://[::1]:1080" and so on; empty for Direct
  bool Tunnel = false;
  bool SendCredentials = false;
  long ConnectTimeoutMs = 0;
  long TotalTimeoutMs = 0;
  bool VerifyPeer = true;
  bool VerifyHost = true;
  std::string CAFile;
};
TCurlCheckOptions CurlCheckOptions(const TCurlCheckRequest& Request);

// Never raises for the transfer itself.
TCurlCheckResult CurlCheck(const TCurlCheckRequest& Request);
