#include "uHTTPClient.h"

#include <algorithm>
#include <cerrno>

#include "uSocksHandshake.h"

namespace {

// http://host[:port][/path]: the parts of a page address the client can GET.
struct TPageAddress {
  std::string Host;
  uint16_t Port = 80;
  std::string Path;
};

TPageAddress ParsePageAddress(const std::string& URL) {
  constexpr std::string_view Scheme = "http://";
  if (!StartsText(Scheme, URL))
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
  if (Authority.find('@') != std::string_view::npos)
    throw EHTTPProtocolError(Format("Unsupported URL '%s'", URL.c_str()));

  std::string_view PortText;
  if (!Authority.empty() && Authority.front() == '[') {
    const size_t Close = Authority.find(']');
    if (Close == std::string_view::npos)
      throw EHTTPProtocolError(Format("Invalid URL '%s'", URL.c_str()));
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
    // The tests stop at the first failure, so stoi only ever sees one to five ASCII digits and
    // cannot throw or overflow. "99999" passes the length test and is caught by the range test.
    if (!IsDigits(PortText) || PortText.size() > 5 || std::stoi(std::string(PortText)) < 1 ||
        std::stoi(std::string(PortText)) > 65535)
      throw EHTTPProtocolError(Format("Invalid port in URL '%s'", URL.c_str()));
    Address.Port = static_cast<uint16_t>(std::stoi(std::string(PortText)));
  }
  return Address;
}

// A host as it stands in a request: IPv6 literals in brackets.
std::string HostText(const std::string& Host) {
  // "::1" becomes "[::1]". Any colon marks an IPv6 literal, because the port was already split
  // off.
  return Host.find(':') == std::string::npos ? Host : "[" + Host + "]";
}

}  // namespace

// Only records the proxy; the next Get connects to it. SocksVersion 0 means CONNECT or forwarding,
// and any other value means a SOCKS handshake.
void THTTPClient::SetTunnel(const std::string& Host, uint16_t Port, int SocksVersion) {
  FTunnelled = true;
  FTunnelHost = Host;
  FTunnelPort = Port;
  FSocksVersion = SocksVersion;
}

// With a check set, it waits for readability in slices of at most 100 ms and asks the check
// between them. With TimeoutMs 250 that is about 100, 100 and 50 ms before ETIMEDOUT. A negative
// Remaining counts as no deadline.
size_t ReceiveUnlessCancelled(TSocket& Socket, char* Buffer, size_t Size, int TimeoutMs,
                              const TCancelCheck& Cancelled) {
  if (!Cancelled)
    return Socket.Receive(Buffer, Size, TimeoutMs);
  const TDeadline Deadline(DescriptorLimit(TimeoutMs));
  constexpr int SliceMs = 100;
  for (;;) {
    const int Left = Deadline.Remaining();
    if (Left == 0)
      throw ESocketError(ETIMEDOUT, "Read timed out");
    if (Socket.WaitReadable(Left < 0 ? SliceMs : std::min(Left, SliceMs)))
      return Socket.Receive(Buffer, Size, TimeoutMs);
    if (Cancelled())
      throw ECheckCancelled();
  }
}

// With 3000 ms left, StepMs 5000 or 0 gives 3000 and StepMs 1000 gives 1000. Without a total
// limit, StepMs comes back unchanged.
int TTotalLimit::Bound(int StepMs) const {
  const int Left = FDeadline.Remaining();
  if (Left < 0)
    return StepMs;
  if (Left == 0)
    throw ESocketError(ETIMEDOUT, "Timed out");
  return StepMs > 0 && StepMs < Left ? StepMs : Left;
}

