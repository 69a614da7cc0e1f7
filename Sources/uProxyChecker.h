#pragma once

// Checking of proxy definitions on a pool of worker threads: the checking
// director and its worker threads. The internal check server whose "OK" page
// the workers fetch through each proxy is uCheckServer.h.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "uCheckFailure.h"
#include "uCheckServer.h"
#include "uHTTPClient.h"
#include "uJudge.h"
#include "uLocalNetwork.h"
#include "uProxy.h"
#include "uSockets.h"
#include "uWorkThread.h"

// How a proxy is judged.
enum TCheckMode : uint8_t {
  cmInternalServer = 0,  // port open, and a GET through a tunnel to our own server returns "OK"
  cmPublicSite = 1,      // port open, and a GET through a tunnel to the public site returns a page
  cmPortOnly = 2,        // the port accepts a TCP connection
  // The port, and a GET of the judge's page (uJudge.h) through the proxy:
  // forwarded by an HTTP proxy, inside the tunnel of a SOCKS one. The judge
  // (our own check server, or one at JudgeURL) echoes what reached it, and
  // the check tells what the proxy reveals.
  cmJudge = 3
};

enum TProxyCheckResult : uint8_t {
  crNone = 0,  // handed over, no outcome yet
  crWorking = 1,
  crBadDefinition = 2,  // the definition text cannot be parsed
  crPortClosed = 3,     // no TCP connection to the proxy
  crCheckFailed = 4     // connected, but the request through the proxy failed
};

// The root page fetched through each proxy in cmPublicSite.
inline constexpr const char* DefaultPublicSiteURL = "http://example.com/";

// The protocol a proxy is checked with.
enum class TProxyProtocol : uint8_t {
  HTTP,    // a CONNECT tunnel
  SOCKS4,  // SOCKS 4, or 4a for a target given by name
  SOCKS5,
  Auto  // HTTP CONNECT, then SOCKS5, then SOCKS4, up to the first the proxy answers in
};

// What the checks reach besides the proxies, and how they judge them; the
// defaults are the program's (HTTP CONNECT only, credentials judged by the
// port, the public site's root page).
struct TProxyCheckerSettings {
  // http://host[:port]/ of the public site.
  std::string PublicSiteURL = DefaultPublicSiteURL;
  // The address at which proxies reach the internal check server; asked again
  // for every check, on the check threads, so it must be safe to call from any
  // thread. An empty text fails every internal-server check.
  std::function<std::string()> ServerAddress = GetLocalIPAddress;
  // The internal check server takes the first free port from here upward.
  int32_t FirstServerPort = 1234;

  // Definitions may carry http:// socks4:// socks5:// with optional
  // user:password@ before the host (ParseProxyURLDefinition). Off: a scheme
  // makes a bad definition.
  bool ReadSchemes = false;
  // The protocol of definitions without a scheme.
  TProxyProtocol BareProtocol = TProxyProtocol::HTTP;
  // Credentials are sent and judged (HTTP: Proxy-Authorization: Basic on
  // CONNECT; SOCKS5: user name and password; SOCKS4: user id). Off: a bare
  // definition with a user name is judged by its port alone while the bare
  // protocol is HTTP; a definition written with a scheme, and a bare one
  // under any other protocol, always presents its credentials.
  bool CheckCredentials = false;
  // The cmPublicSite target when not empty: any http or https URL with host,
  // optional port and path (PublicSiteURL otherwise).
  std::string CheckURL;
  // An https check URL: whether its certificate is verified, and an extra CA
  // bundle to verify it with (empty: the operating system's).
  bool VerifyTLS = true;
  std::string CAFile;
  // Not empty: the page's body must contain it, else "keyword not found".
  std::string ExpectText;
  // A time-out of 0 sets no limit on its own steps; in the check's total
  // limit it counts as this many milliseconds, so that every check ends.
  int32_t NoTimeoutCeiling = 30000;
  // An HTTP check of an http page first proves the port with a connection of
  // its own, held open while the check runs on another (the window's way).
  // Off: the tunnel's own connection proves it, as for SOCKS, and the proxy
  // sees one connection a check instead of two.
  bool ProbeHTTPPort = true;
  // cmJudge: http://host[:port] of a judge elsewhere (proxychecker-cli
  // --serve-judge); empty: the internal check server, at ServerAddress.
  std::string JudgeURL;
};

// What the checks of a judge run share: where the judge is and this
// machine's own addresses, found when the run starts.
struct TJudgeContext {
  std::string BaseURL;  // http://host:port, without a path
  std::vector<std::string> OwnAddresses;
  // The judge could not be asked: no check goes out.
  bool Failed = false;
};

