#include "uInternet.h"

#include <algorithm>
#include <cstring>
#include <sstream>

#include "uFileUtils.h"
#include "uOSUtils.h"
#include "uUrlDownload.h"

namespace {

// Compares through tolower on unsigned char, so it is case-blind for ASCII letters only. Texts of
// different lengths are unequal at once.
bool SameText(std::string_view A, std::string_view B) {
  return A.size() == B.size() && std::equal(A.begin(), A.end(), B.begin(), [](char X, char Y) {
           return std::tolower(static_cast<unsigned char>(X)) == std::tolower(static_cast<unsigned char>(Y));
         });
}

// Empty text is false, and signs or spaces fail, so callers can pass the text to stoi once lengths
// are bounded.
bool IsDigits(std::string_view Text) {
  return !Text.empty() && std::all_of(Text.begin(), Text.end(), [](char C) { return C >= '0' && C <= '9'; });
}

// Always yields at least one field: "" gives one empty field, and "a::b" split at ':' gives "a",
// "" and "b". The views point into Text's storage, which must outlive them.
std::vector<std::string_view> SplitFields(std::string_view Text, char Separator) {
  std::vector<std::string_view> Fields;
  for (;;) {
    const size_t At = Text.find(Separator);
    Fields.push_back(Text.substr(0, At));
    if (At == std::string_view::npos)
      return Fields;
    Text.remove_prefix(At + 1);
  }
}

// A decimal length no larger than Limit; raises for anything else.
size_t ParseLength(std::string_view Text, size_t Limit) {
  const std::string Value = Trim(Text);
  if (!IsDigits(Value))
    throw EHTTPProtocolError(Format("Invalid Content-Length '%s'", Value.c_str()));
  size_t Length = 0;
  for (const char C : Value) {
    // With Length at most Limit before each step, the next value stays far below size_t's range
    // for the default limits.
    Length = Length * 10 + static_cast<size_t>(C - '0');
    if (Length > Limit)
      throw EHTTPProtocolError("Message body too large");
  }
  return Length;
}

// The body length the headers declare, or npos without Content-Length.
// Repeated headers must agree.
size_t DeclaredLength(const THTTPHeaders& Headers, size_t Limit) {
  size_t Length = std::string::npos;
  for (const auto& [Name, Value] : Headers) {
    if (!SameText(Name, "Content-Length"))
      continue;
    // Every Content-Length header is parsed, so a malformed repeat fails even when the first one
    // was valid.
    const size_t This = ParseLength(Value, Limit);
    if (Length != std::string::npos && Length != This)
      throw EHTTPProtocolError("Conflicting Content-Length headers");
    Length = This;
  }
  return Length;
}

// Whether the last transfer coding named is "chunked"; false without the header.
bool IsChunked(const THTTPHeaders& Headers, bool& HasTransferEncoding) {
  HasTransferEncoding = false;
  std::string Last;
  for (const auto& [Name, Value] : Headers) {
    if (!SameText(Name, "Transfer-Encoding"))
      continue;
    HasTransferEncoding = true;
    const auto Codings = SplitFields(Value, ',');
    // Trimmed, so "gzip , chunked " still ends in "chunked".
    Last = Trim(Codings.back());
  }
  return SameText(Last, "chunked");
}

void ReadChunkedBody(THTTPReader& Reader, std::string* Out) {
  size_t Total = 0;
  for (;;) {
    const std::string Line = Reader.ReadLine();
    const std::string SizeText = Trim(std::string_view(Line).substr(0, Line.find(';')));
    if (SizeText.empty() || SizeText.size() > 15 ||
        !std::all_of(SizeText.begin(), SizeText.end(),
                     [](char C) { return std::isxdigit(static_cast<unsigned char>(C)) != 0; }))
      throw EHTTPProtocolError("Invalid chunk size");
    // Cannot throw: SizeText holds 1 to 15 hex digits, below 2^60.
    const size_t Size = std::stoull(SizeText, nullptr, 16);
    if (Size == 0)
      break;
    if (Size > Reader.Limits().MaxBodySize - Total)
      throw EHTTPProtocolError("Message body too large");
    Total += Size;
    Reader.ReadBytes(Size, Out);
    // Each chunk must be followed by an empty line, so bytes past the declared size throw.
    if (!Reader.ReadLine().empty())
      throw EHTTPProtocolError("Invalid chunk end");
  }
  // Trailer fields are read to reach the message end and then dropped.
  Reader.ReadHeaders();  // the trailer
}

// The body of a message with these headers; without a length and without
// chunks it runs to the close when ToClose, and is empty otherwise.
void ReadBody(THTTPReader& Reader, const THTTPHeaders& Headers, bool ToClose, std::string* Out) {
  bool HasTransferEncoding;
  if (IsChunked(Headers, HasTransferEncoding)) {
    ReadChunkedBody(Reader, Out);
    return;
  }
  if (!HasTransferEncoding) {
    const size_t Length = DeclaredLength(Headers, Reader.Limits().MaxBodySize);
    if (Length != std::string::npos) {
      Reader.ReadBytes(Length, Out);
      return;
    }
  }
  if (!ToClose)
    return;
  std::string Ignored;
  // Out is null for requests, so the bytes go to a local string that is thrown away.
  Reader.ReadToClose(Out ? *Out : Ignored);
}

// http://host[:port][/path]: the parts of a page address the client can GET.
struct TPageAddress {
  std::string Host;
  uint16_t Port = 80;
  std::string Path;
};

TPageAddress ParsePageAddress(const std::string& URL) {
  constexpr std::string_view Scheme = "http://";
  if (URL.size() < Scheme.size() || !SameText(std::string_view(URL).substr(0, Scheme.size()), Scheme))
    throw EHTTPProtocolError(Format("Unsupported URL '%s'", URL.c_str()));
  std::string_view Rest = std::string_view(URL).substr(Scheme.size());
  const size_t PathStart = Rest.find_first_of("/?#");
  std::string_view Authority = Rest.substr(0, PathStart);
  TPageAddress Address;
  Address.Path = PathStart == std::string_view::npos ? "/" : std::string(Rest.substr(PathStart));
  if (!Address.Path.empty() && Address.Path.front() != '/')
    Address.Path.insert(0, "/");
  if (const size_t Fragment = Address.Path.find('#'); Fragment != std::string::npos)
    Address.Path.erase(Fragment);
  // Checked only within the authority, so an '@' in the path is allowed.
  if (Authority.find('@') != std::string_view::npos)
    throw EHTTPProtocolError(Format("Unsupported URL '%s'", URL.c_str()));

  std::string_view PortText;
  if (!Authority.empty() && Authority.front() == '[') {
    const size_t Close = Authority.find(']');
    if (Close == std::string_view::npos)
      throw EHTTPProtocolError(Format("Invalid URL '%s'", URL.c_str()));
    // Close - 1 is the literal's length, so "[::1]" gives "::1" and "[]" leaves an empty host.
    Address.Host = Authority.substr(1, Close - 1);
    const std::string_view After = Authority.substr(Close + 1);
    if (!After.empty() && After.front() != ':')
      throw EHTTPProtocolError(Format("Invalid URL '%s'", URL.c_str()));
    if (!After.empty())
      PortText = After.substr(1);
  } else {
    const size_t Colon = Authority.find(':');
    Address.Host = Authority.substr(0, Colon);
    if (Colon != std::string_view::npos)
      PortText = Authority.substr(Colon + 1);
  }
  if (Address.Host.empty())
    throw EHTTPProtocolError(Format("URL '%s' has no host", URL.c_str()));
  if (!PortText.empty()) {
    if (!IsDigits(PortText) || PortText.size() > 5 || std::stoi(std::string(PortText)) < 1 ||
        std::stoi(std::string(PortText)) > 65535)
      throw EHTTPProtocolError(Format("Invalid port in URL '%s'", URL.c_str()));
    Address.Port = static_cast<uint16_t>(std::stoi(std::string(PortText)));
  }
  return Address;
}

// A host as it stands in a request: IPv6 literals in brackets.
std::string HostText(const std::string& Host) {
  return Host.find(':') == std::string::npos ? Host : "[" + Host + "]";
}

std::string ExecutableName() {
  const std::string Path = GetExecutablePath();
  // With no slash, npos + 1 wraps to 0 and the whole path is the name.
  return Path.substr(Path.find_last_of('/') + 1);
}

// Reads "/proc/net/route": the interface of the first default route
// (destination and mask 0) that is up and leads through one of Usable; the
// empty text when there is none.
std::string DefaultIPv4RouteInterface(const std::string& Table, const std::vector<std::string>& Usable) {
  std::istringstream Lines(Table);
  std::string Line;
  std::getline(Lines, Line);  // column titles
  while (std::getline(Lines, Line)) {
    std::istringstream Fields(Line);
    std::string Interface, Destination, Gateway, Flags, RefCount, Use, Metric, Mask;
    // Lines with fewer than eight fields are skipped, as is the title line read above.
    if (!(Fields >> Interface >> Destination >> Gateway >> Flags >> RefCount >> Use >> Metric >> Mask))
      continue;
    // The flags are hexadecimal text, so "0003" has bit 0x0001 set.
    const unsigned long FlagBits = std::strtoul(Flags.c_str(), nullptr, 16);
    // Destination and mask are compared as text, so only the all-zero default route qualifies.
    if (Destination == "00000000" && Mask == "00000000" && (FlagBits & 0x0001) != 0 &&
        std::find(Usable.begin(), Usable.end(), Interface) != Usable.end())
      return Interface;
  }
  return {};
}

bool HasDefaultIPv4Route(const std::string& Table, const std::vector<std::string>& Usable) {
  return !DefaultIPv4RouteInterface(Table, Usable).empty();
}

// A text test on the "127." prefix; no other address form counts as loopback.
bool IsLoopbackIPv4(const std::string& Address) { return Address.rfind("127.", 0) == 0; }

// Reads "/proc/net/ipv6_route": ::/0 that is up and not a reject route.
bool HasDefaultIPv6Route(const std::string& Table, const std::vector<std::string>& Usable) {
  std::istringstream Lines(Table);
  std::string Line;
  while (std::getline(Lines, Line)) {
    std::istringstream Fields(Line);
    std::string Destination, PrefixLength, Source, SourceLength, NextHop, Metric, RefCount, Use, Flags,
        Interface;
    if (!(Fields >> Destination >> PrefixLength >> Source >> SourceLength >> NextHop >> Metric >> RefCount >>
          Use >> Flags >> Interface))
      continue;
    const unsigned long FlagBits = std::strtoul(Flags.c_str(), nullptr, 16);
    // The destination is 32 hex zeros and the prefix length is hex "00". Bit 0x0200 must be clear.
    if (Destination == std::string(32, '0') && PrefixLength == "00" && (FlagBits & 0x0001) != 0 &&
        (FlagBits & 0x0200) == 0 && std::find(Usable.begin(), Usable.end(), Interface) != Usable.end())
      return true;
  }
  return false;
}

}  // namespace

