/*
 * Ties a retriever and a checker into one run. The retriever hands candidate lists to
 * HandleCandidates, which drops texts already seen and passes the rest to the checker. The
 * checker's callbacks record working proxies in FProxies and FBySpeed, failures in FFailed and
 * FFailedChecks, and judgements in FJudgements. FSeen fills only as checks finish.
 * DirectorCompleted is wired to both directors and raises OnCompleted once neither of them is
 * active and no Stop is under way. The free functions below turn the counters into translated
 * statistics, summaries and a progress figure.
 */
#include "uProxyManager.h"

#include <QCoreApplication>

#include <algorithm>

#include "uOSUtils.h"
#include "uProxyDefinition.h"
#include "uProxyProvider.h"

// FReadSchemes and FBareProtocol are copied in the initialiser list because Settings is moved into
// the checker later in the body.
TProxyManager::TProxyManager(int ThreadCount, int32_t PortTimeout, int32_t ReadTimeout, TCheckMode CheckMode,
                             std::string SlotPath, TLogEvent OnLog, TProxyCheckerSettings Settings)
    : FReadSchemes(Settings.ReadSchemes), FBareProtocol(Settings.BareProtocol) {
  FSeen.reserve(256);
  FRetriever = std::make_unique<TProxyProviderListRetriever>(
      ThreadCount, TListRetrievedEvent::Bind<&TProxyManager::HandleCandidates>(this), std::move(SlotPath),
      OnLog);
  FChecker = std::make_unique<TProxyChecker>(
      ThreadCount, PortTimeout, ReadTimeout, CheckMode,
      TProxyWorkingEvent::Bind<&TProxyManager::HandleProxyWorking>(this),
      TProxyFailedEvent::Bind<&TProxyManager::HandleProxyFailed>(this),
      TNotifyEvent::Bind<&TProxyManager::DirectorCompleted>(this), std::move(Settings));
  // Both directors report completion to the same handler, which raises the manager's event only
  // when both are idle.
  FChecker->SetOnProxyJudged(TProxyJudgedEvent::Bind<&TProxyManager::HandleProxyJudged>(this));
  FRetriever->SetOnCompleted(TNotifyEvent::Bind<&TProxyManager::DirectorCompleted>(this));
  ResetCounters();
}

TProxyManager::~TProxyManager() {
  // Stopping first means no director delivers into containers that are being cleared.
  Stop();
  // The results go first, then the directors (checker before retriever).
  FBySpeed.clear();
  FProxies = TProxies();
  FFailed.clear();
  FFailedChecks.clear();
  FJudgements.clear();
  // Once FChecker is null, any completion the retriever still raises while it is destroyed is
  // ignored by DirectorCompleted.
  FChecker.reset();
  FRetriever.reset();
}

namespace {

std::string SeenKey(std::string_view Protocol, const std::string& Host, int32_t Port,
                    const std::string& UserName, const std::string& Password) {
  // Line breaks cannot stand in a definition, so the parts cannot run into
  // each other.
  std::string Key(Protocol);
  for (const std::string& Part : {Host, std::to_string(Port), UserName, Password}) {
    Key += '\n';
    Key += Part;
  }
  return Key;
}

}  // namespace

// This builds the same key form that HandleProxyWorking and HandleProxyFailed insert into FSeen,
// so a lookup here matches a finished check.
std::string TProxyManager::CandidateKey(const std::string& Definition) const {
  TProxyType Type = ptUnknown;
  std::string Host, UserName, Password;
  int32_t Port = 0;
  try {
    ParseProxyURLDefinition(Definition, Type, Host, Port, UserName, Password);
  } catch (const Exception&) {
    // An unparsable text is its own key, so it only ever matches an identical text.
    return Definition;
  }
  const char* Protocol = ProxyTypeName(Type);
  // A definition without a scheme is keyed with the protocol it will be checked with, so that it
  // matches the key of the working proxy it turns into.
  if (Type == ptUnknown) {
    switch (FBareProtocol) {
      case TProxyProtocol::HTTP:
        Protocol = ProxyTypeName(ptHTTP);
        break;
      case TProxyProtocol::SOCKS4:
        Protocol = ProxyTypeName(ptSOCKS4);
        break;
      case TProxyProtocol::SOCKS5:
        Protocol = ProxyTypeName(ptSOCKS5);
        break;
      case TProxyProtocol::Auto:
        // With Auto every protocol is tried, and HandleProxyWorking also inserts an "auto" key for
        // this case.
        Protocol = "auto";
        break;
    }
  }
  return SeenKey(Protocol, Host, Port, UserName, Password);
}

