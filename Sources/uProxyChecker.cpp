#include "uProxyChecker.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <exception>
#include <limits>

#include "uCurlCheck.h"
#include "uMainThread.h"
#include "uProxyDefinition.h"
#include "uSocksHandshake.h"

namespace {

const char* const Unit = "Sources/uProxyChecker";

TCheckProxyThread& AsCheckThread(TWorkThread& Thread) {
  auto* Result = dynamic_cast<TCheckProxyThread*>(&Thread);
  if (Result == nullptr)
    throw EInvalidCast("Invalid class typecast");
  return *Result;
}

// Two connects and four reads; a time-out of none counts as Ceiling. Never
// none itself, and never past what the deadline can hold.
int32_t CheckTimeLimit(int32_t ConnectTimeout, int32_t ReadTimeout, int32_t Ceiling) {
  const auto Counted = [Ceiling](int32_t Timeout) -> int64_t { return Timeout > 0 ? Timeout : std::max(Ceiling, 1); };
  return static_cast<int32_t>(
      std::min<int64_t>(2 * Counted(ConnectTimeout) + 4 * Counted(ReadTimeout), std::numeric_limits<int32_t>::max()));
}

}  // namespace

TCheckProxyThread::TCheckProxyThread(uint16_t ServerPort, TNotifyEvent OnTerminate, int32_t ConnectTimeout,
                                     int32_t ReadTimeout, TCheckMode CheckMode,
                                     TProxyCheckerSettings Settings, std::shared_ptr<const TJudgeContext> Judge)
    : TWorkThread(OnTerminate),
      FServerPort(ServerPort),
      FConnectTimeout(ConnectTimeout),
      FReadTimeout(ReadTimeout),
      FCheckTimeout(CheckTimeLimit(ConnectTimeout, ReadTimeout, Settings.NoTimeoutCeiling)),
      FCheckMode(CheckMode),
      FSettings(std::move(Settings)),
      FJudgeContext(std::move(Judge)) {}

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
  FFailure = TCheckFailure::None;
  FFailReason.clear();
  FJudge.reset();
}

TCheckProxyResult TCheckProxyThread::GetResult() const {
  return {FCheckResult, FHost,         FPort,    FUserName,   FPassword, FProxyType,
          FDefinition,  FResponseTime, FFailure, FFailReason, FJudge};
}

void TCheckProxyThread::SetServerPort(uint16_t Port) {
  Assert(State() == wsIdle, Unit);
  FServerPort = Port;
}