void ParseProxyDefinition(const std::string& Definition, std::string& Host, int32_t& Port,
                          std::string& UserName, std::string& Password) {
  Host.clear();
  UserName.clear();
  Password.clear();
  // "h:8080" gives only host and port, and "h:8080:u:p" adds user and password. Three fields, or a
  // password with ':' giving five, are refused.
  const auto Fields = SplitFields(Definition, ':');
  if (Fields.size() != 2 && Fields.size() != 4)
    throw Exception(Format("Wrong proxy definition '%s'", Definition.c_str()));
  Host = Fields[0];
  // StrToInt raises on text that is no number, so "h:x" fails before the range test.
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
    // "%4" at the end, or "%" alone, has fewer than two characters after it and fails. "%41" at I
    // 0 with size 3 passes.
    if (I + 2 >= Text.size())
      return false;
    const int High = HexDigitValue(Text[I + 1]), Low = HexDigitValue(Text[I + 2]);
    if (High < 0 || Low < 0)
      return false;
    // "p%40x" decodes to "p@x". Decoded bytes are not checked further.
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
  // Without "://" the plain colon form is parsed and Type stays ptUnknown.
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
  if (SameText(Scheme, "http"))
    Type = ptHTTP;
  else if (SameText(Scheme, "socks4"))
    Type = ptSOCKS4;
  else if (SameText(Scheme, "socks5"))
    Type = ptSOCKS5;
  else
    throw Wrong();
  std::string_view Rest = std::string_view(Definition).substr(SchemeEnd + 3);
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
    // A bracketed host must be followed directly by ":port".
    if (Close == std::string_view::npos || Close + 1 >= Rest.size() || Rest[Close + 1] != ':')
      throw Wrong();
    Host = Rest.substr(1, Close - 1);
    PortText = Rest.substr(Close + 2);
  } else {
    const size_t Colon = Rest.find(':');
    // An unbracketed host with a second colon is refused, so IPv6 literals need brackets. A port
    // is always required.
    if (Colon == std::string_view::npos || Rest.find(':', Colon + 1) != std::string_view::npos)
      throw Wrong();
    Host = Rest.substr(0, Colon);
    PortText = Rest.substr(Colon + 1);
  }
  // Text limited to five digits keeps stoi in range, and the range test below then rejects 0 and
  // 70000.
  if (Host.empty() || Host.find_first_of("/?#@[] ") != std::string::npos || !IsDigits(PortText) ||
      PortText.size() > 5)
    throw Wrong();
  Port = std::stoi(std::string(PortText));
  if (Port < 1 || Port > 65535)
    throw Wrong();
}

