/*
 * Builds and reads the judge's echo of a request and grades a proxy from it. JudgeToken takes the
 * token out of a request target, and NewJudgeToken makes fresh ones. FormatJudgeEcho writes a
 * TJudgeEcho as an ordered JSON object, and ParseJudgeEcho reads one back, refusing it when any
 * field is missing or of the wrong type. JudgeAnonymity compares the echoed header lines with the
 * lines sent and with this machine's addresses. Every address is first brought to one canonical
 * text, so differently written forms compare equal.
 */
#include "uJudge.h"

#include <arpa/inet.h>
#include <sys/random.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <nlohmann/json.hpp>
#include <set>
#include <utility>

namespace {

// Lowers each byte with std::tolower. The cast to unsigned char keeps bytes above 127 from
// reaching tolower as negative values, which it does not accept.
std::string Lower(std::string_view Text) {
  std::string Result(Text);
  for (char& C : Result)
    C = static_cast<char>(std::tolower(static_cast<unsigned char>(C)));
  return Result;
}

// Headers that a proxy adds on its way, and no browser (lower case); also
// any whose name holds "proxy", "forwarded" or "via".
const std::set<std::string, std::less<>> ProxyHeaders = {
    "via",           "forwarded",         "x-forwarded-for", "x-forwarded-host", "x-forwarded-proto",
    "x-forwarded-port", "x-forwarded-server", "forwarded-for", "x-real-ip",        "client-ip",
    "true-client-ip", "x-client-ip",      "cluster-client-ip", "x-originating-ip", "proxy-connection",
    "x-proxy-id",    "x-bluecoat-via",    "x-cache",         "x-cache-lookup",   "x-squid-error",
    "proxy-authorization",
};

// An address in one canonical text form; empty when Text is none. IPv4
// inside IPv6 (::ffff:a.b.c.d) is the IPv4 address.
std::string CanonicalAddress(std::string_view Text) {
  // inet_pton needs a terminated string, which a string_view need not be; hence the copy.
  const std::string Copy(Text);
  in_addr IPv4{};
  char Out[INET6_ADDRSTRLEN] = {};
  // An IPv4 text is parsed and written back with inet_ntop, so every accepted spelling comes out
  // in the same form as the set it is compared against.
  if (::inet_pton(AF_INET, Copy.c_str(), &IPv4) == 1)
    return ::inet_ntop(AF_INET, &IPv4, Out, sizeof Out) ? Out : "";
  in6_addr IPv6{};
  if (::inet_pton(AF_INET6, Copy.c_str(), &IPv6) != 1)
    return {};
  // A v4-mapped address keeps its IPv4 part in the last four of its sixteen bytes, which is why
  // the write starts at index 12.
  if (IN6_IS_ADDR_V4MAPPED(&IPv6))
    return ::inet_ntop(AF_INET, &IPv6.s6_addr[12], Out, sizeof Out) ? Out : "";
  // Other IPv6 texts come out in inet_ntop's compressed lower-case form, so "2001:DB8:0:0::1" and
  // "2001:db8::1" compare equal.
  return ::inet_ntop(AF_INET6, &IPv6, Out, sizeof Out) ? Out : "";
}

// Whether Value names one of Own: every run of address characters is tried
// whole, and an IPv4 one also without a ":port" after it.
bool NamesAddress(std::string_view Value, const std::set<std::string>& Own) {
  const auto IsAddressChar = [](char C) { return std::isxdigit(static_cast<unsigned char>(C)) || C == '.' || C == ':'; };
  for (size_t At = 0; At < Value.size();) {
    if (!IsAddressChar(Value[At])) {
      ++At;
      continue;
    }
    size_t End = At;
    while (End < Value.size() && IsAddressChar(Value[End]))
      ++End;
    std::string_view Token = Value.substr(At, End - At);
    // Moving At to End before the tests means each run is tried once.
    At = End;
    if (Own.count(CanonicalAddress(Token)) != 0)
      return true;
    const size_t Colon = Token.rfind(':');
    if (Token.find('.') != std::string_view::npos && Colon != std::string_view::npos &&
        Own.count(CanonicalAddress(Token.substr(0, Colon))) != 0)
      return true;
  }
  return false;
}

// Gives the header as "Name: value" for a reason text. A value over 120 bytes is cut to its first
// 120 and "..." is appended.
std::string Shown(const std::pair<std::string, std::string>& Header) {
  constexpr size_t MaxValue = 120;
  std::string Value = Header.second.size() > MaxValue ? Header.second.substr(0, MaxValue) + "..." : Header.second;
  return Header.first + ": " + Value;
}

}  // namespace

std::string JudgeToken(std::string_view Target) {
  if (Target.size() > 7 && Lower(Target.substr(0, 7)) == "http://") {
    const size_t Path = Target.find('/', 7);
    if (Path == std::string_view::npos)
      return {};
    Target.remove_prefix(Path);
  }
  // Both forms must now begin with JudgePath exactly; case matters here.
  if (Target.substr(0, JudgePath.size()) != JudgePath)
    return {};
  Target.remove_prefix(JudgePath.size());
  // The query or fragment goes, so "/judge/ab?x=1" leaves "ab".
  Target = Target.substr(0, Target.find_first_of("?#"));
  if (Target.empty() || Target.size() > 64)
    return {};
  for (const char C : Target)
    if (!std::isalnum(static_cast<unsigned char>(C)) && C != '-' && C != '_')
      return {};
  return std::string(Target);
}

