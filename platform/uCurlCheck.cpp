/*
 * Runs one check as a single libcurl transfer through a curl library reached via Curl().
 * CurlCheckOptions turns the request into a proxy URL, timeouts and TLS settings. CurlCheck sets
 * these on an easy handle with three callbacks that share one TTransfer: WriteBody caps the body,
 * WriteHeader keeps status lines, and Progress handles cancellation and the read time-out.
 * Classify then maps the curl code, the CONNECT status and the proxy error to a TCheckFailure and
 * detail, and CheckFailureText makes these into the reason.
 */
#include "uCurlCheck.h"

#include <arpa/inet.h>

#include <chrono>
#include <memory>
#include <utility>

#include "uCurlLibrary.h"

namespace {

using TClock = std::chrono::steady_clock;

// Returns true only for a literal IPv4 or IPv6 address; 16 bytes hold either form.
bool IsNumericAddress(const std::string& Host) {
  unsigned char Bytes[16];
  return ::inet_pton(AF_INET, Host.c_str(), Bytes) == 1 || ::inet_pton(AF_INET6, Host.c_str(), Bytes) == 1;
}

// The host of an http(s) address, brackets taken off; empty when there is none.
std::string URLHost(const std::string& URL) {
  const TCurlLibrary& Lib = Curl();
  const std::unique_ptr<CURLU, void (*)(CURLU*)> Parsed(Lib.URLNew(), Lib.URLCleanup);
  if (!Parsed || Lib.URLSet(Parsed.get(), CURLUPART_URL, URL.c_str(), 0) != CURLUE_OK)
    return {};
  char* Host = nullptr;
  if (Lib.URLGet(Parsed.get(), CURLUPART_HOST, &Host, 0) != CURLUE_OK || Host == nullptr)
    return {};
  std::string Text = Host;
  Lib.Free(Host);
  // An IPv6 host such as "[::1]" comes back as "::1". The size test leaves "[]" unchanged.
  if (Text.size() > 2 && Text.front() == '[' && Text.back() == ']')
    Text = Text.substr(1, Text.size() - 2);
  return Text;
}

// State for one transfer, passed as the user pointer to the write, header and progress callbacks,
// then read by Classify.
struct TTransfer {
  const TCurlCheckRequest* Request = nullptr;
  CURL* Handle = nullptr;
  std::string Body;
  bool BodyCut = false;
  // Classify reports the first status line when a tunnel is refused and gives the last one as the
  // result's status line.
  std::string FirstStatusLine;
  std::string LastStatusLine;
  bool Cancelled = false;
  bool Stalled = false;
  // The read time-out's clock: from when the request went out, and again at
  // every byte that arrived.
  bool RequestSent = false;
  curl_off_t Received = 0;
  TClock::time_point LastActivity;
};

size_t WriteBody(char* Data, size_t Size, size_t Count, void* User) {
  auto& Transfer = *static_cast<TTransfer*>(User);
  const size_t Bytes = Size * Count;
  // For example, with MaxBodyBytes 100 and 90 bytes kept, a 30-byte chunk appends 10 and returns
  // 0. Curl takes that as a write error, which Classify counts as a reply because BodyCut is set.
  const size_t Room = Transfer.Request->MaxBodyBytes - Transfer.Body.size();
  if (Bytes > Room) {
    Transfer.Body.append(Data, Room);
    Transfer.BodyCut = true;
    return 0;
  }
  Transfer.Body.append(Data, Bytes);
  return Bytes;
}

size_t WriteHeader(char* Data, size_t Size, size_t Count, void* User) {
  auto& Transfer = *static_cast<TTransfer*>(User);
  const size_t Bytes = Size * Count;
  std::string Line(Data, Bytes);
  // Strips the CR LF so that a stored line reads like "HTTP/1.1 200 OK".
  while (!Line.empty() && (Line.back() == '\n' || Line.back() == '\r'))
    Line.pop_back();
  if (Line.compare(0, 5, "HTTP/") == 0) {
    if (Transfer.FirstStatusLine.empty())
      Transfer.FirstStatusLine = Line;
    Transfer.LastStatusLine = Line;
  }
  return Bytes;
}

int Progress(void* User, curl_off_t, curl_off_t DownloadedNow, curl_off_t, curl_off_t) {
  auto& Transfer = *static_cast<TTransfer*>(User);
  const TCurlCheckRequest& Request = *Transfer.Request;
  // A non-zero return aborts the transfer. The flag lets Classify report Cancelled instead of
  // curl's abort code.
  if (Request.IsCancelled && Request.IsCancelled()) {
    Transfer.Cancelled = true;
    return 1;
  }
  const auto Now = TClock::now();
  if (!Transfer.RequestSent) {
    const TCurlLibrary& Lib = Curl();
    // Everything before the request (connect, proxy handshake, TLS) is the
    // connect time-out's.
    curl_off_t PreTransfer = 0;
    // The read clock starts only once curl reports a pre-transfer time. Connecting, the proxy
    // handshake and TLS are left to the connect and total time-outs.
    if (Lib.EasyGetInfo(Transfer.Handle, CURLINFO_PRETRANSFER_TIME_T, &PreTransfer) != CURLE_OK ||
        PreTransfer <= 0)
      return 0;
    Transfer.RequestSent = true;
    Transfer.LastActivity = Now;
  }
  // Any growth in the downloaded count restarts the read clock. For example, with ReadTimeoutMs
  // 5000, more than 5 s without a new byte since the last one, or since the request went out,
  // stops the transfer as stalled.
  if (DownloadedNow != Transfer.Received) {
    Transfer.Received = DownloadedNow;
    Transfer.LastActivity = Now;
  } else if (Request.ReadTimeoutMs > 0 &&
             Now - Transfer.LastActivity > std::chrono::milliseconds(Request.ReadTimeoutMs)) {
    Transfer.Stalled = true;
    return 1;
  }
  return 0;
}

// A SOCKS handshake's failure: its kind, and what the proxy replied for SOCKS.
std::pair<TCheckFailure, std::string> SOCKSFailure(long ProxyError) {
  // Reply codes get a readable detail. Failures while receiving mean the proxy closed, and a bad
  // version means the peer does not speak SOCKS.
  switch (ProxyError) {
    case CURLPX_BAD_VERSION:
      return {TCheckFailure::NotSOCKS, {}};
    case CURLPX_CLOSED:
    case CURLPX_RECV_ADDRESS:
    case CURLPX_RECV_AUTH:
    case CURLPX_RECV_CONNECT:
    case CURLPX_RECV_REQACK:
      return {TCheckFailure::SOCKSClosed, {}};
    case CURLPX_REPLY_CONNECTION_REFUSED:
      return {TCheckFailure::SOCKS, "target refused the connection"};
    case CURLPX_REPLY_HOST_UNREACHABLE:
      return {TCheckFailure::SOCKS, "host unreachable"};
    case CURLPX_REPLY_NETWORK_UNREACHABLE:
      return {TCheckFailure::SOCKS, "network unreachable"};
    case CURLPX_REPLY_NOT_ALLOWED:
      return {TCheckFailure::SOCKS, "not allowed"};
    case CURLPX_REPLY_GENERAL_SERVER_FAILURE:
      return {TCheckFailure::SOCKS, "general failure"};
    case CURLPX_REPLY_COMMAND_NOT_SUPPORTED:
      return {TCheckFailure::SOCKS, "command not supported"};
    case CURLPX_REPLY_ADDRESS_TYPE_NOT_SUPPORTED:
      return {TCheckFailure::SOCKS, "address type not supported"};
    case CURLPX_REPLY_TTL_EXPIRED:
      return {TCheckFailure::SOCKS, "TTL expired"};
    case CURLPX_REQUEST_FAILED:
      return {TCheckFailure::SOCKS, "request rejected"};
    case CURLPX_LONG_USER:
      return {TCheckFailure::SOCKS, "user name too long"};
    case CURLPX_LONG_PASSWD:
      return {TCheckFailure::SOCKS, "password too long"};
    case CURLPX_LONG_HOSTNAME:
      return {TCheckFailure::SOCKS, "host name too long"};
    default:
      return {TCheckFailure::SOCKS, "handshake failed"};
  }
}

// The transfer's kind of failure and its detail (Error and Detail), and
// whether the proxy had done its part.
void Classify(CURLcode Code, const TTransfer& Transfer, const TCurlCheckRequest& Request,
              TCurlCheckResult& Result) {
  const TCurlLibrary& Lib = Curl();
  long ConnectCode = 0;
  Lib.EasyGetInfo(Transfer.Handle, CURLINFO_HTTP_CONNECTCODE, &ConnectCode);
  curl_off_t PreTransfer = 0;
  Lib.EasyGetInfo(Transfer.Handle, CURLINFO_PRETRANSFER_TIME_T, &PreTransfer);
  const bool Tunnel = Request.ProxyKind == TCurlProxyKind::HTTPTunnel;
  // The proxy counts as having answered once curl reached pre-transfer, or, for a tunnel, once any
  // CONNECT status came back.
  Result.ProxyAnswered = PreTransfer > 0 || (Tunnel && ConnectCode != 0);
  const auto Fail = [&Result](TCheckFailure Error, std::string Detail = {}) {
    Result.Error = Error;
    Result.Detail = std::move(Detail);
  };
  // Cancellation and stalls come first, since the transfer they aborted also ends with a curl
  // error code that would otherwise be classified.
  if (Transfer.Cancelled)
    return Fail(TCheckFailure::Cancelled);
  if (Transfer.Stalled || Code == CURLE_OPERATION_TIMEDOUT)
    return Fail(TCheckFailure::TimedOut);
  // A CONNECT status other than 200 decides the failure whatever curl's code is. For example, 403
  // gives ProxyStatus with the proxy's status line, or "HTTP/1.1 403" when no line was seen.
  if (Tunnel && ConnectCode != 0 && ConnectCode != 200) {
    // Some proxies (tinyproxy) answer wrong credentials with 401, missing
    // ones with 407.
    if (ConnectCode == 407 || ConnectCode == 401)
      return Fail(TCheckFailure::AuthRefused);
    return Fail(TCheckFailure::ProxyStatus, Transfer.FirstStatusLine.empty()
                                                ? "HTTP/1.1 " + std::to_string(ConnectCode)
                                                : Transfer.FirstStatusLine);
  }
  // A transfer stopped by the body cap still counts as a reply; StatusCode and StatusLine describe
  // the last response.
  if (Code == CURLE_OK || (Code == CURLE_WRITE_ERROR && Transfer.BodyCut)) {
    Result.Error = TCheckFailure::None;
    Lib.EasyGetInfo(Transfer.Handle, CURLINFO_RESPONSE_CODE, &Result.StatusCode);
    Result.StatusLine = Transfer.LastStatusLine;
    return;
  }
  switch (Code) {
    case CURLE_COULDNT_CONNECT:
      return Fail(TCheckFailure::Refused);
    case CURLE_PROXY: {
      long ProxyError = CURLPX_OK;
      Lib.EasyGetInfo(Transfer.Handle, CURLINFO_PROXY_ERROR, &ProxyError);
      switch (ProxyError) {
        // These proxy errors are treated as credential problems rather than SOCKS failures.
        case CURLPX_USER_REJECTED:
        case CURLPX_NO_AUTH:
        case CURLPX_IDENTD:
        case CURLPX_IDENTD_DIFFER:
          return Fail(TCheckFailure::AuthRefused);
        default:
          break;
      }
      auto [Error, Detail] = SOCKSFailure(ProxyError);
      return Fail(Error, std::move(Detail));
    }
    case CURLE_PEER_FAILED_VERIFICATION:
      return Fail(TCheckFailure::TLS, "certificate not trusted");
    case CURLE_SSL_CACERT_BADFILE:
      return Fail(TCheckFailure::TLS, "cannot read the CA file");
    case CURLE_SSL_CONNECT_ERROR:
      return Fail(TCheckFailure::TLS, "handshake failed");
    case CURLE_GOT_NOTHING:
      return Fail(TCheckFailure::EmptyReply);
    case CURLE_RECV_ERROR:
    case CURLE_SEND_ERROR:
      return Fail(TCheckFailure::ConnectionClosed);
    case CURLE_WEIRD_SERVER_REPLY:
      return Fail(TCheckFailure::NotHTTP);
    default:
      // Any curl code not listed carries curl's own error text as the whole reason.
      return Fail(TCheckFailure::Other, Lib.EasyStrError(Code));
  }
}

}  // namespace