bool IsLocalPortInUse(int32_t Port) {
  try {
    TSocket Connection = TSocket::Connect("127.0.0.1", static_cast<uint16_t>(Port), 0);
    Connection.Shutdown();
    return true;
  } catch (const ESocketError&) {
    return false;
  }
}

int32_t FindFreeLocalPort(int32_t StartPort) {
  // Tries each port in turn, so the first free port at or above StartPort wins, and 0 or below
  // starts at 1.
  for (int32_t Port = std::max(StartPort, 1); Port <= 65535; ++Port)
    if (!IsLocalPortInUse(Port))
      return Port;
  throw Exception(Format("No free local port from %d to 65535", StartPort));
}

std::string GetLocalIPAddress() {
  // Resolving the host name comes first. Only when it gives nothing, or a loopback address, are
  // interfaces and routes read.
  const std::string HostAddress = ResolveFirstIPv4(GetHostName());
  if (!HostAddress.empty() && !IsLoopbackIPv4(HostAddress))
    return HostAddress;
  return ChooseLocalIPAddress(HostAddress, GetNetworkInterfaces(), ReadIPv4RouteTable());
}

// Preference order: a non-loopback host address, then the first non-loopback IPv4 address of the
// default-route interface, then that of the first up, non-loopback interface. The empty text when
// none qualifies.
std::string ChooseLocalIPAddress(const std::string& HostAddress,
                                 const std::vector<TNetworkInterface>& Interfaces,
                                 const std::string& IPv4Routes) {
  // Where the host name resolves to a loopback address, as it does on most
  // Linux systems, no remote proxy could reach the check server there.
  if (!HostAddress.empty() && !IsLoopbackIPv4(HostAddress))
    return HostAddress;
  const auto FirstAddress = [](const TNetworkInterface& Interface) -> std::string {
    for (const std::string& Address : Interface.IPv4Addresses)
      if (!IsLoopbackIPv4(Address))
        return Address;
    return {};
  };
  std::vector<std::string> Usable;
  // Only interfaces with a non-loopback IPv4 address may carry the route, so a default route
  // through another interface is passed over.
  for (const TNetworkInterface& Interface : Interfaces)
    if (Interface.Up && !Interface.Loopback && !FirstAddress(Interface).empty())
      Usable.push_back(Interface.Name);
  const std::string RouteInterface = DefaultIPv4RouteInterface(IPv4Routes, Usable);
  for (const TNetworkInterface& Interface : Interfaces)
    if (Interface.Name == RouteInterface)
      return FirstAddress(Interface);
  for (const TNetworkInterface& Interface : Interfaces)
    if (Interface.Up && !Interface.Loopback && !FirstAddress(Interface).empty())
      return FirstAddress(Interface);
  return {};
}

