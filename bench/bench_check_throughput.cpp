// Check throughput: a TProxyChecker over a loopback farm of fake proxies, at
// several thread counts in every check mode and for every proxy protocol,
// beside the ideal rate for that thread count (threads / mean check time,
// with no scheduling overhead).
//
//   bench_check_throughput [--definitions N | --per-thread N] [--delay MS] [--connect-timeout MS]
//                          [--read-timeout MS] [--threads 10,100,400,1000]
//                          [--modes internal,public,port,judge] [--protocols http,socks5]
//
// The judge mode (not run unless asked for) is measured with SOCKS5 only:
// the farm's HTTP proxies tunnel, and do not forward the judge's request.
//
// Each run checks --per-thread definitions for every thread (at least 2400),
// so the last slow checks of a run weigh little against the whole; a fixed
// --definitions count is used for every thread count instead. Besides the
// rate, each row gives the main thread's CPU time per 1,000 checks: the
// director's own cost, which must not grow into the bottleneck.
//
// The farm: 50 proxies of the protocol that tunnel after a delay, 50 refused
// ports and 20 proxies that accept and never answer; the definitions are
// spread evenly over them. The tunnelling proxies and the public site are
// bench_farm's (one epoll loop in a process of its own), HTTP CONNECT and
// SOCKS5 alike, so both protocols meet peers of the same cost. Every check
// stays on 127.0.0.1. Exits with 1 when a check that should work failed, or
// the other way round.

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QCoreApplication>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "CheckRecorder.h"
#include "LoopbackServers.h"
#include "uCurlCheck.h"
#include "uHTTPClient.h"
#include "uMainThread.h"
#include "uOSUtils.h"
#include "uProxyChecker.h"
#include "uProxyDefinition.h"