namespace {

// How much a failure says about the proxy: when every protocol of an
// automatic check fails, the most telling one is reported.
enum TReasonRank : int {
  rrNoAnswer = 0,      // refused, no address
  rrNotSpoken = 1,     // time-out, closed, a reply in another protocol
  rrRefusal = 2,       // the proxy answered in the protocol and said no
  rrCredentials = 3,   // the proxy refused the credentials
  rrTargetReached = 4  // the page came through, but was not the right one
};

TReasonRank RankOf(TCheckFailure Failure) {
  switch (Failure) {
    case TCheckFailure::None:
    case TCheckFailure::BadDefinition:
    case TCheckFailure::NoServerAddress:
    case TCheckFailure::HostNotFound:
    case TCheckFailure::Refused:
    case TCheckFailure::Cancelled:
      return rrNoAnswer;
    case TCheckFailure::TimedOut:
    case TCheckFailure::ConnectionClosed:
    case TCheckFailure::EmptyReply:
    case TCheckFailure::NotHTTP:
    case TCheckFailure::NotHTTPProxy:
    case TCheckFailure::HTTPProtocol:
    case TCheckFailure::NotSOCKS:
    case TCheckFailure::SOCKSClosed:
    case TCheckFailure::Other:
      return rrNotSpoken;
    case TCheckFailure::ProxyStatus:
    case TCheckFailure::SOCKS:
    case TCheckFailure::TLS:
      return rrRefusal;
    case TCheckFailure::AuthRefused:
      return rrCredentials;
    case TCheckFailure::TargetStatus:
    case TCheckFailure::UnexpectedPage:
    case TCheckFailure::EmptyPage:
    case TCheckFailure::KeywordNotFound:
    case TCheckFailure::WrongAnswer:
      return rrTargetReached;
  }
  return rrNoAnswer;
}

bool IsHTTPS(const std::string& URL) { return StartsText("https://", URL); }

// What a socket error says of the proxy, by its ErrorCode.
TCheckFailure SocketFailure(int ErrorCode) {
  switch (ErrorCode) {
    case ETIMEDOUT:
      return TCheckFailure::TimedOut;
    case 0:
      return TCheckFailure::HostNotFound;
    case ECONNRESET:
    case EPIPE:
      return TCheckFailure::ConnectionClosed;
    default:
      return TCheckFailure::Refused;
  }
}

TCheckFailure SocketFailure(const ESocketError& Error) { return SocketFailure(Error.ErrorCode()); }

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

const char* JudgedByName(TJudgedBy JudgedBy) {
  switch (JudgedBy) {
    case TJudgedBy::Port:
      return "port";
    case TJudgedBy::Page:
      return "page";
    case TJudgedBy::Nothing:
      break;
  }
  return "";
}

bool TCheckProxyThread::Spoke(const TAttempt& Attempt) {
  return Attempt.ProxyAnswered || RankOf(Attempt.Failure) >= rrRefusal;
}

void TCheckProxyThread::DoWork() {
  if (FCheckMode == cmJudge && (!FJudgeContext || FJudgeContext->Failed)) {
    Fail(crCheckFailed, ptUnknown, {TCheckFailure::Cancelled, {}, false});
    return;
  }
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
    Fail(crBadDefinition, ptUnknown, {TCheckFailure::BadDefinition, {}, false});
    return;
  }
  FBareDefinition = Scheme == ptUnknown;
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
  const TProxyType OnlyProtocol = Protocols.size() == 1 ? Protocols[0] : ptUnknown;

  // A proxy that answers a byte at a time cannot hold the check for ever.
  const TTotalLimit Limit(FCheckTimeout);
  // The probe connection stays open while the HTTP check runs on its own. A
  // SOCKS check of an http page needs none: the connection of its tunnel
  // proves the port (an HTTP one too, where the settings say so).
  const bool TunnelProves =
      FCheckMode == cmJudge || (FCheckMode != cmPortOnly && (Protocols[0] != ptHTTP || !FSettings.ProbeHTTPPort) &&
                                (FCheckMode == cmInternalServer || !IsHTTPS(TargetURL())));
  TSocket Probe;
  if (!TunnelProves) {
    int ProbeError = 0;
    Probe = TSocket::TryConnect(FHost, static_cast<uint16_t>(FPort), FConnectTimeout, ProbeError);
    if (!Probe.Valid()) {
      Fail(crPortClosed, OnlyProtocol, {SocketFailure(ProbeError), {}, false});
      return;
    }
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
    TAttempt Attempt = CheckThroughProxy(Protocols[I], I == 0 ? Limit : Own, ProxyAddress);
    if (Attempt.Failure == TCheckFailure::None) {
      FCheckResult = crWorking;
      FProxyType = Protocols[I];
      return;
    }
    // In place of the probe: the port itself is closed.
    if (Attempt.PortClosed && TunnelProves) {
      Fail(crPortClosed, OnlyProtocol, std::move(Attempt));
      return;
    }
    // A check cut short by a stop has no verdict of its own to give.
    if (Attempt.Failure == TCheckFailure::Cancelled) {
      Fail(crCheckFailed, OnlyProtocol, std::move(Attempt));
      return;
    }
    // A proxy that answered in this protocol has given its verdict; the
    // protocols after it could only add their time-outs.
    if (Spoke(Attempt)) {
      Fail(crCheckFailed, Protocols[I], std::move(Attempt));
      return;
    }
    if (I == 0 || RankOf(Attempt.Failure) > RankOf(Best.Failure)) {
      Best = std::move(Attempt);
      BestType = Protocols[I];
    }
  }
  // Where no protocol was understood, none can be named.
  Fail(crCheckFailed, Protocols.size() == 1 ? BestType : ptUnknown, std::move(Best));
}