bool HasInternetConnection(const std::vector<TNetworkInterface>& Interfaces, const std::string& IPv4Routes,
                           const std::string& IPv6Routes) {
  // Any address counts here, unlike ChooseLocalIPAddress, so an interface with only IPv6 qualifies
  // for the IPv6 route.
  std::vector<std::string> Usable;
  for (const TNetworkInterface& Interface : Interfaces)
    if (Interface.Up && !Interface.Loopback && Interface.HasAddress)
      Usable.push_back(Interface.Name);
  return !Usable.empty() &&
         (HasDefaultIPv4Route(IPv4Routes, Usable) || HasDefaultIPv6Route(IPv6Routes, Usable));
}

bool IsConnectedToInternet() {
  return HasInternetConnection(GetNetworkInterfaces(), ReadIPv4RouteTable(), ReadIPv6RouteTable());
}

bool DownloadURLToFile(const std::string& URL, const std::string& FileName) {
  // The user agent is the executable's file name, worked out once on first use.
  static const std::string UserAgent = ExecutableName();
  // The body is bounded by the download limit, so it is kept whole and
  // written at once.
  std::string Body;
  DownloadUrl(URL, UserAgent, [&Body](std::string_view Piece) {
    Body.append(Piece);
    return true;
  });
  // Written only after the whole body has arrived, so an exception from DownloadUrl leaves no
  // file.
  SaveStringToFile(FileName, Body);
  // True on every path that reaches here; failures leave through exceptions.
  return true;
}

