#include "uProxyChecker.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <exception>

#include "uCurlCheck.h"
#include "uMainThread.h"
#include "uProxyDefinition.h"

namespace {

const char* const Unit = "Sources/uProxyChecker";

TCheckProxyThread& AsCheckThread(TWorkThread& Thread) {
  auto* Result = dynamic_cast<TCheckProxyThread*>(&Thread);
  if (Result == nullptr)
    throw EInvalidCast("Invalid class typecast");
  return *Result;
}

}  // namespace

TCheckProxyThread::TCheckProxyThread(uint16_t ServerPort, TNotifyEvent OnTerminate, int32_t ConnectTimeout,
                                     int32_t ReadTimeout, TCheckMode CheckMode,
                                     TProxyCheckerSettings Settings)
    : TWorkThread(OnTerminate),
      FServerPort(ServerPort),
      FConnectTimeout(ConnectTimeout),
      FReadTimeout(ReadTimeout),
      FCheckTimeout(ConnectTimeout > 0 && ReadTimeout > 0 ? 2 * ConnectTimeout + 4 * ReadTimeout : 0),
      FCheckMode(CheckMode),
      FSettings(std::move(Settings)) {}

void TCheckProxyThread::SetTask(const std::string& Definition) {
  Assert(State() == wsIdle, Unit);
  FDefinition = Definition;
  FCheckResult = crNone;
  FHost.clear();
  FUserName.clear();
  FPassword.clear();
  FPort = 0;
  FProxyType = ptUnknown;
  FResponseTime = 0;
  FFailReason.clear();
}

TCheckProxyResult TCheckProxyThread::GetResult() const {
  return {FCheckResult, FHost,       FPort,         FUserName,  FPassword,
          FProxyType,   FDefinition, FResponseTime, FFailReason};
}

void TCheckProxyThread::SetServerPort(uint16_t Port) {
  Assert(State() == wsIdle, Unit);
  FServerPort = Port;
}

namespace {

// How much an attempt's reason says about the proxy: when every protocol of
// an automatic check fails, the most telling reason is reported.
enum TReasonRank : int {
  rrNoAnswer = 0,      // refused, no address
  rrNotSpoken = 1,     // time-out, closed, a reply in another protocol
  rrRefusal = 2,       // the proxy answered in the protocol and said no
  rrCredentials = 3,   // the proxy refused the credentials
  rrTargetReached = 4  // the page came through, but was not the right one
};

// What libcurl's layer says of a transfer that a stop request ended.
const char* const CancelledReason = "cancelled";

bool IsHTTPS(const std::string& URL) { return StartsText("https://", URL); }

// A socket error as a reason.
std::string SocketReason(const ESocketError& Error) {
  switch (Error.ErrorCode()) {
    case ETIMEDOUT:
      return "time-out";
    case 0:
      return "host not found";
    case ECONNRESET:
    case EPIPE:
      return "connection closed";
    default:
      return "refused";
  }
}

TProxyType TypeOf(TProxyProtocol Protocol) {
  switch (Protocol) {
    case TProxyProtocol::SOCKS4:
      return ptSOCKS4;
    case TProxyProtocol::SOCKS5:
      return ptSOCKS5;
    default:
      return ptHTTP;
  }
}

}  // namespace