void TCheckProxyThread::Fail(TProxyCheckResult CheckResult, TProxyType ProxyType, TAttempt Attempt) {
  FCheckResult = CheckResult;
  FProxyType = ProxyType;
  FFailure = Attempt.Failure;
  FFailReason = CheckFailureText(Attempt.Failure, Attempt.Detail);
  // Checked as HTTP alone, a SOCKS server written without a protocol would
  // have been found by the automatic choice.
  if (Attempt.Failure == TCheckFailure::NotHTTPProxy && ProxyType == ptHTTP && FBareDefinition)
    FFailReason += " (the automatic protocol choice tries SOCKS too)";
}

std::string TCheckProxyThread::TargetURL() const {
  if (FCheckMode == cmJudge)
    return FJudgeContext ? FJudgeContext->BaseURL + std::string(JudgePath) + FJudgeToken : std::string();
  if (FCheckMode != cmInternalServer)
    return FSettings.CheckURL.empty() ? FSettings.PublicSiteURL : FSettings.CheckURL;
  const std::string Address = FSettings.ServerAddress();
  if (Address.empty())
    return {};
  return "http://" + (Address.find(':') != std::string::npos ? "[" + Address + "]" : Address) + ":" +
         std::to_string(FServerPort);
}

TCheckProxyThread::TAttempt TCheckProxyThread::JudgePage(const std::string& Body, const THTTPHeaders& Sent,
                                                         std::string_view Tunnel) {
  if (FCheckMode == cmJudge) {
    const std::optional<TJudgeEcho> Echo = ParseJudgeEcho(Body);
    if (!Echo || Echo->Token != FJudgeToken)
      return {TCheckFailure::WrongAnswer, {}, true};
    const TJudgement Judgement = JudgeAnonymity(*Echo, FJudgeContext->OwnAddresses, Sent, Tunnel);
    FJudge = TJudgeResult{Judgement.Level, Judgement.Reason, Echo->Address};
    return {TCheckFailure::None, {}, true};
  }
  if (FCheckMode == cmInternalServer ? Body != "OK" : Body.empty())
    return {
        FCheckMode == cmInternalServer ? TCheckFailure::UnexpectedPage : TCheckFailure::EmptyPage, {}, true};
  if (!FSettings.ExpectText.empty() && Body.find(FSettings.ExpectText) == std::string::npos)
    return {TCheckFailure::KeywordNotFound, {}, true};
  return {TCheckFailure::None, {}, true};
}

TCheckProxyThread::TAttempt TCheckProxyThread::CheckThroughProxy(TProxyType Protocol,
                                                                 const TTotalLimit& Limit,
                                                                 std::string& ProxyAddress) {
  // Every try asks the judge with a token of its own.
  if (FCheckMode == cmJudge)
    FJudgeToken = NewJudgeToken();
  const std::string URL = TargetURL();
  if (URL.empty())
    return {TCheckFailure::NoServerAddress, {}, false};
  // Plain http goes through our own client, with our own time-outs for every
  // step of the tunnel; libcurl brings TLS.
  if (!IsHTTPS(URL))
    return RequestCheckPage(Protocol, URL, Limit);
  return RequestWithCurl(Protocol, URL, Limit, ProxyAddress);
}