std::string DownloadURLText(const std::string& URL) {
  const std::string FileName = MakeTempFileName();
  DownloadURLToFile(URL, FileName);
  struct TRemover {
    const std::string& Name;
    // The destructor removes the temporary file as the function returns, after the text has been
    // loaded, or when loading throws. It holds a reference to FileName, which is declared earlier
    // and so outlives it.
    ~TRemover() { RemoveFile(Name); }
  } Remover{FileName};
  return LoadStringFromFile(FileName);
}

TPageDownload DownloadPage(const std::string& URL, const std::function<bool()>& IsCancelled) {
  static const std::string UserAgent = ExecutableName();
  TPageDownload Page;
  // Errors end up in Page.Error instead of being thrown; std::exception from any step is caught
  // below.
  try {
    std::string Body;
    if (!DownloadUrl(
            URL, UserAgent,
            [&Body](std::string_view Piece) {
              Body.append(Piece);
              return true;
            },
            {}, &Page.Error, IsCancelled)) {
      // A failure that reported no text still gets a message, so an empty Error means success.
      if (Page.Error.empty())
        Page.Error = "the download failed";
      return Page;
    }
    // The same way through a temporary file as DownloadURLText.
    const std::string FileName = MakeTempFileName();
    struct TRemover {
      const std::string& Name;
      ~TRemover() { RemoveFile(Name); }
    } Remover{FileName};
    SaveStringToFile(FileName, Body);
    Page.Text = LoadStringFromFile(FileName);
  } catch (const std::exception& Error) {
    // Text is cleared so a failed page never carries partial text.
    Page.Text.clear();
    Page.Error = Error.what();
  }
  return Page;
}

