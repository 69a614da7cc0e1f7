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

#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QCoreApplication>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "uMainThread.h"
#include "uOSUtils.h"
#include "uProxyManager.h"
#include "uProxyProvider.h"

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

// A listener on every IPv4 address that accepts each connection and closes
// it at once, on a thread of its own, until it goes.
class TAcceptAndClose {
 public:
  TAcceptAndClose() {
    FHandle = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in Address{};
    Address.sin_family = AF_INET;
    Address.sin_addr.s_addr = htonl(INADDR_ANY);
    socklen_t Length = sizeof Address;
    if (FHandle < 0 || ::bind(FHandle, reinterpret_cast<sockaddr*>(&Address), Length) != 0 ||
        ::listen(FHandle, 4096) != 0 ||
        ::getsockname(FHandle, reinterpret_cast<sockaddr*>(&Address), &Length) != 0) {
      std::perror("listen");
      std::exit(2);
    }
    FPort = ntohs(Address.sin_port);
    FThread = std::thread([this] {
      for (;;) {
        const int Connection = ::accept4(FHandle, nullptr, nullptr, SOCK_CLOEXEC);
        if (Connection >= 0)
          ::close(Connection);
        else if (errno != EINTR && errno != ECONNABORTED)
          return;  // the listener was shut down
      }
    });
  }
  ~TAcceptAndClose() {
    ::shutdown(FHandle, SHUT_RDWR);
    FThread.join();
    ::close(FHandle);
  }
  uint16_t Port() const { return FPort; }

 private:
  int FHandle = -1;
  uint16_t FPort = 0;
  std::thread FThread;
};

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

  // Accepts and closes on one thread, so the peer costs next to nothing;
  // listening on the wildcard lets every 127.x.y.z reach it.
  const TAcceptAndClose Listener;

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
  std::printf("wall time       %.2f s (%.0f checks/s)\n", RunSeconds, Manager.Total() / RunSeconds);
  std::printf("peak memory     %.1f MiB\n", PeakMemoryKiB() / 1024.0);
  std::printf("drain           %d proxies fastest first in %.1f ms%s\n", Drained, DrainSeconds * 1000,
              Ordered ? "" : " (OUT OF ORDER)");
  const bool Right = Manager.Total() == Unique && Manager.Duplicates() == Repeat && Working == Unique &&
                     Drained == Working && Ordered;
  if (!Right)
    std::printf("UNEXPECTED COUNTS\n");
  return Right ? 0 : 1;
}