void TCheckProxyThread::DoWork() {
  FUserName.clear();
  FPassword.clear();
  FHost.clear();
  TProxyType Scheme = ptUnknown;
  try {
    if (FSettings.ReadSchemes)
      ParseProxyURLDefinition(FDefinition, Scheme, FHost, FPort, FUserName, FPassword);
    else
      ParseProxyDefinition(FDefinition, FHost, FPort, FUserName, FPassword);
  } catch (const Exception&) {
    FCheckResult = crBadDefinition;
    FFailReason = "bad definition";
    return;
  }
  // A bare HTTP definition with credentials is judged by its port unless
  // they are to be checked; every other kind presents its credentials.
  FPresentCredentials =
      FSettings.CheckCredentials || Scheme != ptUnknown || FSettings.BareProtocol != TProxyProtocol::HTTP;
  std::vector<TProxyType> Protocols;
  if (Scheme != ptUnknown)
    Protocols = {Scheme};
  else if (FSettings.BareProtocol == TProxyProtocol::Auto)
    Protocols = {ptHTTP, ptSOCKS5, ptSOCKS4};
  else
    Protocols = {TypeOf(FSettings.BareProtocol)};

  // A proxy that answers a byte at a time cannot hold the check for ever.
  const TTotalLimit Limit(FCheckTimeout);
  // The probe connection stays open while the HTTP check runs on its own.
  TSocket Probe;
  try {
    Probe = TSocket::Connect(FHost, static_cast<uint16_t>(FPort), FConnectTimeout);
  } catch (const ESocketError& Error) {
    FCheckResult = crPortClosed;
    FFailReason = SocketReason(Error);
    FProxyType = Protocols.size() == 1 ? Protocols[0] : ptUnknown;
    return;
  }

  // The port alone judges in port mode, and a proxy with credentials unless
  // they are to be checked.
  if (FCheckMode == cmPortOnly || (!FUserName.empty() && !FPresentCredentials)) {
    FCheckResult = crWorking;
    FProxyType = Protocols[0];
    return;
  }

  TAttempt Best;
  TProxyType BestType = ptUnknown;
  std::string ProxyAddress;
  for (size_t I = 0; I < Protocols.size(); ++I) {
    if (I > 0 && Terminated())
      break;
    // Each protocol of an automatic check has the whole limit of a check;
    // the first shares it with the probe.
    const TTotalLimit Own(FCheckTimeout);
    const TAttempt Attempt = CheckThroughProxy(Protocols[I], I == 0 ? Limit : Own, ProxyAddress);
    if (Attempt.Works) {
      FCheckResult = crWorking;
      FProxyType = Protocols[I];
      FFailReason.clear();
      return;
    }
    // A check cut short by a stop has no verdict of its own to give.
    if (Attempt.Reason == CancelledReason) {
      Best = Attempt;
      BestType = Protocols.size() == 1 ? Protocols[0] : ptUnknown;
      break;
    }
    if (I == 0 || Attempt.Rank > Best.Rank) {
      Best = Attempt;
      BestType = Protocols[I];
    }
  }
  FCheckResult = crCheckFailed;
  FFailReason = Best.Reason;
  // Where no protocol was understood, none can be named.
  FProxyType = Protocols.size() == 1 || Best.Rank >= rrRefusal ? BestType : ptUnknown;
  if (Best.Reason == CancelledReason)
    FProxyType = BestType;
}

std::string TCheckProxyThread::TargetURL() const {
  if (FCheckMode != cmInternalServer)
    return FSettings.CheckURL.empty() ? FSettings.PublicSiteURL : FSettings.CheckURL;
  const std::string Address = FSettings.ServerAddress();
  if (Address.empty())
    return {};
  return "http://" + (Address.find(':') != std::string::npos ? "[" + Address + "]" : Address) + ":" +
         std::to_string(FServerPort);
}

TCheckProxyThread::TAttempt TCheckProxyThread::JudgePage(const std::string& Body) const {
  if (FCheckMode == cmInternalServer ? Body != "OK" : Body.empty())
    return {false, FCheckMode == cmInternalServer ? "unexpected page" : "empty page", rrTargetReached};
  if (!FSettings.ExpectText.empty() && Body.find(FSettings.ExpectText) == std::string::npos)
    return {false, "keyword not found", rrTargetReached};
  return {true, {}, 0};
}

TCheckProxyThread::TAttempt TCheckProxyThread::CheckThroughProxy(TProxyType Protocol,
                                                                 const TTotalLimit& Limit,
                                                                 std::string& ProxyAddress) {
  const std::string URL = TargetURL();
  if (URL.empty())
    return {false, "no address for the check server", rrNoAnswer};
  if (Protocol == ptHTTP && !IsHTTPS(URL))
    return RequestCheckPage(URL, Limit);
  return RequestWithCurl(Protocol, URL, Limit, ProxyAddress);
}