// The check site fetched once without a proxy, judged as a check through a
// proxy judges it: a 2xx status, a page that is not empty, the keyword. It
// tells whether a run whose every proxy failed was let down by its site.
struct TSiteAnswer {
  TCheckFailure Failure = TCheckFailure::None;
  // For a failure: the status line of TargetStatus, the detail of the others.
  std::string Detail;
  uint32_t ElapsedMs = 0;  // of an answer that passed
};
// The page is Settings.CheckURL, or PublicSiteURL when that is empty; the
// time-outs are those of a check, with the same total limit. Any thread.
TSiteAnswer CheckSiteDirectly(const TProxyCheckerSettings& Settings, int32_t ConnectTimeout,
                              int32_t ReadTimeout);
// What CheckSiteDirectly found, for the user: "refused", "time-out",
// "HTTP/1.1 503 Service Unavailable", "keyword not found", ...
std::string SiteAnswerText(const TSiteAnswer& Answer);

// What a verdict rests on.
enum class TJudgedBy : uint8_t {
  Nothing,  // the definition could not be read
  Port,     // the port alone: port mode, a proxy whose credentials are not checked, a closed port
  Page      // a page fetched through the proxy
};

// "port", "page", or "" for Nothing.
const char* JudgedByName(TJudgedBy JudgedBy);

// How the check of a failed definition ended.
struct TFailedCheck {
  // The protocol that was tried last; ptUnknown when none was, or when every
  // one of an automatic check failed.
  TProxyType ProxyType = ptUnknown;
  TCheckFailure Failure = TCheckFailure::None;
  std::string Reason;  // CheckFailureText's, short English
  TJudgedBy JudgedBy = TJudgedBy::Nothing;
};

// One finished task, as GetResult hands it out.
struct TCheckProxyResult {
  TProxyCheckResult CheckResult = crNone;
  std::string Host;
  int32_t Port = 0;
  std::string UserName;
  std::string Password;
  TProxyType ProxyType = ptUnknown;
  std::string Definition;
  uint32_t ResponseTime = 0;
  // Why the check failed (None when working), and the same as the short
  // English reason: "refused", "time-out", a status line, ...
  TCheckFailure Failure = TCheckFailure::None;
  std::string FailReason;
  // A working proxy of a judge run.
  std::optional<TJudgeResult> Judge;
};

// A worker that checks one definition per task, always in the same mode.
// Made with NewThread; deletes itself after OnTerminate.
class TCheckProxyThread : public TWorkThread {
 public:
  // Judge: the run's judge context (cmJudge), filled before the first task
  // is handed over.
  TCheckProxyThread(uint16_t ServerPort, TNotifyEvent OnTerminate, int32_t ConnectTimeout,
                    int32_t ReadTimeout, TCheckMode CheckMode, TProxyCheckerSettings Settings = {},
                    std::shared_ptr<const TJudgeContext> Judge = {});

  // Main thread, thread idle: the next definition to check.
  void SetTask(const std::string& Definition);
  // Main thread, thread finished: the outcome of the last task.
  TCheckProxyResult GetResult() const;

  uint16_t ServerPort() const { return static_cast<uint16_t>(FServerPort); }
  // Main thread, thread idle: the internal check server moved to Port.
  void SetServerPort(uint16_t Port);

 protected:
  void DoWork() override;

 private:
  // One protocol's try: why it failed (None: it worked), what the kind
  // leaves open, and whether the proxy had answered in the protocol before it
  // failed.
  struct TAttempt {
    TCheckFailure Failure = TCheckFailure::None;
    std::string Detail;
    bool ProxyAnswered = false;
    // The attempt's own connection to the proxy failed (its port is closed).
    bool PortClosed = false;
  };
  // The proxy answered in the attempt's protocol, whatever its verdict.
  static bool Spoke(const TAttempt& Attempt);
  // Records a failed task; the reason text is made here.
  void Fail(TProxyCheckResult CheckResult, TProxyType ProxyType, TAttempt Attempt);
  // The page to fetch through the proxy; empty when the internal check
  // server has no address.
  std::string TargetURL() const;
  // Sent and Tunnel (judge runs): our request's header lines, and the tunnel
  // it went in ("SOCKS5 tunnel"), if any; the judgement goes to FJudge.
  TAttempt JudgePage(const std::string& Body, const THTTPHeaders& Sent = {}, std::string_view Tunnel = {});
  // ProxyAddress: the proxy's numeric address once a libcurl request needed
  // it, kept for the next protocol.
  TAttempt CheckThroughProxy(TProxyType Protocol, const TTotalLimit& Limit, std::string& ProxyAddress);
  // Our own client through a CONNECT tunnel (http targets).
  // Through our own client. A SOCKS attempt's connection to the proxy is
  // made here, so that its failure tells a closed port (PortClosed).
  TAttempt RequestCheckPage(TProxyType Protocol, const std::string& URL, const TTotalLimit& Limit);
  // SOCKS proxies, and https targets through any proxy.
  TAttempt RequestWithCurl(TProxyType Protocol, const std::string& URL, const TTotalLimit& Limit,
                           std::string& ProxyAddress);