TCheckProxyThread::TAttempt TCheckProxyThread::RequestCheckPage(TProxyType Protocol, const std::string& URL,
                                                                const TTotalLimit& Limit) {
  const std::unique_ptr<THTTPClient> Client = CreateHTTPClient();
  Client->SetTunnel(FHost, static_cast<uint16_t>(FPort),
                    Protocol == ptSOCKS4   ? 4
                    : Protocol == ptSOCKS5 ? 5
                                           : 0);
  if (FPresentCredentials)
    Client->SetTunnelCredentials(FUserName, FPassword);
  // A stop cuts a SOCKS check short, as it does one through libcurl; a
  // CONNECT check runs to its end.
  if (Protocol != ptHTTP)
    Client->SetCancelCheck([this] { return Terminated(); });
  // The judge sees the request as an HTTP proxy passes it on.
  Client->SetForwarding(FCheckMode == cmJudge);
  Client->SetConnectTimeout(FConnectTimeout);
  Client->SetReadTimeout(FReadTimeout);
  TAttempt Attempt;
  try {
    const auto Start = std::chrono::steady_clock::now();
    int Error = 0;
    TSocket Connection =
        TSocket::TryConnect(FHost, static_cast<uint16_t>(FPort), Limit.Bound(FConnectTimeout), Error);
    if (!Connection.Valid())
      return {SocketFailure(Error), {}, false, true};
    // What the probe left of the check's time.
    Client->SetTotalTimeout(Limit.Bound(0));
    const std::string Body = Client->Get(URL, std::move(Connection));
    // Rounded up: a request that was made never reads as 0, the value that
    // says no request was made.
    const auto Elapsed =
        std::chrono::ceil<std::chrono::milliseconds>(std::chrono::steady_clock::now() - Start);
    FResponseTime = static_cast<uint32_t>(Elapsed.count());
    return JudgePage(Body, Client->SentHeaders(),
                     Protocol == ptSOCKS4   ? "SOCKS4 tunnel"
                     : Protocol == ptSOCKS5 ? "SOCKS5 tunnel"
                                            : "");
  } catch (const EHTTPTunnelRefused& Error) {
    // Some proxies (tinyproxy) answer wrong credentials with 401, missing
    // ones with 407.
    if (Error.StatusCode() == 407 || Error.StatusCode() == 401)
      Attempt = {TCheckFailure::AuthRefused, {}, true};
    else
      Attempt = {TCheckFailure::ProxyStatus, Error.what(), true};
  } catch (const ESocksError& Error) {
    Attempt = {Error.Failure(), Error.Detail(), false};
  } catch (const ECheckCancelled&) {
    Attempt.Failure = TCheckFailure::Cancelled;
  } catch (const EHTTPStatusError& Error) {
    // The page's own status: the tunnel was open. A forwarding proxy that
    // wants credentials says so in the reply itself.
    if (FCheckMode == cmJudge && Protocol == ptHTTP &&
        (Error.StatusCode() == 407 || Error.StatusCode() == 401))
      Attempt = {TCheckFailure::AuthRefused, {}, true};
    else
      Attempt = {TCheckFailure::TargetStatus, Error.what(), true};
  } catch (const EHTTPNotAProxy& Error) {
    Attempt = {TCheckFailure::NotHTTPProxy, Error.Protocol(), false};
  } catch (const EHTTPConnectionClosed&) {
    Attempt.Failure = TCheckFailure::ConnectionClosed;
  } catch (const EHTTPInvalidStatusLine&) {
    Attempt.Failure = TCheckFailure::NotHTTP;
  } catch (const EHTTPProtocolError& Error) {
    Attempt = {TCheckFailure::HTTPProtocol, Error.what(), false};
  } catch (const ESocketError& Error) {
    Attempt.Failure = SocketFailure(Error);
  } catch (const std::exception& Error) {
    Attempt = {TCheckFailure::Other, Error.what(), false};
  }
  // What failed after the proxy opened the tunnel failed beyond it.
  Attempt.ProxyAnswered = Attempt.ProxyAnswered || Client->TunnelOpened();
  return Attempt;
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
    return {SocketFailure(Error), {}, false};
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
  TCurlCheckResult Result = CurlCheck(Request);
  if (Result.Error != TCheckFailure::None)
    return {Result.Error, std::move(Result.Detail), Result.ProxyAnswered};
  FResponseTime = std::max<uint32_t>(Result.ElapsedMs, 1);
  if (Result.StatusCode < 200 || Result.StatusCode > 299)
    return {
        TCheckFailure::TargetStatus,
        Result.StatusLine.empty() ? "HTTP status " + std::to_string(Result.StatusCode) : Result.StatusLine,
        true};
  return JudgePage(Result.Body);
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
  FCheckServer->SetWorkerCount(ThreadCount);
  if (FCheckMode == cmJudge) {
    FJudge = std::make_shared<TJudgeContext>();
    // The internal server is the judge unless one elsewhere is.
    FCheckServer->SetJudge(FSettings.JudgeURL.empty());
  }
}

