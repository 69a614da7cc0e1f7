/*
 * Turns a proxy definition into host, port and credentials, and in its scheme form also a proxy
 * type. ParseProxyURLDefinition hands text without "://" to ParseProxyDefinition, which splits
 * plain colon-separated fields. Otherwise it reads the scheme, then user information up to the
 * last '@', then a bracketed or plain host and a port. A malformed text is reported only by a
 * thrown exception.
 */
#include "uProxyDefinition.h"

#include "uSysUtils.h"

void ParseProxyDefinition(const std::string& Definition, std::string& Host, int32_t& Port,
                          std::string& UserName, std::string& Password) {
  Host.clear();
  UserName.clear();
  Password.clear();
  const auto Fields = SplitFields(Definition, ':');
  // Three fields (a user without a password) are rejected as well.
  if (Fields.size() != 2 && Fields.size() != 4)
    throw Exception(Format("Wrong proxy definition '%s'", Definition.c_str()));
  Host = Fields[0];
  // Port is set before the range check, so a rejected port still leaves Host and Port filled.
  Port = StrToInt(Fields[1]);
  // The sockets take 16 bits: 70000 would quietly become 4464.
  if (Port < 1 || Port > 65535)
    throw Exception(Format("Wrong proxy definition '%s'", Definition.c_str()));
  if (Fields.size() == 4) {
    UserName = Fields[2];
    Password = Fields[3];
  }
}

namespace {

// %XX decoded; false for a '%' without two hex digits after it.
bool PercentDecode(std::string_view Text, std::string& Out) {
  Out.clear();
  for (size_t I = 0; I < Text.size(); ++I) {
    if (Text[I] != '%') {
      Out += Text[I];
      continue;
    }
    // Two characters must follow '%': in "a%4" (size 3, I=1) 1+2 >= 3 fails.
    if (I + 2 >= Text.size())
      return false;
    const int High = HexDigitValue(Text[I + 1]), Low = HexDigitValue(Text[I + 2]);
    if (High < 0 || Low < 0)
      return false;
    // "%3A" gives 3*16+10 = 58, a ':'.
    Out += static_cast<char>(High * 16 + Low);
    I += 2;
  }
  return true;
}

}  // namespace

void ParseProxyURLDefinition(const std::string& Definition, TProxyType& Type, std::string& Host,
                             int32_t& Port, std::string& UserName, std::string& Password) {
  Type = ptUnknown;
  const size_t SchemeEnd = Definition.find("://");
  if (SchemeEnd == std::string::npos) {
    ParseProxyDefinition(Definition, Host, Port, UserName, Password);
    return;
  }
  Host.clear();
  UserName.clear();
  Password.clear();
  Port = 0;
  const auto Wrong = [&Definition] {
    return Exception(Format("Wrong proxy definition '%s'", Definition.c_str()));
  };
  const std::string_view Scheme = std::string_view(Definition).substr(0, SchemeEnd);
  // Any other scheme, https included, throws.
  if (SameText(Scheme, "http"))
    Type = ptHTTP;
  else if (SameText(Scheme, "socks4"))
    Type = ptSOCKS4;
  else if (SameText(Scheme, "socks5"))
    Type = ptSOCKS5;
  else
    throw Wrong();
  std::string_view Rest = std::string_view(Definition).substr(SchemeEnd + 3);
  // Only one trailing '/' goes; a longer path ("h:80/x") fails the port's digit check.
  if (!Rest.empty() && Rest.back() == '/')
    Rest.remove_suffix(1);
  const size_t At = Rest.rfind('@');
  if (At != std::string_view::npos) {
    const std::string_view UserInfo = Rest.substr(0, At);
    const size_t Colon = UserInfo.find(':');
    if (!PercentDecode(UserInfo.substr(0, Colon), UserName) ||
        (Colon != std::string_view::npos && !PercentDecode(UserInfo.substr(Colon + 1), Password)) ||
        UserName.empty())
      throw Wrong();
    Rest.remove_prefix(At + 1);
  }
  std::string_view PortText;
  if (!Rest.empty() && Rest.front() == '[') {
    const size_t Close = Rest.find(']');
    // "[::1]:8080" gives Close 4, host "::1" and port text "8080"; brackets without ":port" throw.
    if (Close == std::string_view::npos || Close + 1 >= Rest.size() || Rest[Close + 1] != ':')
      throw Wrong();
    Host = Rest.substr(1, Close - 1);
    PortText = Rest.substr(Close + 2);
  } else {
    const size_t Colon = Rest.find(':');
    // Exactly one ':' is allowed, so an IPv6 host without brackets throws.
    if (Colon == std::string_view::npos || Rest.find(':', Colon + 1) != std::string_view::npos)
      throw Wrong();
    Host = Rest.substr(0, Colon);
    PortText = Rest.substr(Colon + 1);
  }
  // At most five digits keeps stoi within int; the range check then rejects values such as 99999.
  if (Host.empty() || Host.find_first_of("/?#@[] ") != std::string::npos || !IsDigits(PortText) ||
      PortText.size() > 5)
    throw Wrong();
  Port = std::stoi(std::string(PortText));
  if (Port < 1 || Port > 65535)
    throw Wrong();
}