  uint32_t FServerPort;
  // The task record: written by the main thread in SetTask and read in
  // GetResult, touched by the worker only inside DoWork; the thread's state
  // hands it over.
  std::string FDefinition;
  TProxyCheckResult FCheckResult = crNone;
  std::string FHost;
  int32_t FPort = 0;
  std::string FUserName;
  std::string FPassword;
  TProxyType FProxyType = ptUnknown;
  uint32_t FResponseTime = 0;
  TCheckFailure FFailure = TCheckFailure::None;
  std::string FFailReason;
  std::optional<TJudgeResult> FJudge;
  // This task's judge token.
  std::string FJudgeToken;
  // This task's credentials are sent and judged.
  bool FPresentCredentials = false;
  // Written without a protocol: the bare protocol setting chose it.
  bool FBareDefinition = true;
  // Fixed at construction.
  const int32_t FConnectTimeout;
  const int32_t FReadTimeout;
  // The whole check's limit: two connects and four reads, a time-out of
  // none counting as the settings' NoTimeoutCeiling.
  const int32_t FCheckTimeout;
  const TCheckMode FCheckMode;
  const TProxyCheckerSettings FSettings;
  const std::shared_ptr<const TJudgeContext> FJudgeContext;
};

using TProxyWorkingEvent =
    TMethod<void(TObject* Sender, const std::string& Host, int32_t Port, const std::string& UserName,
                 const std::string& Password, TProxyType ProxyType, uint32_t ResponseTime)>;
using TProxyFailedEvent =
    TMethod<void(TObject* Sender, const std::string& Definition, const TFailedCheck& Check)>;
// A working proxy of a judge run, just before OnProxyWorking reports it.
using TProxyJudgedEvent =
    TMethod<void(TObject* Sender, const std::string& Host, int32_t Port, const std::string& UserName,
                 const std::string& Password, TProxyType ProxyType, const TJudgeResult& Judge)>;

// The checking director: queues definitions, checks them on ThreadCount
// workers and reports each checked one exactly once, on the main thread,
// through OnProxyWorking or OnProxyFailed. Main thread only.
class TProxyChecker : public TWorkThreadDirector {
 public:
  // OnProxyWorking and OnProxyFailed are required (assertions); the internal
  // check server's port is chosen here.
  TProxyChecker(int ThreadCount, int32_t ConnectTimeout, int32_t ReadTimeout, TCheckMode CheckMode,
                TProxyWorkingEvent OnProxyWorking, TProxyFailedEvent OnProxyFailed,
                TNotifyEvent OnCompleted = {}, TProxyCheckerSettings Settings = {});
  // Stops first: checks that finish meanwhile are still reported.
  ~TProxyChecker() override;

  // Appends the definitions in their order (the last one is checked first),
  // then starts. The caller keeps List.
  void AddProxies(const std::vector<std::string>& List);

  const TCheckServer& CheckServer() const { return *FCheckServer; }
  TCheckServer& CheckServer() { return *FCheckServer; }
  int32_t ConnectTimeout() const { return FConnectTimeout; }
  int32_t ReadTimeout() const { return FReadTimeout; }
  TCheckMode CheckMode() const { return FCheckMode; }
  int PendingCount() const { return static_cast<int>(FPendingProxies.size()); }
  void SetOnProxyJudged(TProxyJudgedEvent Value) { FOnProxyJudged = Value; }
  // cmJudge: why the run could not judge (the judge did not answer a direct
  // request at its start, so this machine's own address is unknown); its
  // work was then dropped. Empty otherwise.
  const std::string& JudgeError() const { return FJudgeError; }

 protected:
  TWorkThread* CreateWorkThread(TNotifyEvent OnTerminate) override;
  void AcceptWorkResult(TWorkThread& Thread) override;
  void AssignWork(TWorkThread& Thread) override;
  bool HasPendingWork() override;
  void ClearPendingWork() override;
  void DoStopped() override;
  void DoStarted() override;
  void DoCompleted() override;

 private:
  void ServeCheckRequest(const TCheckServerContext& Context, const THTTPRequest& Request,
                         TCheckServerResponse& Response);
  void StartCheckServer();
  // cmJudge, at the start of a run: the judge's address and this machine's
  // own addresses, or FJudgeError.
  void PrepareJudge();

  TProxyWorkingEvent FOnProxyWorking;
  TProxyJudgedEvent FOnProxyJudged;
  std::shared_ptr<TJudgeContext> FJudge;
  std::string FJudgeError;
  TProxyFailedEvent FOnProxyFailed;
  TNotifyEvent FOnCompleted;
  std::vector<std::string> FPendingProxies;
  // Released before the queue.
  std::unique_ptr<TCheckServer> FCheckServer;
  int32_t FConnectTimeout;
  int32_t FReadTimeout;
  TCheckMode FCheckMode;
  TProxyCheckerSettings FSettings;
};