void TProxyManager::AddProvider(TProxyProvider* Provider) { FRetriever->AddProvider(Provider); }

std::string TProxyManager::ThreadShortage() const {
  // The checker's message wins when it is not empty; otherwise the retriever's is returned, which
  // may itself be empty.
  return FChecker->ThreadShortage().empty() ? FRetriever->ThreadShortage() : FChecker->ThreadShortage();
}

bool TProxyManager::Busy() const { return FChecker->Active() || FRetriever->Active(); }

void TProxyManager::Stop() {
  // FStopping counts nested stops. The TLeave guard lowers it again even if a director's Stop
  // throws, and while it is above zero DirectorCompleted raises nothing.
  ++FStopping;
  struct TLeave {
    int& Stopping;
    ~TLeave() { --Stopping; }
  } Leave{FStopping};
  FRetriever->Stop();
  FChecker->Stop();
  // The counters are saved before ResetCounters zeroes them, so RunProgress can still show how
  // many candidates were known.
  FTotalAtStop = FTotal;
  FDuplicatesAtStop = FDuplicates;
  FSeen.clear();
  ResetCounters();
}

void TProxyManager::DirectorCompleted(TObject*) {
  // While the manager goes, a director may outlive the other.
  if (!FChecker || !FRetriever)
    return;
  // Only the last director to become idle triggers the event. If the checker finishes while the
  // retriever still downloads, nothing is raised; the retriever's later completion raises it.
  if (FStopping == 0 && !Busy() && FOnCompleted)
    FOnCompleted(this);
}

void TProxyManager::ResetCounters() {
  FDuplicates = 0;
  FTotal = 0;
}

std::unique_ptr<TProxy> TProxyManager::TakeFastest() {
  if (FBySpeed.empty())
    return nullptr;
  // The key (ResponseTime, arrival) puts the fastest first, and at equal times the earlier arrival
  // first.
  const auto Fastest = FBySpeed.begin();
  const TProxy* Proxy = Fastest->second;
  // The map entry is erased before the proxy is taken out of FProxies.
  FBySpeed.erase(Fastest);
  return FProxies.Extract(Proxy);
}

void TProxyManager::HandleCandidates(const std::vector<std::string>& List) {
  // A text counts as a duplicate only once a check of it has finished; copies
  // still queued or under way all go to the checker.
  std::vector<std::string> Accepted;
  Accepted.reserve(List.size());
  for (const std::string& Text : List) {
    // With schemes read, the lookup uses the normalised CandidateKey; otherwise it uses the raw
    // text.
    if (FSeen.count(FReadSchemes ? CandidateKey(Text) : Text))
      ++FDuplicates;
    else
      Accepted.push_back(Text);
  }
  // Total counts only accepted texts. Rejected copies are counted in FDuplicates instead.
  FTotal += static_cast<int32_t>(Accepted.size());
  FChecker->AddProxies(Accepted);
}

void TProxyManager::HandleProxyWorking(TObject*, const std::string& Host, int32_t Port,
                                       const std::string& UserName, const std::string& Password,
                                       TProxyType ProxyType, uint32_t ResponseTime) {
  if (FReadSchemes) {
    FSeen.insert(SeenKey(ProxyTypeName(ProxyType), Host, Port, UserName, Password));
    // A bare definition checked with every protocol found this one.
    if (FBareProtocol == TProxyProtocol::Auto)
      FSeen.insert(SeenKey("auto", Host, Port, UserName, Password));
  } else {
    FSeen.insert(MakeProxyKey(Host, Port, UserName, Password));
  }
  const TProxy& Proxy = FProxies.Add(ProxyType, Host, Port, UserName, Password, ResponseTime);
  // FArrivals rises with each working proxy, so equal response times keep their arrival order and
  // no two entries share a key.
  FBySpeed.emplace(std::make_pair(ResponseTime, FArrivals++), &Proxy);
}

void TProxyManager::HandleProxyJudged(TObject*, const std::string& Host, int32_t Port, const std::string& UserName,
                                      const std::string& Password, TProxyType ProxyType, const TJudgeResult& Judge) {
  // A later judgement of the same definition replaces the earlier one.
  FJudgements[FormatProxyDefinition(ProxyType, Host, Port, UserName, Password)] = Judge;
}