TCheckProxyThread::TAttempt TCheckProxyThread::RequestCheckPage(const std::string& URL,
                                                                const TTotalLimit& Limit) {
  const std::unique_ptr<THTTPClient> Client = CreateHTTPClient();
  Client->SetTunnel(FHost, static_cast<uint16_t>(FPort));
  if (FPresentCredentials)
    Client->SetTunnelCredentials(FUserName, FPassword);
  Client->SetConnectTimeout(FConnectTimeout);
  Client->SetReadTimeout(FReadTimeout);
  try {
    // What the probe left of the check's time.
    Client->SetTotalTimeout(Limit.Bound(0));
    const auto Start = std::chrono::steady_clock::now();
    const std::string Body = Client->Get(URL);
    // Rounded up: a request that was made never reads as 0, the value that
    // says no request was made.
    const auto Elapsed =
        std::chrono::ceil<std::chrono::milliseconds>(std::chrono::steady_clock::now() - Start);
    FResponseTime = static_cast<uint32_t>(Elapsed.count());
    return JudgePage(Body);
  } catch (const EHTTPTunnelRefused& Error) {
    // Some proxies (tinyproxy) answer wrong credentials with 401, missing
    // ones with 407.
    if (Error.StatusCode() == 407 || Error.StatusCode() == 401)
      return {false, "authentication refused", rrCredentials};
    return {false, Error.what(), rrRefusal};
  } catch (const EHTTPProtocolError& Error) {
    const std::string Message = Error.what();
    // A status line is the page's own: the tunnel was open.
    if (Message.rfind("HTTP/", 0) == 0)
      return {false, Message, rrTargetReached};
    if (Message == "Connection closed gracefully")
      return {false, "connection closed", rrNotSpoken};
    if (Message.rfind("Invalid status line", 0) == 0)
      return {false, "not an HTTP reply", rrNotSpoken};
    return {false, "HTTP: " + Message, rrNotSpoken};
  } catch (const ESocketError& Error) {
    const std::string Reason = SocketReason(Error);
    return {false, Reason, Reason == "refused" || Reason == "host not found" ? rrNoAnswer : rrNotSpoken};
  } catch (const std::exception& Error) {
    return {false, Error.what(), rrNoAnswer};
  }
}

TCheckProxyThread::TAttempt TCheckProxyThread::RequestWithCurl(TProxyType Protocol, const std::string& URL,
                                                               const TTotalLimit& Limit,
                                                               std::string& ProxyAddress) {
  TCurlCheckRequest Request;
  try {
    // Resolved by us, so that libcurl never waits for a name beyond the limits.
    if (ProxyAddress.empty())
      ProxyAddress = ResolveHostAddress(FHost, Limit.Bound(FConnectTimeout));
    Request.TotalTimeoutMs = Limit.Bound(0);
    // The handshake with the proxy (and TLS with the target) needs answers:
    // up to two reads on top of the connect.
    Request.ConnectTimeoutMs =
        Limit.Bound(FConnectTimeout > 0 && FReadTimeout > 0 ? FConnectTimeout + 2 * FReadTimeout : 0);
  } catch (const ESocketError& Error) {
    const std::string Reason = SocketReason(Error);
    return {false, Reason, Reason == "time-out" ? rrNotSpoken : rrNoAnswer};
  }
  Request.URL = URL;
  Request.ProxyKind = Protocol == ptSOCKS4   ? TCurlProxyKind::SOCKS4
                      : Protocol == ptSOCKS5 ? TCurlProxyKind::SOCKS5
                                             : TCurlProxyKind::HTTPTunnel;
  Request.ProxyAddress = ProxyAddress;
  Request.ProxyPort = static_cast<uint16_t>(FPort);
  if (FPresentCredentials) {
    Request.UserName = FUserName;
    Request.Password = FPassword;
  }
  Request.ReadTimeoutMs = FReadTimeout;
  Request.VerifyTLS = FSettings.VerifyTLS;
  Request.CAFile = FSettings.CAFile;
  Request.IsCancelled = [this] { return Terminated(); };
  const TCurlCheckResult Result = CurlCheck(Request);
  switch (Result.Error) {
    case TCurlCheckError::None:
      FResponseTime = std::max<uint32_t>(Result.ElapsedMs, 1);
      if (Result.StatusCode < 200 || Result.StatusCode > 299)
        return {false,
                Result.StatusLine.empty() ? "HTTP status " + std::to_string(Result.StatusCode)
                                          : Result.StatusLine,
                rrTargetReached};
      return JudgePage(Result.Body);
    case TCurlCheckError::Refused:
      return {false, Result.Reason, rrNoAnswer};
    case TCurlCheckError::AuthRefused:
      return {false, Result.Reason, rrCredentials};
    case TCurlCheckError::ProxyStatus:
    case TCurlCheckError::TLS:
      return {false, Result.Reason, rrRefusal};
    case TCurlCheckError::SOCKS:
      // A reply in SOCKS terms that says no; not one that was no SOCKS at all.
      return {false, Result.Reason,
              Result.Reason == "SOCKS: not a SOCKS reply" || Result.Reason == "SOCKS: connection closed"
                  ? rrNotSpoken
                  : rrRefusal};
    default:
      return {false, Result.Reason, rrNotSpoken};
  }
}

