#pragma once

// Collects what a proxy checker reports, for the tests and the benchmark.

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "uMainThread.h"
#include "uOSUtils.h"
#include "uProxyChecker.h"

struct TCheckReport {
  bool Working = false;
  std::string Definition;  // failed ones only
  std::string Host;
  int32_t Port = 0;
  std::string UserName;
  std::string Password;
  TProxyType ProxyType = ptUnknown;
  uint32_t ResponseTime = 0;
  TObject* Sender = nullptr;
  std::string FailReason;  // failed ones only
  TJudgedBy JudgedBy = TJudgedBy::Nothing;  // failed ones only
};

class TCheckRecorder : public TObject {
 public:
  TProxyWorkingEvent OnWorking() { return TProxyWorkingEvent::Bind<&TCheckRecorder::ProxyWorking>(this); }
  TProxyFailedEvent OnFailed() { return TProxyFailedEvent::Bind<&TCheckRecorder::ProxyFailed>(this); }
  TNotifyEvent OnCompleted() { return TNotifyEvent::Bind<&TCheckRecorder::Completed>(this); }

  std::vector<TCheckReport> Reports;
  int CompletedCount = 0;

  // The reports for a definition: a failed one by its text, a working one by
  // host:port[:user:password].
  std::vector<TCheckReport> For(const std::string& Definition) const {
    std::vector<TCheckReport> Found;
    for (const TCheckReport& Report : Reports)
      if (Key(Report) == Definition)
        Found.push_back(Report);
    return Found;
  }

  static std::string Key(const TCheckReport& Report) {
    if (!Report.Working)
      return Report.Definition;
    std::string Text = Report.Host + ":" + std::to_string(Report.Port);
    if (!Report.UserName.empty() || !Report.Password.empty())
      Text += ":" + Report.UserName + ":" + Report.Password;
    return Text;
  }

 private:
  void ProxyWorking(TObject* Sender, const std::string& Host, int32_t Port, const std::string& UserName,
                    const std::string& Password, TProxyType ProxyType, uint32_t ResponseTime) {
    Reports.push_back({true, "", Host, Port, UserName, Password, ProxyType, ResponseTime, Sender, ""});
  }
  void ProxyFailed(TObject* Sender, const std::string& Definition, const TFailedCheck& Check) {
    TCheckReport Report;
    Report.Definition = Definition;
    Report.Sender = Sender;
    Report.ProxyType = Check.ProxyType;
    Report.FailReason = Check.Reason;
    Report.JudgedBy = Check.JudgedBy;
    Reports.push_back(Report);
  }
  void Completed(TObject*) { ++CompletedCount; }
};

// Also what a judge run said of each working proxy, by its port.
class TJudgeRecorder : public TCheckRecorder {
 public:
  TProxyJudgedEvent OnJudged() { return TProxyJudgedEvent::Bind<&TJudgeRecorder::Judged>(this); }
  std::map<int32_t, TJudgeResult> ByPort;

 private:
  void Judged(TObject*, const std::string&, int32_t Port, const std::string&, const std::string&, TProxyType,
              const TJudgeResult& Judge) {
    ByPort[Port] = Judge;
  }
};

// Waits on the main thread's messages until the checker has completed Count
// times; false after TimeoutMs (a guard against hanging, not a timing check).
inline bool WaitForCompletions(const TCheckRecorder& Recorder, int Count, uint32_t TimeoutMs = 600000) {
  const uint32_t Start = GetTickCount();
  while (Recorder.CompletedCount < Count) {
    if (GetTickCount() - Start > TimeoutMs)
      return false;
    WaitAndProcessMessages();
  }
  return true;
}
