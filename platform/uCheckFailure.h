#pragma once

// Why a check of a proxy failed, as a kind carried from where the failure
// happens (the socket, the HTTP client, libcurl, the page's judgement) up to
// the report, where CheckFailureText turns it into the short English reason.

#include <cstdint>
#include <string>

enum class TCheckFailure : uint8_t {
  None,              // no failure: the check worked, or a transfer got a reply
  BadDefinition,     // the definition text cannot be parsed
  NoServerAddress,   // the internal check server has no address to be reached at
  HostNotFound,      // the proxy's name has no address
  Refused,           // no TCP connection to the proxy
  TimedOut,          // a time limit ran out
  ConnectionClosed,  // the peer closed or reset the connection
  EmptyReply,        // the peer closed without a byte of a reply
  NotHTTP,           // what came back is not an HTTP reply
  NotHTTPProxy,      // the proxy met CONNECT with SOCKS, or closed at it; Detail: "socks4"/"socks5" or empty
  HTTPProtocol,      // an HTTP reply that breaks the protocol; Detail says how
  NotSOCKS,          // what came back is not a SOCKS reply
  SOCKSClosed,       // the SOCKS proxy closed during its handshake
  SOCKS,             // the SOCKS proxy refused the request or failed; Detail says how
  ProxyStatus,       // the HTTP proxy answered CONNECT with another status; Detail: its status line
  AuthRefused,       // the proxy refused the credentials, or wants some
  TLS,               // the TLS connection with the target failed; Detail says how
  TargetStatus,      // the page came with a status other than 2xx; Detail: its status line
  UnexpectedPage,    // the internal check server's page is not "OK"
  EmptyPage,         // the public page is empty
  KeywordNotFound,   // the page lacks the expected text
  WrongAnswer,       // the judge's echo did not come back: another page, or one altered on the way
  Cancelled,         // a stop request ended the check
  Other              // anything else; Detail is the whole reason
};

// The reason the user reads: "refused", "time-out", "SOCKS: host
// unreachable", "proxy refused the tunnel: HTTP/1.1 403 Forbidden", ...;
// empty for None. Every text is listed in the README with what the user can
// do about it.
std::string CheckFailureText(TCheckFailure Failure, const std::string& Detail = {});
