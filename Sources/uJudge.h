#pragma once

// The judge: a page that echoes, for a token in its path, the address a
// request came from and the header lines it carried; and the reading of such
// an echo into what a proxy reveals of the machine behind it.
//
// The echo is one JSON object:
//   {"judge":1,"token":"…","address":"203.0.113.7","request":"GET … HTTP/1.1",
//    "headers":[["Host","203.0.113.9:1234"],["Via","1.1 squid"]]}
// "address" is the connection's source as the judge saw it (the proxy's exit
// address), "headers" every header line in order, names as sent and values
// without the blanks around them.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "uHTTPMessages.h"

// The judge's path; the token follows it.
inline constexpr std::string_view JudgePath = "/judge/";

// What the judge saw of one request.
struct TJudgeEcho {
  std::string Token;
  std::string Address;
  std::string RequestLine;
  THTTPHeaders Headers;
};

// The token of a request target "/judge/TOKEN" or "http://host:port/judge/TOKEN"
// (a query after it is ignored); empty when the target is no judge path or the
// token holds anything but letters, digits, '-' and '_' or is longer than 64.
std::string JudgeToken(std::string_view Target);
// A fresh token of 32 hexadecimal digits from the system's random source.
std::string NewJudgeToken();

std::string FormatJudgeEcho(const TJudgeEcho& Echo);
// nullopt when Body is no judge echo (another page, a cut or altered one).
std::optional<TJudgeEcho> ParseJudgeEcho(std::string_view Body);

// What a proxy reveals, from the most to the least.
enum class TAnonymity : uint8_t {
  Transparent,  // one of this machine's addresses reached the judge in a header
  Anonymous,    // no such address, but a header that only a proxy adds
  Elite         // neither
};
// "transparent", "anonymous", "elite".
const char* AnonymityName(TAnonymity Level);

struct TJudgement {
  TAnonymity Level = TAnonymity::Elite;
  // The header that decided it ("X-Forwarded-For: 192.0.2.7"), or why there
  // is none.
  std::string Reason;
};

// A judged proxy: its level, and the address its traffic left from.
struct TJudgeResult {
  TAnonymity Level = TAnonymity::Elite;
  std::string Reason;
  std::string ExitAddress;
};

// Judges the headers that reached the judge. Own: this machine's addresses
// (any text form inet_pton reads). Sent: the header lines of our request; a
// line that arrived exactly as sent says nothing of the proxy. Any other line
// naming one of Own makes the proxy transparent; else one of a proxy's own
// headers (Via, X-Forwarded-For, Proxy-Connection, ...) makes it anonymous.
// Headers a client may send as well (Connection, Cache-Control) say nothing. Tunnel: the request went inside a tunnel (SOCKS or CONNECT) that the
// proxy cannot look into; the reason says so when nothing was added.
TJudgement JudgeAnonymity(const TJudgeEcho& Echo, const std::vector<std::string>& Own, const THTTPHeaders& Sent,
                          std::string_view Tunnel = {});