const TJudgeResult* TProxyManager::JudgementOf(const TProxy& Proxy) const {
  // The lookup uses the same FormatProxyDefinition text that HandleProxyJudged stored under.
  const auto Found = FJudgements.find(
      FormatProxyDefinition(Proxy.ProxyType(), Proxy.Host(), Proxy.Port(), Proxy.UserName(), Proxy.Password()));
  return Found == FJudgements.end() ? nullptr : &Found->second;
}

const std::string& TProxyManager::JudgeError() const { return FChecker->JudgeError(); }

void TProxyManager::HandleProxyFailed(TObject*, const std::string& Definition, const TFailedCheck& Check) {
  // Remembering the failure makes later copies of the same candidate count as duplicates.
  FSeen.insert(FReadSchemes ? CandidateKey(Definition) : Definition);
  // FFailed and FFailedChecks are appended together, so equal indexes describe the same candidate.
  FFailed.push_back(Definition);
  FFailedChecks.push_back(Check);
}

namespace {

// The statistics and the summary are Russian, or their translation where one
// is loaded.
std::string Counter(const char* Text, int Value) {
  // Text is translated in the "TProxyManager" context and %1 is filled with Value.
  return QCoreApplication::translate("TProxyManager", Text).arg(Value).toStdString();
}

}  // namespace

std::string FoundText(const TProxyManager& Manager) {
  // QT_TRANSLATE_NOOP only marks the text for translation; Counter translates it at run time.
  return Counter(QT_TRANSLATE_NOOP("TProxyManager", "Найдено: %1"), Manager.Total());
}

std::string WorkingText(const TProxyManager& Manager) {
  return Counter(QT_TRANSLATE_NOOP("TProxyManager", "Рабочих: %1"), Manager.Proxies().Count());
}

std::string FailedText(const TProxyManager& Manager) {
  return Counter(QT_TRANSLATE_NOOP("TProxyManager", "Не рабочих: %1"),
                 static_cast<int>(Manager.Failed().size()));
}

std::string DuplicatesText(const TProxyManager& Manager) {
  return Counter(QT_TRANSLATE_NOOP("TProxyManager", "Дубликатов: %1"), Manager.Duplicates());
}

std::string CompletionSummary(const TProxyManager& Manager, int Working, uint64_t ElapsedMs) {
  // Failed comes from the list of failures, while Duplicates and Total come from the counters,
  // which a Stop zeroes.
  return CompletionSummary(Working, static_cast<int>(Manager.Failed().size()), Manager.Duplicates(),
                           Manager.Total(), ElapsedMs);
}

std::string CompletionSummary(int Working, int Failed, int Duplicates, int Total, uint64_t ElapsedMs) {
  // The placeholders are filled in order: %1 is the elapsed time, %2 working, %3 failed, %4
  // duplicates and %5 total.
  return QCoreApplication::translate("TProxyManager",
                                     "Завершено за %1. Найдено %2, отсеяно %3, дубликатов %4, всего %5")
      .arg(QString::fromStdString(TimeSpanToStr(ElapsedMs)))
      .arg(Working)
      .arg(Failed)
      .arg(Duplicates)
      .arg(Total)
      .toStdString();
}

std::string SiteAnswerSummary(const TSiteAnswer& Answer) {
  // A failure of None means the check site answered directly, which is reported with its time.
  if (Answer.Failure == TCheckFailure::None)
    return QCoreApplication::translate("TProxyManager",
                                       "Все прокси отказали, но сайт проверки без прокси отвечает (за %1 мс)")
        .arg(Answer.ElapsedMs)
        .toStdString();
  return QCoreApplication::translate("TProxyManager",
                                     "Все прокси отказали; сайт проверки и без прокси не проходит проверку: %1")
      .arg(QString::fromStdString(SiteAnswerText(Answer)))
      .toStdString();
}

int TRunProgress::Percent() const {
  if (Known <= 0)
    return 0;
  // The product is widened to 64 bits so Checked * 100 cannot overflow. For example, 21 of 50
  // gives 2100 / 50 = 42, and 60 of 50 is capped at 100.
  return static_cast<int>(std::min<int64_t>(100, int64_t{Checked} * 100 / Known));
}

TRunProgress RunProgress(const TProxyManager& Manager) {
  TRunProgress Progress;
  Progress.Checked = Manager.Proxies().Count() + static_cast<int32_t>(Manager.Failed().size());
  // A stop zeroes the total; what was known then still counts.
  Progress.Known = std::max({Manager.Total(), Manager.TotalAtStop(), Progress.Checked});
  return Progress;
}

std::string ProgressText(const TRunProgress& Progress) {
  return Format("%d%% (%d/%d)", Progress.Percent(), Progress.Checked, Progress.Known);
}