namespace {

using TClock = std::chrono::steady_clock;

extern "C" char** environ;

// How the checker speaks to the tunnelling proxies.
enum class TBenchProtocol { HTTPConnect, SOCKS5 };

const char* ProtocolName(TBenchProtocol Protocol) {
  return Protocol == TBenchProtocol::SOCKS5 ? "socks5" : "http";
}

struct TOptions {
  int Definitions = 0;  // 0: PerThread for every thread, at least 2400
  int PerThread = 60;
  int DelayMs = 20;
  int ConnectTimeoutMs = 1000;
  int ReadTimeoutMs = 1000;
  std::vector<int> ThreadCounts = {10, 100, 400, 1000};
  std::vector<TCheckMode> Modes = {cmInternalServer, cmPublicSite, cmPortOnly};
  std::vector<TBenchProtocol> Protocols = {TBenchProtocol::HTTPConnect, TBenchProtocol::SOCKS5};
};

const char* ModeName(TCheckMode Mode) {
  switch (Mode) {
    case cmInternalServer:
      return "internal";
    case cmPublicSite:
      return "public";
    case cmJudge:
      return "judge";
    default:
      return "port";
  }
}

std::vector<std::string> Split(const std::string& Text) {
  std::vector<std::string> Parts;
  std::stringstream Stream(Text);
  for (std::string Part; std::getline(Stream, Part, ',');)
    Parts.push_back(Part);
  return Parts;
}

TOptions ParseOptions(int Count, char** Arguments) {
  TOptions Options;
  for (int I = 1; I + 1 < Count; I += 2) {
    const std::string Name = Arguments[I], Value = Arguments[I + 1];
    if (Name == "--definitions") {
      Options.Definitions = std::stoi(Value);
    } else if (Name == "--per-thread") {
      Options.PerThread = std::stoi(Value);
    } else if (Name == "--delay") {
      Options.DelayMs = std::stoi(Value);
    } else if (Name == "--connect-timeout") {
      Options.ConnectTimeoutMs = std::stoi(Value);
    } else if (Name == "--read-timeout") {
      Options.ReadTimeoutMs = std::stoi(Value);
    } else if (Name == "--threads") {
      Options.ThreadCounts.clear();
      for (const std::string& Part : Split(Value))
        Options.ThreadCounts.push_back(std::stoi(Part));
    } else if (Name == "--modes") {
      Options.Modes.clear();
      for (const std::string& Part : Split(Value))
        Options.Modes.push_back(Part == "internal" ? cmInternalServer
                                : Part == "public" ? cmPublicSite
                                : Part == "judge"  ? cmJudge
                                                   : cmPortOnly);
    } else if (Name == "--protocols") {
      Options.Protocols.clear();
      for (const std::string& Part : Split(Value))
        Options.Protocols.push_back(Part == "socks5" ? TBenchProtocol::SOCKS5 : TBenchProtocol::HTTPConnect);
    } else {
      std::fprintf(stderr, "unknown option %s\n", Name.c_str());
      std::exit(2);
    }
  }
  return Options;
}

// 400 checks hold a probe and a tunnel each, and the farm holds both ends of
// every one of them: the soft descriptor limit goes up to the hard one.
void RaiseDescriptorLimit() {
  rlimit Limit{};
  if (getrlimit(RLIMIT_NOFILE, &Limit) != 0)
    return;
  const rlim_t Before = Limit.rlim_cur;
  Limit.rlim_cur = Limit.rlim_max;
  setrlimit(RLIMIT_NOFILE, &Limit);
  getrlimit(RLIMIT_NOFILE, &Limit);
  std::printf("descriptor limit: %llu (was %llu)\n", static_cast<unsigned long long>(Limit.rlim_cur),
              static_cast<unsigned long long>(Before));
}

// bench_farm as a child process: its site and its proxies' ports. It serves
// until its standard input closes, which the destructor does.
class TFarmProcess {
 public:
  TFarmProcess(int HTTPProxies, int Socks5Proxies, int DelayMs) {
    int Input[2], Output[2];
    if (pipe2(Input, O_CLOEXEC) != 0 || pipe2(Output, O_CLOEXEC) != 0)
      throw std::runtime_error("no pipe for bench_farm");
    posix_spawn_file_actions_t Actions;
    posix_spawn_file_actions_init(&Actions);
    posix_spawn_file_actions_adddup2(&Actions, Input[0], 0);
    posix_spawn_file_actions_adddup2(&Actions, Output[1], 1);
    const std::string Proxies = std::to_string(HTTPProxies), Socks5 = std::to_string(Socks5Proxies),
                      Delay = std::to_string(DelayMs);
    const char* Arguments[] = {BENCH_FARM, "--proxies",   Proxies.c_str(), "--socks5", Socks5.c_str(),
                               "--delay",  Delay.c_str(), "--body",        "1024",     nullptr};
    const int Result =
        posix_spawn(&FPid, BENCH_FARM, &Actions, nullptr, const_cast<char**>(Arguments), environ);
    posix_spawn_file_actions_destroy(&Actions);
    close(Input[0]);
    close(Output[1]);
    FInput = Input[1];
    FILE* Lines = fdopen(Output[0], "r");
    if (Result != 0 || Lines == nullptr)
      throw std::runtime_error("cannot start " BENCH_FARM);
    char Line[64];
    bool Ready = false;
    while (!Ready && std::fgets(Line, sizeof Line, Lines) != nullptr) {
      unsigned Port = 0;
      if (std::sscanf(Line, "site %u", &Port) == 1)
        SitePort = static_cast<uint16_t>(Port);
      else if (std::sscanf(Line, "proxy %u", &Port) == 1)
        HTTPPorts.push_back(static_cast<uint16_t>(Port));
      else if (std::sscanf(Line, "socks5 %u", &Port) == 1)
        Socks5Ports.push_back(static_cast<uint16_t>(Port));
      else
        Ready = std::strncmp(Line, "ready", 5) == 0;
    }
    std::fclose(Lines);
    if (!Ready)
      throw std::runtime_error("bench_farm did not start");
  }
  ~TFarmProcess() {
    close(FInput);
    int Status = 0;
    waitpid(FPid, &Status, 0);
  }
  TFarmProcess(const TFarmProcess&) = delete;
  TFarmProcess& operator=(const TFarmProcess&) = delete;

  uint16_t SitePort = 0;
  std::vector<uint16_t> HTTPPorts;
  std::vector<uint16_t> Socks5Ports;