TCurlCheckOptions CurlCheckOptions(const TCurlCheckRequest& Request) {
  TCurlCheckOptions Options;
  // A target given by name is resolved by the proxy, as a CONNECT tunnel
  // does (socks4a, socks5h); a numeric one goes as an address either way.
  const bool ProxyResolves = !IsNumericAddress(URLHost(Request.URL));
  const char* Scheme = "http://";
  if (Request.ProxyKind == TCurlProxyKind::SOCKS4)
    Scheme = ProxyResolves ? "socks4a://" : "socks4://";
  else if (Request.ProxyKind == TCurlProxyKind::SOCKS5)
    Scheme = ProxyResolves ? "socks5h://" : "socks5://";
  const bool IPv6 = Request.ProxyAddress.find(':') != std::string::npos;
  if (Request.ProxyKind != TCurlProxyKind::Direct)
    Options.Proxy = Scheme + (IPv6 ? "[" + Request.ProxyAddress + "]" : Request.ProxyAddress) + ":" +
                    std::to_string(Request.ProxyPort);
  Options.Tunnel = Request.ProxyKind == TCurlProxyKind::HTTPTunnel;
  Options.SendCredentials = !Request.UserName.empty();
  // Zero or negative limits become 0, which hands the limit to libcurl's default.
  Options.ConnectTimeoutMs = Request.ConnectTimeoutMs > 0 ? Request.ConnectTimeoutMs : 0;
  Options.TotalTimeoutMs = Request.TotalTimeoutMs > 0 ? Request.TotalTimeoutMs : 0;
  Options.VerifyPeer = Request.VerifyTLS;
  Options.VerifyHost = Request.VerifyTLS;
  Options.CAFile = Request.CAFile;
  return Options;
}

