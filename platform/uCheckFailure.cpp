/*
 * Turns a failure kind and its detail into the short reason the user reads. Most kinds have a
 * fixed text, some put a prefix before the detail, and Other returns the detail unchanged. For
 * ProxyStatus it reads the status code out of the detail's status line, to mark codes that mean
 * the server does not tunnel.
 */
#include "uCheckFailure.h"

#include <string_view>

namespace {

// The status code of a status line, 0 when it has none.
int StatusCodeOf(std::string_view StatusLine) {
  const size_t Space = StatusLine.find(' ');
  // Three characters must follow the first space. "HTTP/1.1 405 Not Allowed" gives 405, while
  // "HTTP/1.1" or "HTTP/1.1 4x5" give 0.
  if (Space == std::string_view::npos || StatusLine.size() < Space + 4)
    return 0;
  int Code = 0;
  for (const char C : StatusLine.substr(Space + 1, 3)) {
    if (C < '0' || C > '9')
      return 0;
    Code = Code * 10 + (C - '0');
  }
  return Code;
}

}  // namespace

std::string CheckFailureText(TCheckFailure Failure, const std::string& Detail) {
  switch (Failure) {
    case TCheckFailure::None:
      return {};
    case TCheckFailure::BadDefinition:
      return "bad definition";
    case TCheckFailure::NoServerAddress:
      return "no address for the check server";
    case TCheckFailure::HostNotFound:
      return "host not found";
    case TCheckFailure::Refused:
      return "refused";
    case TCheckFailure::TimedOut:
      return "time-out";
    case TCheckFailure::ConnectionClosed:
      return "connection closed";
    case TCheckFailure::EmptyReply:
      return "empty reply";
    case TCheckFailure::NotHTTP:
      return "not an HTTP reply";
    case TCheckFailure::NotHTTPProxy:
      if (Detail.empty())
        return "not an HTTP proxy? it closed at CONNECT without a reply";
      // Any non-empty detail other than "socks4" is reported as SOCKS5.
      return "not an HTTP proxy: it answers CONNECT in " + (Detail == "socks4" ? std::string("SOCKS4") : "SOCKS5");
    case TCheckFailure::HTTPProtocol:
      return "HTTP: " + Detail;
    case TCheckFailure::NotSOCKS:
      return "SOCKS: not a SOCKS reply";
    case TCheckFailure::SOCKSClosed:
      return "SOCKS: connection closed";
    case TCheckFailure::SOCKS:
      return "SOCKS: " + Detail;
    case TCheckFailure::AuthRefused:
      return "authentication refused";
    case TCheckFailure::TLS:
      return "TLS: " + Detail;
    case TCheckFailure::UnexpectedPage:
      return "unexpected page";
    case TCheckFailure::EmptyPage:
      return "empty page";
    case TCheckFailure::KeywordNotFound:
      return "keyword not found";
    case TCheckFailure::WrongAnswer:
      return "wrong answer";
    case TCheckFailure::Cancelled:
      return "cancelled";
    case TCheckFailure::ProxyStatus: {
      // What an HTTP server that is no tunnelling proxy (nginx, a web
      // server) says to CONNECT.
      const int Code = StatusCodeOf(Detail);
      // For example, the detail "HTTP/1.1 405 Method Not Allowed" gets the suffix, while a 403
      // line is shown alone.
      const bool NoConnect = Code == 400 || Code == 405 || Code == 501;
      return "proxy refused the tunnel: " + Detail + (NoConnect ? " (no CONNECT support)" : "");
    }
    case TCheckFailure::TargetStatus:
      return "site answered through the proxy: " + Detail;
    case TCheckFailure::Other:
      break;
  }
  // Other leaves the switch and lands here, as does any value outside the listed cases, so the
  // detail is the whole text.
  return Detail;
}