 private:
  pid_t FPid = -1;
  int FInput = -1;
};

enum TKind { kTunnel, kClosed, kSilent };

struct TFarm {
  std::vector<std::unique_ptr<TClosedPort>> Closed;
  std::vector<std::unique_ptr<TLoopbackProxy>> Silent;
  // For one protocol: its tunnelling proxies, the refused ports and the silent proxies.
  std::vector<std::pair<std::string, TKind>> Endpoints;
};

// Settings that make the checker speak Protocol to proxies given as host:port.
void SpeakProtocol(TBenchProtocol Protocol, TProxyCheckerSettings& Settings) {
  Settings.BareProtocol = Protocol == TBenchProtocol::SOCKS5 ? TProxyProtocol::SOCKS5 : TProxyProtocol::HTTP;
}

// One check as a check thread makes it, timed, without a director around it:
// HTTP through our own client's CONNECT tunnel, SOCKS5 through libcurl.
double TimeOneCheck(const std::string& Definition, TBenchProtocol Protocol, TCheckMode Mode,
                    const TOptions& Options, const std::string& PageURL) {
  const auto Start = TClock::now();
  std::string Host, UserName, Password;
  int32_t Port = 0;
  ParseProxyDefinition(Definition, Host, Port, UserName, Password);
  try {
    TSocket Probe = TSocket::Connect(Host, static_cast<uint16_t>(Port), Options.ConnectTimeoutMs);
    if (Mode != cmPortOnly && Protocol == TBenchProtocol::HTTPConnect) {
      const auto Client = CreateHTTPClient();
      Client->SetTunnel(Host, static_cast<uint16_t>(Port));
      Client->SetConnectTimeout(Options.ConnectTimeoutMs);
      Client->SetReadTimeout(Options.ReadTimeoutMs);
      Client->Get(PageURL);
    } else if (Mode != cmPortOnly) {
      TCurlCheckRequest Request;
      Request.URL = PageURL;
      Request.ProxyKind = TCurlProxyKind::SOCKS5;
      Request.ProxyAddress = Host;
      Request.ProxyPort = static_cast<uint16_t>(Port);
      Request.ConnectTimeoutMs = Options.ConnectTimeoutMs + 2 * Options.ReadTimeoutMs;
      Request.ReadTimeoutMs = Options.ReadTimeoutMs;
      Request.TotalTimeoutMs = 2 * Options.ConnectTimeoutMs + 4 * Options.ReadTimeoutMs;
      CurlCheck(Request);
    }
  } catch (const std::exception&) {
  }
  return std::chrono::duration<double, std::milli>(TClock::now() - Start).count();
}

// CPU time the calling thread has used, in milliseconds.
double MainThreadCpuMs() {
  timespec Now{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &Now);
  return static_cast<double>(Now.tv_sec) * 1000.0 + static_cast<double>(Now.tv_nsec) / 1e6;
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication Application(argc, argv);
  const TOptions Options = ParseOptions(argc, argv);
  RaiseDescriptorLimit();

  const TFarmProcess FarmProcess(50, 50, Options.DelayMs);
  const std::string SiteURL = "http://127.0.0.1:" + std::to_string(FarmProcess.SitePort) + "/";
  TFarm Farm;
  for (int I = 0; I < 50; ++I)
    Farm.Closed.emplace_back(std::make_unique<TClosedPort>());
  for (int I = 0; I < 20; ++I)
    Farm.Silent.emplace_back(std::make_unique<TLoopbackProxy>(TProxyBehaviour::Silent));
  // For Protocol: its tunnelling proxies, then the refused ports and the
  // silent proxies.
  const auto SetEndpoints = [&Farm, &FarmProcess](TBenchProtocol Protocol) {
    Farm.Endpoints.clear();
    for (const uint16_t Port :
         Protocol == TBenchProtocol::SOCKS5 ? FarmProcess.Socks5Ports : FarmProcess.HTTPPorts)
      Farm.Endpoints.emplace_back("127.0.0.1:" + std::to_string(Port), kTunnel);
    for (const auto& Closed : Farm.Closed)
      Farm.Endpoints.emplace_back(Closed->Definition(), kClosed);
    for (const auto& Silent : Farm.Silent)
      Farm.Endpoints.emplace_back(Silent->Definition(), kSilent);
  };

  // The definitions go round the farm, so each kind keeps its share.
  const auto MakeDefinitions = [&Farm](int Count) {
    std::vector<std::string> Definitions;
    for (int I = 0; I < Count; ++I)
      Definitions.push_back(Farm.Endpoints[static_cast<size_t>(I) % Farm.Endpoints.size()].first);
    return Definitions;
  };
  const double Share[3] = {50.0 / 120, 50.0 / 120, 20.0 / 120};
  std::printf(
      "farm: 50 tunnelling proxies of each protocol (delay %d ms), 50 refused ports, 20 silent proxies; "
      "site on port %u\n",
      Options.DelayMs, FarmProcess.SitePort);
  std::printf("definitions: %s; connect timeout %d ms, read timeout %d ms\n",
              Options.Definitions > 0
                  ? std::to_string(Options.Definitions).c_str()
                  : (std::to_string(Options.PerThread) + " a thread, at least 2400").c_str(),
              Options.ConnectTimeoutMs, Options.ReadTimeoutMs);

  bool AllRight = true;
  std::printf("\n%-9s %-8s %7s %7s %9s %11s %11s %7s %11s %16s %16s\n", "mode", "protocol", "threads",
              "checks", "seconds", "checks/s", "ideal/s", "ratio", "main ms/1k", "working/expected",
              "failed/expected");
  for (const TCheckMode Mode : Options.Modes) {
    for (const TBenchProtocol Protocol : Options.Protocols) {
      if (Mode == cmJudge && Protocol != TBenchProtocol::SOCKS5)
        continue;
      TProxyCheckerSettings Settings;
      Settings.PublicSiteURL = SiteURL;
      Settings.ServerAddress = [] { return std::string("127.0.0.1"); };
      SpeakProtocol(Protocol, Settings);
      SetEndpoints(Protocol);
      // The mean check time of this mode, from checks made one at a time.
      double MeanMs = 0, KindMs[3] = {};
      {
        TCheckRecorder Idle;
        TProxyChecker Server(0, Options.ConnectTimeoutMs, Options.ReadTimeoutMs, Mode, Idle.OnWorking(),
                             Idle.OnFailed(), Idle.OnCompleted(), Settings);
        Server.AddProxies({});
        WaitForCompletions(Idle, 1);
        const std::string ServerURL = "http://127.0.0.1:" + std::to_string(Server.CheckServer().DefaultPort());
        const std::string PageURL = Mode == cmInternalServer ? ServerURL + "/"
                                    : Mode == cmJudge        ? ServerURL + "/judge/0123456789abcdef"
                                                             : SiteURL;
        const std::string Samples[3] = {Farm.Endpoints[0].first, Farm.Closed[0]->Definition(),
                                        Farm.Silent[0]->Definition()};
        for (int Kind = 0; Kind < 3; ++Kind) {
          const int Runs = Kind == kSilent ? 2 : 10;
          double Total = 0;
          for (int I = 0; I < Runs; ++I)
            Total += TimeOneCheck(Samples[Kind], Protocol, Mode, Options, PageURL);
          KindMs[Kind] = Total / Runs;
          MeanMs += KindMs[Kind] * Share[Kind];
        }
      }
      // A silent proxy holds a SOCKS check for the handshake's whole limit
      // (connect + 2 reads), an HTTP one for a read.
      std::printf("%-9s %-8s mean check time %.2f ms (tunnelling %.2f, refused %.2f, silent %.2f)\n",
                  ModeName(Mode), ProtocolName(Protocol), MeanMs, KindMs[kTunnel], KindMs[kClosed],
                  KindMs[kSilent]);
      for (const int Threads : Options.ThreadCounts) {
        const int Count =
            Options.Definitions > 0 ? Options.Definitions : std::max(2400, Options.PerThread * Threads);
        const std::vector<std::string> Definitions = MakeDefinitions(Count);
        int ExpectedWorking = 0;
        for (int I = 0; I < Count; ++I) {
          const TKind Kind = Farm.Endpoints[static_cast<size_t>(I) % Farm.Endpoints.size()].second;
          ExpectedWorking += Kind == kTunnel || (Kind == kSilent && Mode == cmPortOnly) ? 1 : 0;
        }
        const int ExpectedFailed = Count - ExpectedWorking;
        TCheckRecorder Recorder;
        const double CpuBefore = MainThreadCpuMs();
        const auto Start = TClock::now();
        TClock::time_point End;
        {
          TProxyChecker Checker(Threads, Options.ConnectTimeoutMs, Options.ReadTimeoutMs, Mode,
                                Recorder.OnWorking(), Recorder.OnFailed(), Recorder.OnCompleted(), Settings);
          Checker.AddProxies(Definitions);
          if (!WaitForCompletions(Recorder, 1)) {
            std::printf("%-9s %-8s %7d did not complete\n", ModeName(Mode), ProtocolName(Protocol), Threads);
            return 1;
          }
          End = TClock::now();
        }
        const double CpuPerThousand = (MainThreadCpuMs() - CpuBefore) * 1000.0 / Count;
        const double Seconds = std::chrono::duration<double>(End - Start).count();
        int Working = 0;
        for (const TCheckReport& Report : Recorder.Reports)
          Working += Report.Working ? 1 : 0;
        const int Failed = static_cast<int>(Recorder.Reports.size()) - Working;
        const double Rate = Count / Seconds;
        const double Ideal = Threads / (MeanMs / 1000.0);
        std::printf("%-9s %-8s %7d %7d %9.2f %11.1f %11.1f %6.1f%% %11.1f %8d/%-7d %8d/%-7d\n",
                    ModeName(Mode), ProtocolName(Protocol), Threads, Count, Seconds, Rate, Ideal,
                    100.0 * Rate / Ideal, CpuPerThousand, Working, ExpectedWorking, Failed, ExpectedFailed);
        std::fflush(stdout);
        if (Working != ExpectedWorking || Failed != ExpectedFailed)
          AllRight = false;
      }
    }
  }
  if (!AllRight)
    std::printf("\nSome checks came out wrong.\n");
  return AllRight ? 0 : 1;
}