std::string EncodeBase64(std::string_view Data) {
  static const char Alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string Text;
  Text.reserve((Data.size() + 2) / 3 * 4);
  for (size_t I = 0; I < Data.size(); I += 3) {
    const size_t Count = std::min<size_t>(3, Data.size() - I);
    uint32_t Group = 0;
    for (size_t J = 0; J < 3; ++J)
      Group = Group << 8 | (J < Count ? static_cast<unsigned char>(Data[I + J]) : 0u);
    // With two bytes left, Count is 2: J 0 to 2 take 6-bit slices of the 24-bit group, and J 3
    // writes '='.
    for (size_t J = 0; J < 4; ++J)
      Text += J <= Count ? Alphabet[(Group >> (18 - 6 * J)) & 63] : '=';
  }
  return Text;
}

// The first match wins, whatever its case, so later headers of the same name are not seen.
const std::string* FindHeader(const THTTPHeaders& Headers, std::string_view Name) {
  for (const auto& [HeaderName, Value] : Headers)
    if (SameText(HeaderName, Name))
      return &Value;
  return nullptr;
}

THTTPReader::THTTPReader(THTTPByteSource& Source, const THTTPLimits& Limits)
    : FSource(Source), FLimits(Limits) {}

bool THTTPReader::Fill() {
  FBuffer.resize(16384);
  const size_t Read = FSource.Read(FBuffer.data(), FBuffer.size());
  // The min guards against a source reporting more than it was given room for.
  FBuffer.resize(std::min(Read, FBuffer.size()));
  FPosition = 0;
  return !FBuffer.empty();
}

std::string THTTPReader::ReadLine() {
  std::string Line;
  for (;;) {
    const size_t End = FBuffer.find('\n', FPosition);
    const size_t Count = (End == std::string::npos ? FBuffer.size() : End) - FPosition;
    if (Line.size() + Count > FLimits.MaxLineLength)
      throw EHTTPProtocolError("Line too long");
    Line.append(FBuffer, FPosition, Count);
    if (End != std::string::npos) {
      FPosition = End + 1;
      break;
    }
    // Reached only after the buffer was used up, so Fill drops nothing unread.
    if (!Fill())
      throw EHTTPConnectionClosed();
  }
  if (!Line.empty() && Line.back() == '\r')
    Line.pop_back();
  return Line;
}

THTTPHeaders THTTPReader::ReadHeaders() {
  THTTPHeaders Headers;
  for (size_t Count = 0;; ++Count) {
    if (Count > FLimits.MaxHeaderLines)
      throw EHTTPProtocolError("Too many header lines");
    const std::string Line = ReadLine();
    if (Line.empty())
      return Headers;
    const size_t Colon = Line.find(':');
    if (Colon == std::string::npos)
      continue;
    Headers.emplace_back(Trim(std::string_view(Line).substr(0, Colon)),
                         Trim(std::string_view(Line).substr(Colon + 1)));
  }
}

void THTTPReader::ReadBytes(size_t Count, std::string* Out) {
  while (Count > 0) {
    if (FPosition == FBuffer.size() && !Fill())
      throw EHTTPConnectionClosed();
    // Takes what the buffer holds, up to Count, and refills only when it is used up.
    const size_t Take = std::min(Count, FBuffer.size() - FPosition);
    if (Out)
      Out->append(FBuffer, FPosition, Take);
    FPosition += Take;
    Count -= Take;
  }
}

void THTTPReader::ReadToClose(std::string& Out) {
  size_t Total = 0;
  for (;;) {
    const size_t Take = FBuffer.size() - FPosition;
    // Total never exceeds MaxBodySize, so the subtraction never wraps.
    if (Take > FLimits.MaxBodySize - Total)
      throw EHTTPProtocolError("Message body too large");
    Out.append(FBuffer, FPosition, Take);
    Total += Take;
    FPosition = FBuffer.size();
    if (!Fill())
      return;
  }
}