TCurlCheckResult CurlCheck(const TCurlCheckRequest& Request) {
  TCurlCheckResult Result;
  const TCurlLibrary* Loaded = nullptr;
  try {
    // Curl() throws ECurlMissing when the library cannot be used. The exception's text then
    // becomes the detail, and no transfer is tried.
    Loaded = &Curl();
  } catch (const ECurlMissing& Missing) {
    Result.Detail = Missing.what();
    Result.Reason = CheckFailureText(Result.Error, Result.Detail);
    return Result;
  }
  const TCurlLibrary& Lib = *Loaded;
  const std::unique_ptr<CURL, void (*)(CURL*)> Easy(Lib.EasyInit(), Lib.EasyCleanup);
  if (!Easy) {
    Result.Detail = "cannot start a transfer";
    Result.Reason = CheckFailureText(Result.Error, Result.Detail);
    return Result;
  }
  const TCurlCheckOptions Options = CurlCheckOptions(Request);
  CURL* Handle = Easy.get();
  TTransfer Transfer;
  Transfer.Request = &Request;
  Transfer.Handle = Handle;
  Lib.EasySetOpt(Handle, CURLOPT_URL, Request.URL.c_str());
  Lib.EasySetOpt(Handle, CURLOPT_PROTOCOLS_STR, "http,https");
  // Redirects are not followed, so the status and body are those of the target's first reply.
  Lib.EasySetOpt(Handle, CURLOPT_FOLLOWLOCATION, 0L);
  // An empty Proxy, as for a direct check, turns off proxy use in libcurl, even when a proxy
  // environment variable is set.
  Lib.EasySetOpt(Handle, CURLOPT_PROXY, Options.Proxy.c_str());
  // The proxy is used for every target, whatever no_proxy says.
  Lib.EasySetOpt(Handle, CURLOPT_NOPROXY, "");
  Lib.EasySetOpt(Handle, CURLOPT_HTTPPROXYTUNNEL, Options.Tunnel ? 1L : 0L);
  if (Options.SendCredentials) {
    Lib.EasySetOpt(Handle, CURLOPT_PROXYUSERNAME, Request.UserName.c_str());
    Lib.EasySetOpt(Handle, CURLOPT_PROXYPASSWORD, Request.Password.c_str());
    if (Options.Tunnel)
      Lib.EasySetOpt(Handle, CURLOPT_PROXYAUTH, static_cast<long>(CURLAUTH_BASIC));
  }
  // The same request headers as our own client sends.
  Lib.EasySetOpt(Handle, CURLOPT_USERAGENT, "Mozilla/3.0 (compatible; Indy Library)");
  curl_slist* Headers = Lib.SListAppend(nullptr, "Accept: text/html, */*");
  Headers = Lib.SListAppend(Headers, "Accept-Encoding: identity");
  // The list must outlive EasyPerform; the unique_ptr frees it when CurlCheck returns.
  const std::unique_ptr<curl_slist, void (*)(curl_slist*)> HeaderList(Headers, Lib.SListFreeAll);
  Lib.EasySetOpt(Handle, CURLOPT_HTTPHEADER, Headers);
  Lib.EasySetOpt(Handle, CURLOPT_NOSIGNAL, 1L);
  // Each check uses a fresh connection instead of one left over from an earlier transfer.
  Lib.EasySetOpt(Handle, CURLOPT_FORBID_REUSE, 1L);
  Lib.EasySetOpt(Handle, CURLOPT_CONNECTTIMEOUT_MS, Options.ConnectTimeoutMs);
  Lib.EasySetOpt(Handle, CURLOPT_TIMEOUT_MS, Options.TotalTimeoutMs);
  Lib.EasySetOpt(Handle, CURLOPT_SSL_VERIFYPEER, Options.VerifyPeer ? 1L : 0L);
  // A value of 2 makes curl check that the certificate matches the host name.
  Lib.EasySetOpt(Handle, CURLOPT_SSL_VERIFYHOST, Options.VerifyHost ? 2L : 0L);
  if (!Options.CAFile.empty())
    Lib.EasySetOpt(Handle, CURLOPT_CAINFO, Options.CAFile.c_str());
  Lib.EasySetOpt(Handle, CURLOPT_WRITEFUNCTION, WriteBody);
  Lib.EasySetOpt(Handle, CURLOPT_WRITEDATA, &Transfer);
  Lib.EasySetOpt(Handle, CURLOPT_HEADERFUNCTION, WriteHeader);
  Lib.EasySetOpt(Handle, CURLOPT_HEADERDATA, &Transfer);
  Lib.EasySetOpt(Handle, CURLOPT_XFERINFOFUNCTION, Progress);
  Lib.EasySetOpt(Handle, CURLOPT_XFERINFODATA, &Transfer);
  // Progress runs only with NOPROGRESS off, and cancellation and the read time-out depend on it.
  Lib.EasySetOpt(Handle, CURLOPT_NOPROGRESS, 0L);
  const auto Start = TClock::now();
  const CURLcode Code = Lib.EasyPerform(Handle);
  // Rounded up, so a transfer that took 0.2 ms reports 1 ms.
  Result.ElapsedMs =
      static_cast<uint32_t>(std::chrono::ceil<std::chrono::milliseconds>(TClock::now() - Start).count());
  Classify(Code, Transfer, Request, Result);
  Result.Reason = CheckFailureText(Result.Error, Result.Detail);
  Result.Body = std::move(Transfer.Body);
  Result.BodyCut = Transfer.BodyCut;
  return Result;
}
