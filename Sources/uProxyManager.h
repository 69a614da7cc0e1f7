#pragma once

// One check run: providers in, candidates de-duplicated and checked on the
// checking director, counters kept, working proxies handed out fastest first.
// Main thread only.

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "uProxy.h"
#include "uProxyChecker.h"
#include "uProxyProviderListRetriever.h"

class TProxyProvider;

class TProxyManager : public TObject {
 public:
  // Both directors get ThreadCount threads; PortTimeout and ReadTimeout are
  // the checker's connect and read time-outs. SlotPath empty: no slot. OnLog
  // may be unassigned. Nothing runs until a provider is added.
  TProxyManager(int ThreadCount, int32_t PortTimeout, int32_t ReadTimeout, TCheckMode CheckMode,
                std::string SlotPath, TLogEvent OnLog, TProxyCheckerSettings Settings = {});
  // Stops first, so running page loads and checks are waited for.
  ~TProxyManager() override;
  TProxyManager(const TProxyManager&) = delete;
  TProxyManager& operator=(const TProxyManager&) = delete;

  // Hands the provider to retrieval; a typed list reaches the checker before
  // this returns. Raises "Unknown provider type".
  void AddProvider(TProxyProvider* Provider);
  // True while either director is active.
  bool Busy() const;
  // Stops retrieval, then checking (their running tasks finish and are
  // delivered), forgets what was seen and zeroes the counters. The results
  // stay.
  void Stop();
  // Runs as soon as the run has become idle (neither director active) after
  // its last result came in; not during Stop, whose caller knows when it
  // returns. May be unassigned.
  void SetOnCompleted(TNotifyEvent Handler) { FOnCompleted = Handler; }
  // Each problem of retrieval (a page that could not be read, pages the slot
  // could not read), once, on the main thread; may be unassigned.
  void SetOnRetrievalError(TLogEvent Handler) { FRetriever->SetOnError(Handler); }
  // True when the run had sources and not one of them could be read.
  bool EverySourceFailed() const { return FRetriever->SourcesFailed() > 0 && FRetriever->SourcesRead() == 0; }
  // Empty, or why a director of the run got fewer threads than asked for
  // (TWorkThreadDirector::ThreadShortage); checking's first.
  std::string ThreadShortage() const;
  // A director got no thread at all: candidates or pages were dropped.
  bool Starved() const { return FChecker->Starved() || FRetriever->Starved(); }
  // Total and Duplicates as they were when the last Stop reset them.
  int32_t TotalAtStop() const { return FTotalAtStop; }
  int32_t DuplicatesAtStop() const { return FDuplicatesAtStop; }
  // The fastest working proxy left, ties to the one found first; nullptr when
  // none is left. The caller owns it.
  std::unique_ptr<TProxy> TakeFastest();

  const TProxies& Proxies() const { return FProxies; }
  const std::vector<std::string>& Failed() const { return FFailed; }
  // How each check of Failed ended, at the same index.
  const std::vector<TFailedCheck>& FailedChecks() const { return FFailedChecks; }
  // A judge run: what the judge said of a working proxy; nullptr when it was
  // not judged.
  const TJudgeResult* JudgementOf(const TProxy& Proxy) const;
  // A judge run that could not judge: why (TProxyChecker::JudgeError).
  const std::string& JudgeError() const;
  int32_t Duplicates() const { return FDuplicates; }
  int32_t Total() const { return FTotal; }

  TProxyChecker& Checker() { return *FChecker; }
  TProxyProviderListRetriever& Retriever() { return *FRetriever; }

 private:
  void HandleCandidates(const std::vector<std::string>& List);
  void HandleProxyWorking(TObject* Sender, const std::string& Host, int32_t Port, const std::string& UserName,
                          const std::string& Password, TProxyType ProxyType, uint32_t ResponseTime);
  void HandleProxyFailed(TObject* Sender, const std::string& Definition, const TFailedCheck& Check);
  void HandleProxyJudged(TObject* Sender, const std::string& Host, int32_t Port, const std::string& UserName,
                         const std::string& Password, TProxyType ProxyType, const TJudgeResult& Judge);
  void ResetCounters();
  void DirectorCompleted(TObject* Sender);
  // With schemes read: the text under which a candidate is remembered, the
  // protocol it is checked with and its parsed parts; the text itself when it
  // cannot be parsed.
  std::string CandidateKey(const std::string& Definition) const;

  // Texts whose check has finished in this run: keys of working proxies,
  // definitions of failed ones. With schemes read, both are CandidateKey
  // texts instead, so that one proxy written two ways is one candidate.
  std::unordered_set<std::string> FSeen;
  bool FReadSchemes = false;
  TProxyProtocol FBareProtocol = TProxyProtocol::HTTP;
  std::unique_ptr<TProxyChecker> FChecker;
  std::unique_ptr<TProxyProviderListRetriever> FRetriever;
  int32_t FDuplicates = 0;
  int32_t FTotal = 0;
  TProxies FProxies;
  std::vector<std::string> FFailed;
  std::vector<TFailedCheck> FFailedChecks;
  // By the working proxy's FormatProxyDefinition.
  std::unordered_map<std::string, TJudgeResult> FJudgements;
  // The working proxies by response time, then by the order they came in.
  std::map<std::pair<uint32_t, uint64_t>, const TProxy*> FBySpeed;
  uint64_t FArrivals = 0;
  TNotifyEvent FOnCompleted;
  int FStopping = 0;
  int32_t FTotalAtStop = 0;
  int32_t FDuplicatesAtStop = 0;
};

// The four statistics lines as the window and the command line show them, in
// the program's language.
std::string FoundText(const TProxyManager& Manager);
std::string WorkingText(const TProxyManager& Manager);
std::string FailedText(const TProxyManager& Manager);
std::string DuplicatesText(const TProxyManager& Manager);

// The line that closes a run: Working is the number of working proxies before
// they were taken out; ElapsedMs the run's duration.
std::string CompletionSummary(const TProxyManager& Manager, int Working, uint64_t ElapsedMs);
std::string CompletionSummary(int Working, int Failed, int Duplicates, int Total, uint64_t ElapsedMs);
// The line after the summary of a run whose every proxy failed: whether the
// check site answers without a proxy (CheckSiteDirectly), and how.
std::string SiteAnswerSummary(const TSiteAnswer& Answer);

// How far a run has come: the candidates checked (working or failed) against
// all the candidates known so far, which grows while pages are still being
// read. After a stop, those known when it stopped.
struct TRunProgress {
  int32_t Checked = 0;
  int32_t Known = 0;
  // Whole per cent, rounded down: 100 only when every known one is checked;
  // 0 while none is known.
  int Percent() const;
};
// Read before the working proxies are taken out.
TRunProgress RunProgress(const TProxyManager& Manager);
// "42% (21/50)", as the command line shows it beside its counters.
std::string ProgressText(const TRunProgress& Progress);