TProxyChecker::TProxyChecker(int ThreadCount, int32_t ConnectTimeout, int32_t ReadTimeout,
                             TCheckMode CheckMode, TProxyWorkingEvent OnProxyWorking,
                             TProxyFailedEvent OnProxyFailed, TNotifyEvent OnCompleted,
                             TProxyCheckerSettings Settings)
    : TWorkThreadDirector(ThreadCount),
      FConnectTimeout(ConnectTimeout),
      FReadTimeout(ReadTimeout),
      FCheckMode(CheckMode),
      FSettings(std::move(Settings)) {
  // The system's numbers for these two assertions.
  Assert(OnProxyWorking.Assigned(), Unit, 115);
  Assert(OnProxyFailed.Assigned(), Unit, 116);
  FOnProxyWorking = OnProxyWorking;
  FOnProxyFailed = OnProxyFailed;
  FOnCompleted = OnCompleted;
  FCheckServer = std::make_unique<TCheckServer>();
  FCheckServer->SetDefaultPort(static_cast<uint16_t>(FindFreeLocalPort(FSettings.FirstServerPort)));
  FCheckServer->SetOnCommandGet(TCommandGetEvent::Bind<&TProxyChecker::ServeCheckRequest>(this));
}

TProxyChecker::~TProxyChecker() { Stop(); }

void TProxyChecker::AddProxies(const std::vector<std::string>& List) {
  FPendingProxies.insert(FPendingProxies.end(), List.begin(), List.end());
  Start();
}

TWorkThread* TProxyChecker::CreateWorkThread(TNotifyEvent OnTerminate) {
  return NewThread<TCheckProxyThread>(FCheckServer->DefaultPort(), OnTerminate, FConnectTimeout, FReadTimeout,
                                      FCheckMode, FSettings);
}

void TProxyChecker::AcceptWorkResult(TWorkThread& Thread) {
  const TCheckProxyResult Result = AsCheckThread(Thread).GetResult();
  if (Result.CheckResult == crWorking)
    FOnProxyWorking(this, Result.Host, Result.Port, Result.UserName, Result.Password, Result.ProxyType,
                    Result.ResponseTime);
  else
    FOnProxyFailed(this, Result.Definition, Result.ProxyType, Result.FailReason);
}

void TProxyChecker::AssignWork(TWorkThread& Thread) {
  AsCheckThread(Thread).SetTask(FPendingProxies.back());
  FPendingProxies.pop_back();
}

bool TProxyChecker::HasPendingWork() { return !FPendingProxies.empty(); }

void TProxyChecker::ClearPendingWork() { FPendingProxies.clear(); }

void TProxyChecker::DoStopped() {
  TWorkThreadDirector::DoStopped();
  FCheckServer->SetActive(false);
}

void TProxyChecker::DoStarted() {
  TWorkThreadDirector::DoStarted();
  StartCheckServer();
}

void TProxyChecker::DoCompleted() {
  TWorkThreadDirector::DoCompleted();
  if (FOnCompleted)
    FOnCompleted(this);
}

void TProxyChecker::ServeCheckRequest(const THTTPRequest&, TCheckServerResponse& Response) {
  Response.ContentText = "OK";
}

void TProxyChecker::StartCheckServer() {
  try {
    FCheckServer->SetActive(true);
    return;
  } catch (const std::exception&) {
    // Another program took the port after it was chosen. The server moves to
    // the next free port, and this run's threads (all idle yet) follow it;
    // otherwise every internal-server check of the run would fail.
  }
  try {
    FCheckServer->SetDefaultPort(static_cast<uint16_t>(FindFreeLocalPort(FCheckServer->DefaultPort() + 1)));
    FCheckServer->SetActive(true);
  } catch (...) {
    // Raising here would leave the director half started: report once and
    // check on without the server.
    HandleException(std::current_exception());
    return;
  }
  for (int I = 0; I < LiveThreadCount(); ++I)
    AsCheckThread(Threads(I)).SetServerPort(FCheckServer->DefaultPort());
}