TProxyChecker::~TProxyChecker() { Stop(); }

void TProxyChecker::AddProxies(const std::vector<std::string>& List) {
  FPendingProxies.insert(FPendingProxies.end(), List.begin(), List.end());
  Start();
}

TWorkThread* TProxyChecker::CreateWorkThread(TNotifyEvent OnTerminate) {
  return NewThread<TCheckProxyThread>(FCheckServer->DefaultPort(), OnTerminate, FConnectTimeout, FReadTimeout,
                                      FCheckMode, FSettings, FJudge);
}

void TProxyChecker::AcceptWorkResult(TWorkThread& Thread) {
  const TCheckProxyResult Result = AsCheckThread(Thread).GetResult();
  // A judge run that could not judge reports no proxy at all.
  if (!FJudgeError.empty())
    return;
  if (Result.CheckResult == crWorking && Result.Judge && FOnProxyJudged.Assigned())
    FOnProxyJudged(this, Result.Host, Result.Port, Result.UserName, Result.Password, Result.ProxyType,
                   *Result.Judge);
  if (Result.CheckResult == crWorking)
    FOnProxyWorking(this, Result.Host, Result.Port, Result.UserName, Result.Password, Result.ProxyType,
                    Result.ResponseTime);
  else
    FOnProxyFailed(this, Result.Definition,
                   {Result.ProxyType, Result.Failure, Result.FailReason,
                    Result.CheckResult == crBadDefinition ? TJudgedBy::Nothing
                    : Result.CheckResult == crPortClosed  ? TJudgedBy::Port
                                                          : TJudgedBy::Page});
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
  if (FCheckMode == cmJudge)
    PrepareJudge();
}

void TProxyChecker::PrepareJudge() {
  FJudgeError.clear();
  FJudge->OwnAddresses.clear();
  FJudge->Failed = false;
  const std::string Address = FSettings.ServerAddress();
  if (!Address.empty())
    FJudge->OwnAddresses.push_back(Address);
  if (FSettings.JudgeURL.empty()) {
    FJudge->BaseURL = Address.empty() ? std::string()
                                      : "http://" + (Address.find(':') != std::string::npos ? "[" + Address + "]" : Address) +
                                            ":" + std::to_string(FCheckServer->Port());
  } else {
    FJudge->BaseURL = FSettings.JudgeURL;
    while (!FJudge->BaseURL.empty() && FJudge->BaseURL.back() == '/')
      FJudge->BaseURL.pop_back();
  }
  for (const TNetworkInterface& Interface : GetNetworkInterfaces())
    FJudge->OwnAddresses.insert(FJudge->OwnAddresses.end(), Interface.IPv4Addresses.begin(),
                                Interface.IPv4Addresses.end());
  // What the judge sees of this machine without a proxy: behind address
  // translation, an address no interface here has.
  std::string Why;
  if (FJudge->BaseURL.empty()) {
    Why = CheckFailureText(TCheckFailure::NoServerAddress);
  } else {
    const std::string Token = NewJudgeToken();
    const std::unique_ptr<THTTPClient> Client = CreateHTTPClient();
    Client->SetConnectTimeout(FConnectTimeout);
    Client->SetReadTimeout(FReadTimeout);
    Client->SetTotalTimeout(CheckTimeLimit(FConnectTimeout, FReadTimeout, FSettings.NoTimeoutCeiling));
    try {
      const std::optional<TJudgeEcho> Echo =
          ParseJudgeEcho(Client->Get(FJudge->BaseURL + std::string(JudgePath) + Token));
      if (Echo && Echo->Token == Token)
        FJudge->OwnAddresses.push_back(Echo->Address);
      else
        Why = CheckFailureText(TCheckFailure::WrongAnswer);
    } catch (const std::exception& Error) {
      Why = Error.what();
    }
  }
  if (!Why.empty()) {
    // Never a guess: without our own address no proxy can be judged.
    FJudgeError = "The judge at " + (FJudge->BaseURL.empty() ? std::string("this machine") : FJudge->BaseURL) +
                  " does not answer a request without a proxy (" + Why + "); no proxy was checked";
    FJudge->Failed = true;
    ClearPendingWork();
  }
}

