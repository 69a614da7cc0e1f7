// The check server under a flood: thousands of connections that send one byte
// every few seconds (slowloris, a request that never ends) and others that say
// nothing, while good proxies are checked through it in internal-server mode.
// Every good check must pass.
//
//   bench_check_flood [--slow 5000] [--idle 0] [--definitions 6000] [--threads 100] [--drip-ms 5000]
//                     [--nofile SOFT[:HARD]]
//
// --nofile sets this process's limit on open files first (the soft one, and
// the hard one when given), as a shell's `ulimit -Sn` / `ulimit -n` would;
// then the limit is raised as the programs raise it at their start.
// `--nofile 1024` shows that raise at the usual default, `--nofile 1024:1024`
// the check server's cap where nothing can be raised.
//
// Everything stays on 127.0.0.1. The flood comes from processes of its own
// (this program again, at most 500 connections each) and the proxies are
// bench_farm's, so this process holds what the program would: the checks'
// sockets and the server's connections. Exits with 1 when a good check failed.

#include <fcntl.h>
#include <signal.h>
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
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "CheckRecorder.h"
#include "uDescriptors.h"
#include "uMainThread.h"
#include "uOSUtils.h"
#include "uProxyChecker.h"
#include "uSockets.h"

extern char** environ;

namespace {

using TClock = std::chrono::steady_clock;

// Connections one flood process holds, well below the usual 1,024 descriptors.
constexpr int FloodPerProcess = 500;

struct TOptions {
  int Slow = 5000;
  int Idle = 0;
  int Definitions = 6000;
  int Threads = 100;
  int DripMs = 5000;
  // 0: left as they are.
  rlim_t SoftFiles = 0;
  rlim_t HardFiles = 0;
};

// A child process of Program with Arguments, whose standard output is read
// here line by line, and which ends (SIGTERM) with the object.
class TChild {
 public:
  TChild(const std::string& Program, const std::vector<std::string>& Arguments) {
    int Output[2];
    if (pipe2(Output, O_CLOEXEC) != 0)
      throw std::runtime_error("no pipe");
    posix_spawn_file_actions_t Actions;
    posix_spawn_file_actions_init(&Actions);
    posix_spawn_file_actions_adddup2(&Actions, Output[1], 1);
    std::vector<char*> Argv{const_cast<char*>(Program.c_str())};
    for (const std::string& Argument : Arguments)
      Argv.push_back(const_cast<char*>(Argument.c_str()));
    Argv.push_back(nullptr);
    const int Result = posix_spawn(&FPid, Program.c_str(), &Actions, nullptr, Argv.data(), environ);
    posix_spawn_file_actions_destroy(&Actions);
    close(Output[1]);
    FLines = fdopen(Output[0], "r");
    if (Result != 0 || FLines == nullptr)
      throw std::runtime_error("cannot start " + Program);
  }
  ~TChild() {
    End();
    std::fclose(FLines);
  }
  TChild(const TChild&) = delete;
  TChild& operator=(const TChild&) = delete;

  // The next line it prints; empty once it has ended.
  std::string ReadLine() {
    char Line[256];
    return std::fgets(Line, sizeof Line, FLines) != nullptr ? Line : "";
  }
  void End() {
    if (FPid < 0)
      return;
    kill(FPid, SIGTERM);
    waitpid(FPid, nullptr, 0);
    FPid = -1;
  }

 private:
  pid_t FPid = -1;
  FILE* FLines = nullptr;
};

// The flood process: holds Count connections to Port, each sending one byte
// every DripMs (none when Silent), and opens a new one for each that the
// server closes. Prints "held N" once they are open, then "closed N" (so
// far) whenever the server has closed more, until it is ended.
int Flood(uint16_t Port, int Count, int DripMs, bool Silent) {
  std::vector<TSocket> Sockets;
  const auto Open = [&] {
    try {
      Sockets.push_back(TSocket::Connect("127.0.0.1", Port, 2000));
      Sockets.back().SendAll(Silent ? "" : "G", 1000);
    } catch (const std::exception&) {
    }
  };
  for (int I = 0; I < Count; ++I)
    Open();
  std::printf("held %zu\n", Sockets.size());
  std::fflush(stdout);
  int ClosedByServer = 0;
  uint32_t LastDrip = GetTickCount();
  for (;;) {
    // The server never answers a flood connection: readable means closed.
    std::vector<int> Handles;
    for (const TSocket& Socket : Sockets)
      Handles.push_back(Socket.Handle());
    const std::vector<size_t> Closed = WaitForReadable(Handles, 100);
    for (const size_t Index : Closed)
      Sockets[Index] = TSocket();
    const bool Drip = !Silent && GetTickCount() - LastDrip >= static_cast<uint32_t>(DripMs);
    if (Drip) {
      LastDrip = GetTickCount();
      for (TSocket& Socket : Sockets) {
        try {
          if (Socket.Valid())
            Socket.SendAll("E", 100);
        } catch (const std::exception&) {
          Socket = TSocket();
        }
      }
    }
    const size_t Before = Sockets.size();
    std::erase_if(Sockets, [](const TSocket& Socket) { return !Socket.Valid(); });
    if (Sockets.size() == Before)
      continue;
    ClosedByServer += static_cast<int>(Before - Sockets.size());
    std::printf("closed %d\n", ClosedByServer);
    std::fflush(stdout);
    while (static_cast<int>(Sockets.size()) < Count)
      Open();
  }
}

// Flood processes for Total connections in all.
class TFlood {
 public:
  TFlood(uint16_t Port, int Total, int DripMs, bool Silent) {
    for (int Left = Total; Left > 0; Left -= FloodPerProcess)
      FProcesses.push_back(std::make_unique<TChild>(
          GetExecutablePath(), std::vector<std::string>{"--flood", std::to_string(Port),
                                                        std::to_string(std::min(Left, FloodPerProcess)),
                                                        std::to_string(DripMs), Silent ? "1" : "0"}));
    for (const auto& Process : FProcesses)
      FHeld += std::atoi(Process->ReadLine().c_str() + 5);
  }
  int Held() const { return FHeld; }
  // Ends the flood: the connections the server closed while it lasted.
  int End() {
    int Closed = 0;
    for (const auto& Process : FProcesses) {
      Process->End();
      int Last = 0;
      for (std::string Line; !(Line = Process->ReadLine()).empty();)
        if (Line.rfind("closed ", 0) == 0)
          Last = std::atoi(Line.c_str() + 7);
      Closed += Last;
    }
    return Closed;
  }