// The loop runs until all 16 bytes are filled. A short count asks only for the rest, and a failed
// call (Count -1) adds nothing and is tried again.
std::string NewJudgeToken() {
  std::array<unsigned char, 16> Bytes{};
  size_t Filled = 0;
  while (Filled < Bytes.size()) {
    const ssize_t Count = ::getrandom(Bytes.data() + Filled, Bytes.size() - Filled, 0);
    if (Count > 0)
      Filled += static_cast<size_t>(Count);
  }
  static constexpr char Digits[] = "0123456789abcdef";
  std::string Token;
  // Each byte gives two hex digits, high nibble first, so 0x3A becomes "3a"; 16 bytes give 32
  // digits.
  for (const unsigned char Byte : Bytes) {
    Token += Digits[Byte >> 4];
    Token += Digits[Byte & 15];
  }
  return Token;
}

// ordered_json keeps insertion order, so the fields go out as written, and "judge":1 is the
// version ParseJudgeEcho demands. Each header is a two-element array rather than an object member,
// so repeated names and their order survive.
std::string FormatJudgeEcho(const TJudgeEcho& Echo) {
  nlohmann::ordered_json Document;
  Document["judge"] = 1;
  Document["token"] = Echo.Token;
  Document["address"] = Echo.Address;
  Document["request"] = Echo.RequestLine;
  nlohmann::ordered_json Headers = nlohmann::ordered_json::array();
  for (const auto& [Name, Value] : Echo.Headers)
    Headers.push_back({Name, Value});
  Document["headers"] = std::move(Headers);
  // Bytes that are no UTF-8 arrive as U+FFFD: the echo stays valid JSON.
  return Document.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

std::optional<TJudgeEcho> ParseJudgeEcho(std::string_view Body) {
  // With exceptions off, malformed text yields a discarded value instead of throwing. That value
  // is no object, so the test below refuses it.
  const nlohmann::json Document = nlohmann::json::parse(Body, nullptr, false);
  if (!Document.is_object())
    return std::nullopt;
  // Returns the string under Key, or null when it is missing or of another type. The check below
  // calls it before every dereference, so those never see null.
  const auto Text = [&Document](const char* Key) -> const std::string* {
    const auto Found = Document.find(Key);
    return Found != Document.end() && Found->is_string() ? Found->get_ptr<const std::string*>() : nullptr;
  };
  const auto Version = Document.find("judge");
  const auto Headers = Document.find("headers");
  // The version must equal the number 1: a "judge" of "1" as a string, or of 2, is refused.
  if (Version == Document.end() || *Version != 1 || !Text("token") || !Text("address") || !Text("request") ||
      Headers == Document.end() || !Headers->is_array())
    return std::nullopt;
  TJudgeEcho Echo;
  Echo.Token = *Text("token");
  Echo.Address = *Text("address");
  Echo.RequestLine = *Text("request");
  // One malformed header line refuses the whole echo rather than dropping that line.
  for (const auto& Line : *Headers) {
    if (!Line.is_array() || Line.size() != 2 || !Line[0].is_string() || !Line[1].is_string())
      return std::nullopt;
    Echo.Headers.emplace_back(Line[0].get<std::string>(), Line[1].get<std::string>());
  }
  return Echo;
}

const char* AnonymityName(TAnonymity Level) {
  // Elite breaks out to the return after the switch, so a value outside the three also reads
  // "elite".
  switch (Level) {
    case TAnonymity::Transparent:
      return "transparent";
    case TAnonymity::Anonymous:
      return "anonymous";
    case TAnonymity::Elite:
      break;
  }
  return "elite";
}

TJudgement JudgeAnonymity(const TJudgeEcho& Echo, const std::vector<std::string>& Own, const THTTPHeaders& Sent,
                          std::string_view Tunnel) {
  // Own entries that inet_pton cannot read are left out, so the empty text never enters the set
  // and can never match a run that is no address.
  std::set<std::string> OwnAddresses;
  for (const std::string& Address : Own)
    if (std::string Canonical = CanonicalAddress(Address); !Canonical.empty())
      OwnAddresses.insert(std::move(Canonical));
  // Sent lines are keyed by lower-case name and exact value. An echoed "HOST" with the same value
  // as a sent "Host" is skipped; a changed value is not.
  std::set<std::pair<std::string, std::string>> SentLines;
  for (const auto& [Name, Value] : Sent)
    SentLines.emplace(Lower(Name), Value);

  // Besides the listed names, any name holding "proxy", "forwarded" or "via" counts, so
  // "x-proxyuser-ip" is caught as well.
  const auto IsProxyHeader = [](const std::string& Name) {
    return ProxyHeaders.count(Name) != 0 || Name.find("proxy") != std::string::npos ||
           Name.find("forwarded") != std::string::npos || Name.find("via") != std::string::npos;
  };
  const std::pair<std::string, std::string>* ProxyHeader = nullptr;
  for (const auto& Header : Echo.Headers) {
    const std::string Name = Lower(Header.first);
    // Our own Host line names the judge, which may be this machine.
    if (SentLines.count({Name, Header.second}) != 0)
      continue;
    if (NamesAddress(Header.second, OwnAddresses))
      return {TAnonymity::Transparent, Shown(Header)};
    if (ProxyHeader == nullptr && IsProxyHeader(Name))
      ProxyHeader = &Header;
  }
  if (ProxyHeader != nullptr)
    return {TAnonymity::Anonymous, Shown(*ProxyHeader)};
  // Elite either way; a non-empty Tunnel only changes the reason, for example "CONNECT: the proxy
  // cannot change the request".
  if (!Tunnel.empty())
    return {TAnonymity::Elite, std::string(Tunnel) + ": the proxy cannot change the request"};
  return {TAnonymity::Elite, "no proxy header"};
}