void TProxyChecker::DoCompleted() {
  TWorkThreadDirector::DoCompleted();
  if (FOnCompleted)
    FOnCompleted(this);
}

void TProxyChecker::ServeCheckRequest(const TCheckServerContext&, const THTTPRequest&,
                                      TCheckServerResponse& Response) {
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
  } catch (const std::exception& E) {
    // Raising here would leave the director half started: report once and
    // check on without the server.
    HandleException(
        std::make_exception_ptr(Exception(std::string("The check server cannot start: ") + E.what())));
    return;
  }
  for (int I = 0; I < LiveThreadCount(); ++I)
    AsCheckThread(Threads(I)).SetServerPort(FCheckServer->DefaultPort());
}

TSiteAnswer CheckSiteDirectly(const TProxyCheckerSettings& Settings, int32_t ConnectTimeout,
                              int32_t ReadTimeout) {
  const std::string URL = Settings.CheckURL.empty() ? Settings.PublicSiteURL : Settings.CheckURL;
  const int32_t TotalLimit = CheckTimeLimit(ConnectTimeout, ReadTimeout, Settings.NoTimeoutCeiling);
  TSiteAnswer Answer;
  std::string Body;
  const auto Start = std::chrono::steady_clock::now();
  if (IsHTTPS(URL)) {
    TCurlCheckRequest Request;
    Request.URL = URL;
    Request.ProxyKind = TCurlProxyKind::Direct;
    // The connect, and the TLS handshake's answer.
    Request.ConnectTimeoutMs = ConnectTimeout > 0 && ReadTimeout > 0 ? ConnectTimeout + ReadTimeout : 0;
    Request.TotalTimeoutMs = TotalLimit;
    Request.ReadTimeoutMs = ReadTimeout;
    Request.VerifyTLS = Settings.VerifyTLS;
    Request.CAFile = Settings.CAFile;
    TCurlCheckResult Result = CurlCheck(Request);
    if (Result.Error != TCheckFailure::None)
      return {Result.Error, std::move(Result.Detail), 0};
    if (Result.StatusCode < 200 || Result.StatusCode > 299)
      return {TCheckFailure::TargetStatus, Result.StatusLine.empty()
                                               ? "HTTP status " + std::to_string(Result.StatusCode)
                                               : Result.StatusLine,
              0};
    Body = std::move(Result.Body);
  } else {
    const std::unique_ptr<THTTPClient> Client = CreateHTTPClient();
    Client->SetConnectTimeout(ConnectTimeout);
    Client->SetReadTimeout(ReadTimeout);
    Client->SetTotalTimeout(TotalLimit);
    try {
      Body = Client->Get(URL);
    } catch (const EHTTPStatusError& Error) {
      return {TCheckFailure::TargetStatus, Error.what(), 0};
    } catch (const EHTTPConnectionClosed&) {
      return {TCheckFailure::ConnectionClosed, {}, 0};
    } catch (const EHTTPInvalidStatusLine&) {
      return {TCheckFailure::NotHTTP, {}, 0};
    } catch (const EHTTPProtocolError& Error) {
      return {TCheckFailure::HTTPProtocol, Error.what(), 0};
    } catch (const ESocketError& Error) {
      return {SocketFailure(Error), {}, 0};
    } catch (const std::exception& Error) {
      return {TCheckFailure::Other, Error.what(), 0};
    }
  }
  if (Body.empty())
    return {TCheckFailure::EmptyPage, {}, 0};
  if (!Settings.ExpectText.empty() && Body.find(Settings.ExpectText) == std::string::npos)
    return {TCheckFailure::KeywordNotFound, {}, 0};
  Answer.ElapsedMs = static_cast<uint32_t>(
      std::chrono::ceil<std::chrono::milliseconds>(std::chrono::steady_clock::now() - Start).count());
  return Answer;
}

std::string SiteAnswerText(const TSiteAnswer& Answer) {
  // The site's own status line, not one that came through a proxy.
  if (Answer.Failure == TCheckFailure::TargetStatus)
    return Answer.Detail;
  return CheckFailureText(Answer.Failure, Answer.Detail);
}