 private:
  std::vector<std::unique_ptr<TChild>> FProcesses;
  int FHeld = 0;
};

TOptions ReadOptions(int argc, char** argv) {
  TOptions Options;
  for (int I = 1; I + 1 < argc; I += 2) {
    const std::string Name = argv[I];
    const int Value = std::atoi(argv[I + 1]);
    if (Name == "--slow")
      Options.Slow = Value;
    else if (Name == "--idle")
      Options.Idle = Value;
    else if (Name == "--definitions")
      Options.Definitions = Value;
    else if (Name == "--threads")
      Options.Threads = Value;
    else if (Name == "--drip-ms")
      Options.DripMs = Value;
    else if (Name == "--nofile") {
      Options.SoftFiles = static_cast<rlim_t>(Value);
      if (const char* Hard = std::strchr(argv[I + 1], ':'))
        Options.HardFiles = static_cast<rlim_t>(std::atoi(Hard + 1));
    } else {
      std::fprintf(stderr, "unknown option %s\n", Name.c_str());
      std::exit(2);
    }
  }
  return Options;
}

void SetFileLimit(const TOptions& Options) {
  rlimit Files{};
  getrlimit(RLIMIT_NOFILE, &Files);
  if (Options.HardFiles > 0)
    Files.rlim_max = Options.HardFiles;
  if (Options.SoftFiles > 0)
    Files.rlim_cur = Options.SoftFiles;
  if (setrlimit(RLIMIT_NOFILE, &Files) != 0) {
    std::perror("setrlimit");
    std::exit(2);
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 6 && !std::strcmp(argv[1], "--flood"))
    return Flood(static_cast<uint16_t>(std::atoi(argv[2])), std::atoi(argv[3]), std::atoi(argv[4]),
                 !std::strcmp(argv[5], "1"));
  const TOptions Options = ReadOptions(argc, argv);
  SetFileLimit(Options);
  rlimit Given{};
  getrlimit(RLIMIT_NOFILE, &Given);
  // As the programs do first thing.
  RaiseOpenFileLimit();
  rlimit Files{};
  getrlimit(RLIMIT_NOFILE, &Files);
  std::printf(
      "open-file limit: soft %llu (given %llu), hard %llu\n", static_cast<unsigned long long>(Files.rlim_cur),
      static_cast<unsigned long long>(Given.rlim_cur), static_cast<unsigned long long>(Files.rlim_max));
  QCoreApplication Application(argc, argv);

  TChild Farm(BENCH_FARM, {"--proxies", "50", "--socks5", "0", "--delay", "0", "--body", "16"});
  std::vector<std::string> ProxyDefinitions;
  for (std::string Line; (Line = Farm.ReadLine()).rfind("ready", 0) != 0;) {
    if (Line.empty())
      throw std::runtime_error("bench_farm did not start");
    if (Line.rfind("proxy ", 0) == 0)
      ProxyDefinitions.push_back("127.0.0.1:" + std::to_string(std::atoi(Line.c_str() + 6)));
  }
  std::vector<std::string> Definitions;
  for (int I = 0; I < Options.Definitions; ++I)
    Definitions.push_back(ProxyDefinitions[static_cast<size_t>(I) % ProxyDefinitions.size()]);

  TProxyCheckerSettings Settings;
  Settings.ServerAddress = [] { return std::string("127.0.0.1"); };
  TCheckRecorder Recorder;
  TProxyChecker Checker(Options.Threads, 2000, 5000, cmInternalServer, Recorder.OnWorking(),
                        Recorder.OnFailed(), Recorder.OnCompleted(), Settings);
  Checker.AddProxies({});  // the check server starts
  WaitForCompletions(Recorder, 1);
  const uint16_t Port = Checker.CheckServer().DefaultPort();

  TFlood Slow(Port, Options.Slow, Options.DripMs, false);
  TFlood Idle(Port, Options.Idle, Options.DripMs, true);
  std::printf("check server on port %u; %d dripping connections (a byte every %d ms), %d silent ones\n", Port,
              Slow.Held(), Options.DripMs, Idle.Held());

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
  std::map<std::string, int> Reasons;
  for (const TCheckReport& Report : Recorder.Reports)
    if (!Report.Working)
      ++Reasons[Report.FailReason];
  for (const auto& [Reason, Count] : Reasons)
    std::printf("  failed with \"%s\": %d\n", Reason.c_str(), Count);
  std::printf("flood connections the server has closed since the flood began: %d\n", Slow.End() + Idle.End());
  return Working == Options.Definitions ? 0 : 1;
}
