// Run scale: one proxy manager over 100000 candidates, 40 percent of them
// duplicates, in port-only mode against one loopback listener that every
// candidate address 127.x.y.z reaches. Prints the wall time, the peak memory
// and the time to drain the working proxies fastest first.
//
//   bench_run_scale [--unique N] [--repeat N] [--threads N]
//
// The first list holds --repeat (40000) candidates; the second, delivered
// after the first is checked, repeats them all and adds the rest of
// --unique (60000) as new ones.

#include <sys/resource.h>

#include <QCoreApplication>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "uMainThread.h"
#include "uOSUtils.h"
#include "uProxyManager.h"
#include "uProxyProvider.h"
#include "uSockets.h"

namespace {

using TClock = std::chrono::steady_clock;

double SecondsSince(TClock::time_point Start) {
  return std::chrono::duration<double>(TClock::now() - Start).count();
}

long PeakMemoryKiB() {
  rusage Usage{};
  getrusage(RUSAGE_SELF, &Usage);
  return Usage.ru_maxrss;
}

void WaitIdle(const TProxyManager& Manager) {
  while (Manager.Busy()) {
    ProcessMessages();
    SleepMs(5);
  }
}

// Distinct loopback addresses on one port: 127.1.0.1, 127.1.0.2, ...
std::string Candidate(int Index, uint16_t Port) {
  return "127." + std::to_string(1 + Index / 65025) + "." + std::to_string(Index / 255 % 255) + "." +
         std::to_string(1 + Index % 255) + ":" + std::to_string(Port);
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication Application(argc, argv);
  int Unique = 60000, Repeat = 40000, Threads = 100;
  for (int I = 1; I + 1 < argc; I += 2) {
    const int Value = std::atoi(argv[I + 1]);
    if (!std::strcmp(argv[I], "--unique"))
      Unique = Value;
    else if (!std::strcmp(argv[I], "--repeat"))
      Repeat = Value;
    else if (!std::strcmp(argv[I], "--threads"))
      Threads = Value;
  }
  rlimit Files{};
  getrlimit(RLIMIT_NOFILE, &Files);
  Files.rlim_cur = Files.rlim_max;
  setrlimit(RLIMIT_NOFILE, &Files);

  // Accepts and closes; listening on the wildcard lets every 127.x.y.z reach it.
  TTCPServer Listener([](TSocket&) {}, 4096);
  Listener.Start(0, TTCPServer::ssAnyAddress);

  std::vector<std::string> First, Second;
  for (int I = 0; I < Unique; ++I)
    (I < Repeat ? First : Second).push_back(Candidate(I, Listener.Port()));
  Second.insert(Second.end(), First.begin(), First.end());

  TProxyProviders Providers;
  auto* FirstList = static_cast<TProxyListProvider*>(Providers.CreateProvider(ptProxyList));
  FirstList->ProxyList() = First;
  auto* SecondList = static_cast<TProxyListProvider*>(Providers.CreateProvider(ptProxyList));
  SecondList->ProxyList() = Second;

  TProxyCheckerSettings Settings;
  Settings.ServerAddress = [] { return std::string("127.0.0.1"); };
  TProxyManager Manager(Threads, 2000, 2000, cmPortOnly, "", TLogEvent(), Settings);

  const auto Start = TClock::now();
  Manager.AddProvider(FirstList);
  WaitIdle(Manager);
  Manager.AddProvider(SecondList);
  WaitIdle(Manager);
  const double RunSeconds = SecondsSince(Start);

  const int Working = Manager.Proxies().Count();
  const auto DrainStart = TClock::now();
  int Drained = 0;
  uint32_t Last = 0;
  bool Ordered = true;
  for (auto Proxy = Manager.TakeFastest(); Proxy; Proxy = Manager.TakeFastest()) {
    Ordered = Ordered && Proxy->ResponseTime() >= Last;
    Last = Proxy->ResponseTime();
    ++Drained;
  }
  const double DrainSeconds = SecondsSince(DrainStart);

  const int Candidates = static_cast<int>(First.size() + Second.size());
  std::printf("candidates      %d (%d unique), %d threads, port-only\n", Candidates, Unique, Threads);
  std::printf("checked         %d (working %d, failed %zu), duplicates %d\n", Manager.Total(), Working,
              Manager.Failed().size(), Manager.Duplicates());
  std::printf("wall time       %.2f s (%.0f checks/s; the 100 ms tick allows %d/s)\n", RunSeconds,
              Manager.Total() / RunSeconds, Threads * 10);
  std::printf("peak memory     %.1f MiB\n", PeakMemoryKiB() / 1024.0);
  std::printf("drain           %d proxies fastest first in %.1f ms%s\n", Drained, DrainSeconds * 1000,
              Ordered ? "" : " (OUT OF ORDER)");
  const bool Right = Manager.Total() == Unique && Manager.Duplicates() == Repeat && Working == Unique &&
                     Drained == Working && Ordered;
  if (!Right)
    std::printf("UNEXPECTED COUNTS\n");
  return Right ? 0 : 1;
}