THTTPReply ReadHTTPReply(THTTPReader& Reader) {
  THTTPReply Reply;
  // 100 Continue and its kind come before the real reply; a few at most.
  for (int Interim = 0;; ++Interim) {
    Reply.StatusLine = Reader.ReadLine();
    const auto Fields = SplitFields(Reply.StatusLine, ' ');
    // "HTTP/1.1 200" with no reason text is accepted, while "HTTP/1.1 2000 x" fails on length.
    if (Fields.size() < 2 || Fields[0].substr(0, 5) != "HTTP/" || Fields[1].size() != 3 ||
        !IsDigits(Fields[1]))
      throw EHTTPInvalidStatusLine(Format("Invalid status line '%s'", Reply.StatusLine.c_str()));
    Reply.StatusCode = std::stoi(std::string(Fields[1]));
    Reply.Headers = Reader.ReadHeaders();
    if (Reply.StatusCode >= 200 || Reply.StatusCode == 101)
      break;
    if (Interim >= 8)
      throw EHTTPProtocolError("Too many interim replies");
  }
  if (Reply.StatusCode == 101 || Reply.StatusCode == 204 || Reply.StatusCode == 304)
    return Reply;
  ReadBody(Reader, Reply.Headers, true, &Reply.Body);
  return Reply;
}

std::string ReadTunnelReply(THTTPReader& Reader) {
  std::string StatusLine = Reader.ReadLine();
  if (StatusLine.empty())
    return StatusLine;
  const THTTPHeaders Headers = Reader.ReadHeaders();
  if (const std::string* Length = FindHeader(Headers, "Content-Length")) {
    int Declared = 0;
    try {
      Declared = StrToInt(Trim(*Length));
    } catch (const EConvertError&) {
      Declared = 0;
    }
    // A Content-Length that is not a number counts as 0, so nothing is skipped and the next bytes
    // are taken as tunnel data.
    if (Declared > 0) {
      if (static_cast<size_t>(Declared) > Reader.Limits().MaxBodySize)
        throw EHTTPProtocolError("Message body too large");
      Reader.ReadBytes(static_cast<size_t>(Declared), nullptr);
    }
  }
  const auto Fields = SplitFields(StatusLine, ' ');
  int Code = 200;
  if (Fields.size() > 1) {
    try {
      Code = StrToInt(Fields[1]);
    } catch (const EConvertError&) {
      Code = 200;
    }
  }
  // Only exactly 200 opens the tunnel, so other 2xx codes also throw EHTTPTunnelRefused.
  if (Code != 200)
    throw EHTTPTunnelRefused(StatusLine, Code);
  return StatusLine;
}

THTTPRequest ReadHTTPRequest(THTTPReader& Reader) {
  std::string Line = Reader.ReadLine();
  // Empty lines before a request are tolerated, a few of them.
  for (int Blank = 0; Line.empty() && Blank < 8; ++Blank)
    Line = Reader.ReadLine();
  const auto Fields = SplitFields(Line, ' ');
  if (Fields.size() != 3 || Fields[0].empty() || Fields[1].empty() || Fields[2].substr(0, 5) != "HTTP/")
    throw EHTTPProtocolError(Format("Invalid request line '%s'", Line.c_str()));
  THTTPRequest Request;
  Request.Command = Fields[0];
  Request.Document = Fields[1];
  Request.Version = Fields[2];
  Request.Headers = Reader.ReadHeaders();
  ReadBody(Reader, Request.Headers, false, nullptr);
  return Request;
}

// Records the proxy; the connection is made by each later Get.
void THTTPClient::SetTunnel(const std::string& Host, uint16_t Port) {
  FTunnelled = true;
  FTunnelHost = Host;
  FTunnelPort = Port;
}

