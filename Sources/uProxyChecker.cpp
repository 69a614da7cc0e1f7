#include "uProxyChecker.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <exception>

#include "uMainThread.h"

namespace {

const char* const Unit = "Sources/uProxyChecker";

// A client that connects and then says nothing holds a connection thread no
// longer than this per wait.
constexpr int RequestTimeoutMs = 10000;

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

void TCheckProxyThread::DoWork() {
  FUserName.clear();
  FPassword.clear();
  FHost.clear();
  try {
    ParseProxyDefinition(FDefinition, FHost, FPort, FUserName, FPassword);
  } catch (const Exception&) {
    FCheckResult = crBadDefinition;
    return;
  }

  // A proxy that answers a byte at a time cannot hold the check for ever.
  const TTotalLimit Limit(FCheckTimeout);
  // The probe connection stays open while the HTTP check runs on its own.
  TSocket Probe;
  try {
    Probe = TSocket::Connect(FHost, static_cast<uint16_t>(FPort), FConnectTimeout);
  } catch (const ESocketError&) {
    FCheckResult = crPortClosed;
    return;
  }

  // A proxy with credentials is judged by its port alone.
  if (FCheckMode == cmPortOnly || !FUserName.empty() || CheckThroughProxy(Limit)) {
    FCheckResult = crWorking;
    FProxyType = ptHTTP;
  } else {
    FCheckResult = crCheckFailed;
  }
}

bool TCheckProxyThread::CheckThroughProxy(const TTotalLimit& Limit) {
  const std::unique_ptr<THTTPClient> Client = CreateHTTPClient();
  Client->SetTunnel(FHost, static_cast<uint16_t>(FPort));
  return RequestCheckPage(*Client, Limit);
}

bool TCheckProxyThread::RequestCheckPage(THTTPClient& Client, const TTotalLimit& Limit) {
  Client.SetConnectTimeout(FConnectTimeout);
  Client.SetReadTimeout(FReadTimeout);
  try {
    // What the probe left of the check's time.
    Client.SetTotalTimeout(Limit.Bound(0));
    const auto Start = std::chrono::steady_clock::now();
    bool Result;
    if (FCheckMode != cmInternalServer) {
      Result = !Client.Get(FSettings.PublicSiteURL).empty();
    } else {
      const std::string URL = "http://" + FSettings.ServerAddress() + ":" + std::to_string(FServerPort);
      Result = Client.Get(URL) == "OK";
    }
    // Rounded up: a request that was made never reads as 0, the value that
    // says no request was made.
    const auto Elapsed =
        std::chrono::ceil<std::chrono::milliseconds>(std::chrono::steady_clock::now() - Start);
    FResponseTime = static_cast<uint32_t>(Elapsed.count());
    return Result;
  } catch (const std::exception&) {
    return false;
  }
}

TCheckServer::TCheckServer()
    : FServer([this](std::string_view Received) { return Answer(Received); },
              TEventServer::TLimits{RequestTimeoutMs, (1u << 20) + (1u << 16), 16384}) {}

TCheckServer::~TCheckServer() { FServer.Stop(); }

void TCheckServer::SetDefaultPort(uint16_t Value) {
  Assert(!Active(), Unit);
  FDefaultPort = Value;
}

void TCheckServer::SetOnCommandGet(TCommandGetEvent Handler) {
  Assert(!Active(), Unit);
  FOnCommandGet = Handler;
}

void TCheckServer::SetActive(bool Value) {
  if (Value)
    FServer.Start(FDefaultPort, TTCPServer::ssAnyAddress);
  else
    FServer.Stop();
}

std::string TCheckServer::FormatReply(const std::string& Command, const TCheckServerResponse& Response) {
  std::string Reply = "HTTP/1.1 200 OK\r\nConnection: close\r\n";
  if (!Response.ContentText.empty())
    Reply += "Content-Type: text/html\r\n";
  Reply += "Content-Length: " + std::to_string(Response.ContentText.size()) + "\r\n\r\n";
  if (Command != "HEAD")
    Reply += Response.ContentText;
  return Reply;
}

namespace {

// A request that has not arrived whole yet.
class ERequestIncomplete : public std::exception {};

// The bytes received so far, as a byte source that runs out.
class TReceivedBytes : public THTTPByteSource {
 public:
  explicit TReceivedBytes(std::string_view Bytes) : FBytes(Bytes) {}
  size_t Read(char* Buffer, size_t Size) override {
    if (FBytes.empty())
      throw ERequestIncomplete();
    const size_t Count = std::min(Size, FBytes.size());
    std::memcpy(Buffer, FBytes.data(), Count);
    FBytes.remove_prefix(Count);
    return Count;
  }

 private:
  std::string_view FBytes;
};

}  // namespace

std::optional<std::string> TCheckServer::Answer(std::string_view Received) {
  TReceivedBytes Source(Received);
  THTTPLimits Limits;
  Limits.MaxBodySize = 1u << 20;
  THTTPReader Reader(Source, Limits);
  THTTPRequest Request;
  try {
    // A request that breaks the protocol raises on: closed without a reply.
    Request = ReadHTTPRequest(Reader);
  } catch (const ERequestIncomplete&) {
    return std::nullopt;
  }
  TCheckServerResponse Response;
  if ((Request.Command == "GET" || Request.Command == "HEAD" || Request.Command == "POST") && FOnCommandGet)
    FOnCommandGet(Request, Response);
  return FormatReply(Request.Command, Response);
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