// The URL is parsed before any connect, so a bad address opens no connection. Limit starts before
// the connect, so the connect counts toward the total. Clearing FTunnelOpened first keeps an
// earlier call's result from showing.
std::string THTTPClient::Get(const std::string& URL, TSocket Connection) {
  FTunnelOpened = false;
  const TPageAddress Page = ParsePageAddress(URL);
  const TTotalLimit Limit(FTotalTimeout);
  if (!Connection.Valid())
    Connection = FTunnelled ? TSocket::Connect(FTunnelHost, FTunnelPort, Limit.Bound(FConnectTimeout))
                            : TSocket::Connect(Page.Host, Page.Port, Limit.Bound(FConnectTimeout));
  TSocketByteSource Source(Connection, FReadTimeout, &Limit, FCancelled);
  THTTPReader Reader(Source);
  const std::string HostAndPort = HostText(Page.Host) + ":" + std::to_string(Page.Port);
  const bool Forwarded = FTunnelled && FSocksVersion == 0 && FForwarding;
  if (Forwarded) {
    // The request below goes to the proxy as it stands.
  } else if (FTunnelled && FSocksVersion != 0) {
    OpenSocksTunnel(Connection, {FSocksVersion, Page.Host, Page.Port, FTunnelUserName, FTunnelPassword},
                    FReadTimeout, Limit, FCancelled);
    FTunnelOpened = true;
  } else if (FTunnelled) {
    std::string Connect = "CONNECT " + HostAndPort + " HTTP/1.0\r\n";
    if (!FTunnelUserName.empty())
      Connect +=
          "Proxy-Authorization: Basic " + EncodeBase64(FTunnelUserName + ":" + FTunnelPassword) + "\r\n";
    Connection.SendAll(Connect + "\r\n", Limit.Bound(FReadTimeout));
    std::string StatusLine;
    try {
      StatusLine = ReadTunnelReply(Reader);
    } catch (const EHTTPConnectionClosed&) {
      // A SOCKS server answers the "C" of CONNECT as a version it does not
      // speak, with its own version first, and closes.
      const std::string& First = Reader.FirstBytes();
      // FirstBytes survives the close, so the peer's first byte can still be classified.
      if (First.empty())
        throw EHTTPNotAProxy({});
      if (First[0] == 5)
        throw EHTTPNotAProxy("socks5");
      if (First[0] == 0 || First[0] == 4)
        throw EHTTPNotAProxy("socks4");
      throw;
    } catch (const ESocketError& Error) {
      // The same close, with the rest of the request still unread there.
      if (Error.ErrorCode() == ECONNRESET && Reader.FirstBytes().empty())
        throw EHTTPNotAProxy({});
      throw;
    }
    // A line of another protocol lets the request through, but says nothing
    // of an HTTP proxy.
    FTunnelOpened = StatusLine.empty() || StatusLine.compare(0, 5, "HTTP/") == 0;
  }
  // Recorded before sending, so SentHeaders holds them even when the send or reply fails. Port
  // 8080 gives "h:8080", and port 80 gives just "h".
  FSentHeaders = {{"Host", Page.Port == 80 ? HostText(Page.Host) : HostAndPort},
                  {"Accept", FAccept},
                  {"Accept-Encoding", FAcceptEncoding},
                  {"User-Agent", FUserAgent}};
  std::string Request = "GET " + (Forwarded ? "http://" + HostAndPort + Page.Path : Page.Path) + " HTTP/1.1\r\n";
  for (const auto& [Name, Value] : FSentHeaders)
    Request += Name + ": " + Value + "\r\n";
  if (Forwarded && !FTunnelUserName.empty())
    Request += "Proxy-Authorization: Basic " + EncodeBase64(FTunnelUserName + ":" + FTunnelPassword) + "\r\n";
  Request += "\r\n";
  Connection.SendAll(Request, Limit.Bound(FReadTimeout));
  THTTPReply Reply = ReadHTTPReply(Reader);
  // A non-2xx reply fails here only after its whole body has been read.
  if (Reply.StatusCode < 200 || Reply.StatusCode > 299)
    throw EHTTPStatusError(Reply.StatusLine, Reply.StatusCode);
  return std::move(Reply.Body);
}

std::unique_ptr<THTTPClient> CreateHTTPClient() {
  auto Client = std::make_unique<THTTPClient>();
  Client->SetAccept("text/html, */*");
  Client->SetAcceptEncoding("identity");
  Client->SetUserAgent("Mozilla/3.0 (compatible; Indy Library)");
  return Client;
}
