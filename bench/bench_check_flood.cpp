// The check server under a flood: thousands of connections that send one byte
// every few seconds (slowloris) and others that say nothing, while good
// proxies are checked through it in internal-server mode. Every good check
// must pass.
//
//   bench_check_flood [--slow 5000] [--idle 0] [--definitions 6000] [--threads 100] [--drip-ms 5000]
//
// Everything stays on 127.0.0.1, and both ends of every connection are in
// this process: flood connections and checks together must stay below half
// of the hard descriptor limit. Exits with 1 when a good check failed.

#include <sys/resource.h>

#include <QCoreApplication>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "CheckRecorder.h"
#include "LoopbackServers.h"
#include "uMainThread.h"
#include "uOSUtils.h"
#include "uProxyChecker.h"

namespace {

using TClock = std::chrono::steady_clock;

struct TOptions {
  int Slow = 5000;
  int Idle = 0;
  int Definitions = 6000;
  int Threads = 100;
  int DripMs = 5000;
};

// Holds Count connections to Port, each sending one byte every DripMs, and
// opens a new one for each that the server closes, until it goes.
class TSlowloris {
 public:
  TSlowloris(uint16_t Port, int Count, int DripMs, bool Silent) {
    FThread = std::thread([=, this] {
      std::vector<TSocket> Sockets;
      auto Open = [&] {
        try {
          Sockets.push_back(TSocket::Connect("127.0.0.1", Port, 2000));
          Sockets.back().SendAll(Silent ? "" : "G", 1000);
        } catch (const std::exception&) {
        }
      };
      for (int I = 0; I < Count && !FStop; ++I)
        Open();
      FHeldAtStart = static_cast<int>(Sockets.size());
      while (!FStop) {
        for (int Step = 0; Step < DripMs / 50 && !FStop; ++Step)
          SleepMs(50);
        if (Silent)
          continue;
        for (TSocket& Socket : Sockets) {
          try {
            Socket.SendAll("E", 100);
          } catch (const std::exception&) {
            ++FClosedByServer;
            Socket = TSocket();
          }
        }
        std::erase_if(Sockets, [](const TSocket& Socket) { return !Socket.Valid(); });
        while (static_cast<int>(Sockets.size()) < Count && !FStop)
          Open();
      }
    });
  }
  ~TSlowloris() {
    FStop = true;
    FThread.join();
  }
  int HeldAtStart() const { return FHeldAtStart; }
  int ClosedByServer() const { return FClosedByServer; }

 private:
  std::atomic<bool> FStop = false;
  std::atomic<int> FHeldAtStart = 0;
  std::atomic<int> FClosedByServer = 0;
  std::thread FThread;
};

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication Application(argc, argv);
  TOptions Options;
  for (int I = 1; I + 1 < argc; I += 2) {
    const int Value = std::atoi(argv[I + 1]);
    if (!std::strcmp(argv[I], "--slow"))
      Options.Slow = Value;
    else if (!std::strcmp(argv[I], "--idle"))
      Options.Idle = Value;
    else if (!std::strcmp(argv[I], "--definitions"))
      Options.Definitions = Value;
    else if (!std::strcmp(argv[I], "--threads"))
      Options.Threads = Value;
    else if (!std::strcmp(argv[I], "--drip-ms"))
      Options.DripMs = Value;
  }
  rlimit Files{};
  getrlimit(RLIMIT_NOFILE, &Files);
  Files.rlim_cur = Files.rlim_max;
  setrlimit(RLIMIT_NOFILE, &Files);

  std::vector<std::unique_ptr<TLoopbackProxy>> Proxies;
  for (int I = 0; I < 50; ++I)
    Proxies.push_back(std::make_unique<TLoopbackProxy>(TProxyBehaviour::Tunnel));
  std::vector<std::string> Definitions;
  for (int I = 0; I < Options.Definitions; ++I)
    Definitions.push_back(Proxies[static_cast<size_t>(I) % Proxies.size()]->Definition());

  TProxyCheckerSettings Settings;
  Settings.ServerAddress = [] { return std::string("127.0.0.1"); };
  TCheckRecorder Recorder;
  TProxyChecker Checker(Options.Threads, 2000, 5000, cmInternalServer, Recorder.OnWorking(),
                        Recorder.OnFailed(), Recorder.OnCompleted(), Settings);
  Checker.AddProxies({});  // the check server starts
  WaitForCompletions(Recorder, 1);
  const uint16_t Port = Checker.CheckServer().DefaultPort();

  const TSlowloris Slow(Port, Options.Slow, Options.DripMs, false);
  const TSlowloris Idle(Port, Options.Idle, Options.DripMs, true);
  while (Slow.HeldAtStart() < Options.Slow * 9 / 10 || Idle.HeldAtStart() < Options.Idle * 9 / 10)
    SleepMs(50);
  std::printf("check server on port %u; %d dripping connections (a byte every %d ms), %d silent ones\n", Port,
              Slow.HeldAtStart(), Options.DripMs, Idle.HeldAtStart());

  const auto Start = TClock::now();
  Checker.AddProxies(Definitions);
  if (!WaitForCompletions(Recorder, 2)) {
    std::printf("did not complete\n");
    return 1;
  }
  const double Seconds = std::chrono::duration<double>(TClock::now() - Start).count();
  int Working = 0;
  for (const TCheckReport& Report : Recorder.Reports)
    Working += Report.Working ? 1 : 0;
  std::printf("checked %zu good proxies on %d threads in %.2f s: %d passed, %zu failed\n",
              Recorder.Reports.size(), Options.Threads, Seconds, Working,
              Recorder.Reports.size() - static_cast<size_t>(Working));
  std::printf("dripping connections closed by the server meanwhile: %d\n", Slow.ClosedByServer());
  return Working == Options.Definitions ? 0 : 1;
}