// The max with 0 keeps a negative setting from producing an end in the past. FLimited alone
// decides whether an end applies.
TTotalLimit::TTotalLimit(int Milliseconds)
    : FLimited(Milliseconds > 0),
      FEnd(std::chrono::steady_clock::now() + std::chrono::milliseconds(std::max(Milliseconds, 0))) {}

int TTotalLimit::Bound(int StepMs) const {
  if (!FLimited)
    return StepMs;
  // Rounded up, so 0.4 ms left counts as 1 and Bound returns 1. Only a passed end gives 0 or below
  // and throws.
  const auto Left =
      std::chrono::ceil<std::chrono::milliseconds>(FEnd - std::chrono::steady_clock::now()).count();
  if (Left <= 0)
    throw ESocketError(ETIMEDOUT, "Timed out");
  return StepMs > 0 && StepMs < Left ? StepMs : static_cast<int>(Left);
}

// Makes a fresh connection on every call. It offers only CONNECT tunnels, no SOCKS, forwarding or
// cancel check. Errors from ReadTunnelReply pass through unchanged.
std::string THTTPClient::Get(const std::string& URL) {
  FTunnelOpened = false;
  const TPageAddress Page = ParsePageAddress(URL);
  const TTotalLimit Limit(FTotalTimeout);
  TSocket Connection = FTunnelled ? TSocket::Connect(FTunnelHost, FTunnelPort, Limit.Bound(FConnectTimeout))
                                  : TSocket::Connect(Page.Host, Page.Port, Limit.Bound(FConnectTimeout));
  TSocketByteSource Source(Connection, FReadTimeout, &Limit);
  THTTPReader Reader(Source);
  const std::string HostAndPort = HostText(Page.Host) + ":" + std::to_string(Page.Port);
  if (FTunnelled) {
    std::string Connect = "CONNECT " + HostAndPort + " HTTP/1.0\r\n";
    if (!FTunnelUserName.empty())
      Connect +=
          "Proxy-Authorization: Basic " + EncodeBase64(FTunnelUserName + ":" + FTunnelPassword) + "\r\n";
    // The credentials go out in clear base 64 with the CONNECT request only, never with the GET
    // that follows.
    Connection.SendAll(Connect + "\r\n", Limit.Bound(FReadTimeout));
    const std::string StatusLine = ReadTunnelReply(Reader);
    // A line of another protocol lets the request through, but says nothing
    // of an HTTP proxy.
    FTunnelOpened = StatusLine.empty() || StatusLine.compare(0, 5, "HTTP/") == 0;
  }
  std::string Request = "GET " + Page.Path + " HTTP/1.1\r\n";
  Request += "Host: " + (Page.Port == 80 ? HostText(Page.Host) : HostAndPort) + "\r\n";
  Request += "Accept: " + FAccept + "\r\n";
  Request += "Accept-Encoding: " + FAcceptEncoding + "\r\n";
  Request += "User-Agent: " + FUserAgent + "\r\n\r\n";
  Connection.SendAll(Request, Limit.Bound(FReadTimeout));
  THTTPReply Reply = ReadHTTPReply(Reader);
  // 1xx never gets here, because ReadHTTPReply passes over interim replies except 101, which fails
  // here as non-2xx.
  if (Reply.StatusCode < 200 || Reply.StatusCode > 299)
    throw EHTTPStatusError(Reply.StatusLine, Reply.StatusCode);
  return std::move(Reply.Body);
}

std::unique_ptr<THTTPClient> CreateHTTPClient() {
  // The timeouts keep their default of 0, so there is no limit until the caller sets one.
  auto Client = std::make_unique<THTTPClient>();
  Client->SetAccept("text/html, */*");
  Client->SetAcceptEncoding("identity");
  Client->SetUserAgent("Mozilla/3.0 (compatible; Indy Library)");
  return Client;
}
