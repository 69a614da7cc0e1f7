// The automatic protocol over proxies that answer HTTP with a refusal: a
// TProxyChecker with --protocol auto in public-site mode checks 1,000
// definitions spread over loopback fakes that answer CONNECT with 407 or 403,
// and a few that accept and never answer, and prints the run's wall time and
// what was reported.
//
//   bench_auto_protocol [--definitions N] [--threads N] [--connect-timeout MS] [--read-timeout MS]
//                       [--refusing N] [--silent N]
//
// A proxy that answered in HTTP needs no SOCKS tries; a silent one gets all
// three protocols either way. Every check stays on 127.0.0.1 (the public
// site too). Exits with 1 when a report is not the expected one.

#include <QCoreApplication>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "BenchTiming.h"
#include "CheckRecorder.h"
#include "LoopbackServers.h"
#include "uProxyChecker.h"

namespace {

struct TOptions {
  int Definitions = 1000;
  int Threads = 100;
  int ConnectTimeoutMs = 1000;
  int ReadTimeoutMs = 1000;
  int Refusing = 90;  // half answer 407, half 403
  int Silent = 10;
};

TOptions ParseOptions(int Count, char** Arguments) {
  TOptions Options;
  for (int I = 1; I + 1 < Count; I += 2) {
    const std::string Name = Arguments[I];
    const int Value = std::atoi(Arguments[I + 1]);
    if (Name == "--definitions") {
      Options.Definitions = Value;
    } else if (Name == "--threads") {
      Options.Threads = Value;
    } else if (Name == "--connect-timeout") {
      Options.ConnectTimeoutMs = Value;
    } else if (Name == "--read-timeout") {
      Options.ReadTimeoutMs = Value;
    } else if (Name == "--refusing") {
      Options.Refusing = Value;
    } else if (Name == "--silent") {
      Options.Silent = Value;
    } else {
      std::fprintf(stderr, "unknown option %s\n", Name.c_str());
      std::exit(2);
    }
  }
  return Options;
}

// How a definition must be reported: the reason and the protocol's name.
using TOutcome = std::pair<std::string, std::string>;

std::string TypeName(TProxyType Type) { return Type == ptUnknown ? "none" : ProxyTypeName(Type); }

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication Application(argc, argv);
  const TOptions Options = ParseOptions(argc, argv);

  TLoopbackSite Site(MakeReply("200 OK", "<html>the public page</html>"));
  std::vector<std::unique_ptr<TLoopbackProxy>> Proxies;
  std::vector<TOutcome> Outcomes;
  for (int I = 0; I < Options.Refusing; ++I) {
    if (I % 2 == 0) {
      // It wants credentials that the definitions do not carry.
      Proxies.push_back(std::make_unique<TLoopbackProxy>(TProxyBehaviour::Tunnel, "", 0, "user:secret"));
      Outcomes.emplace_back("authentication refused", "http");
    } else {
      Proxies.push_back(std::make_unique<TLoopbackProxy>(TProxyBehaviour::Forbidden));
      Outcomes.emplace_back("HTTP/1.0 403 Forbidden", "http");
    }
  }
  for (int I = 0; I < Options.Silent; ++I) {
    Proxies.push_back(std::make_unique<TLoopbackProxy>(TProxyBehaviour::Silent));
    Outcomes.emplace_back("time-out", "none");
  }
  if (Proxies.empty()) {
    std::fprintf(stderr, "no proxies\n");
    return 2;
  }

  std::vector<std::string> Definitions;
  std::map<std::string, TOutcome> Expected;
  std::map<TOutcome, int> ExpectedCounts;
  for (int I = 0; I < Options.Definitions; ++I) {
    const size_t At = static_cast<size_t>(I) % Proxies.size();
    Definitions.push_back(Proxies[At]->Definition());
    Expected[Definitions.back()] = Outcomes[At];
    ++ExpectedCounts[Outcomes[At]];
  }

  TProxyCheckerSettings Settings;
  Settings.PublicSiteURL = Site.URL("/");
  Settings.ServerAddress = [] { return std::string("127.0.0.1"); };
  Settings.BareProtocol = TProxyProtocol::Auto;
  std::printf(
      "auto protocol, public site on 127.0.0.1: %d definitions over %d proxies answering CONNECT with "
      "407 or 403 and %d silent ones; %d threads, connect timeout %d ms, read timeout %d ms\n",
      Options.Definitions, Options.Refusing, Options.Silent, Options.Threads, Options.ConnectTimeoutMs,
      Options.ReadTimeoutMs);
  std::fflush(stdout);

  TCheckRecorder Recorder;
  const auto Start = std::chrono::steady_clock::now();
  double WallMs = 0;
  {
    TProxyChecker Checker(Options.Threads, Options.ConnectTimeoutMs, Options.ReadTimeoutMs, cmPublicSite,
                          Recorder.OnWorking(), Recorder.OnFailed(), Recorder.OnCompleted(), Settings);
    Checker.AddProxies(Definitions);
    if (!WaitForCompletions(Recorder, 1)) {
      std::printf("the run did not complete\n");
      return 1;
    }
    WallMs = MillisecondsSince(Start);
  }

  std::map<TOutcome, int> Counts;
  int Wrong = 0;
  for (const TCheckReport& Report : Recorder.Reports) {
    const TOutcome Outcome(Report.Working ? "working" : Report.FailReason, TypeName(Report.ProxyType));
    ++Counts[Outcome];
    const auto Found = Expected.find(Report.Definition);
    Wrong += Found == Expected.end() || Found->second != Outcome ? 1 : 0;
  }
  std::printf("wall time: %.2f s (%.1f checks/s)\n", WallMs / 1000.0, Options.Definitions * 1000.0 / WallMs);
  for (const auto& [Outcome, Count] : Counts)
    std::printf("  %5d  %s as %s (expected %d)\n", Count, Outcome.first.c_str(), Outcome.second.c_str(),
                ExpectedCounts[Outcome]);
  if (Wrong > 0 || static_cast<int>(Recorder.Reports.size()) != Options.Definitions) {
    std::printf("%d reports of %zu came out wrong\n", Wrong, Recorder.Reports.size());
    return 1;
  }
  return 0;
}
