#pragma once

// Child processes and the watching of other processes: starting a program
// with chosen descriptors and environment (posix_spawn), its end, signals to
// it, and the process tree as the operating system shows it. Errors raise EOSError.

#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "uDescriptors.h"
#include "uOSError.h"

struct TSpawnOptions {
  // Arguments after the program's own name.
  std::vector<std::string> Arguments;
  // "NAME=value" entries that are added to the inherited environment or
  // replace the entry of the same name.
  std::vector<std::string> Environment;
  // Descriptors the child gets: {child's number, this process's descriptor}.
  std::vector<std::pair<int, int>> Descriptors;
  // When set, the child's standard output and error go to this file (created
  // or emptied); otherwise they are inherited. Standard input is /dev/null.
  std::string OutputFile;
  // The child leads a process group of its own, so that Kill reaches the
  // processes it starts too.
  bool NewProcessGroup = false;
  // A child that ends by itself is collected at once by a thread of its
  // owner (what is left of its group is ended first), instead of staying a
  // zombie until the owner next looks or goes.
  bool ReapWhenEnded = false;
};

// A started child process. The destructor kills a child that still runs (its
// whole group when it has one) and collects it, so no child outlives its
// owner unnoticed.
class TChildProcess {
 public:
  // Starts Path (looked up in PATH when it holds no "/"). Raises EOSError with
  // the start's error number (ENOENT, EACCES, ...) when the program cannot be
  // started.
  TChildProcess(const std::string& Path, const TSpawnOptions& Options);
  ~TChildProcess();
  TChildProcess(const TChildProcess&) = delete;
  TChildProcess& operator=(const TChildProcess&) = delete;

  int Pid() const { return FPid; }

  // False once the child has ended.
  bool Running();

  // Waits up to TimeoutMs for the child's end; true when it has ended.
  bool WaitForExit(uint32_t TimeoutMs);

  // The exit code once ended: the status passed to exit, or 128 + the signal
  // number that ended it; -1 while it runs.
  int ExitCode();

  // Asks the child (and its group) to end (SIGTERM).
  void Terminate();
  // Ends the child (and its group) at once (SIGKILL).
  void Kill();

 private:
  void Signal(int Number);
  // Collects the ended child; after this its process ID may be reused.
  void Reap();

  // Waits for the child's end and collects it; the reaper thread's loop.
  void ReapWhenEnded();
  // Assumes FLock is held.
  bool RunningLocked();
  void SignalLocked(int Number);

  int FPid = -1;
  bool FOwnGroup = false;
  // The state below is shared with the reaper thread, under FLock.
  std::mutex FLock;
  bool FEnded = false;
  bool FReaped = false;
  int FExitCode = -1;
  std::thread FReaper;
};

// Tells when another process, not necessarily a child, ends. Uses a process
// descriptor where the operating system has one, so the end can be waited for together
// with other descriptors.
class TProcessWatch {
 public:
  explicit TProcessWatch(int Pid);

  // Readable once the process has ended; -1 when the operating system offers no such
  // descriptor (then ask Ended now and then).
  int Fd() const { return FHandle.Get(); }
  bool Ended() const;

 private:
  int FPid;
  TFileDescriptor FHandle;
};

// Makes this process, instead of init, adopt the descendants whose parent
// ends before them, so that EndAllDescendants reaches them too.
void AdoptOrphanedDescendants();

// Kills every process below this one (SIGKILL) and collects the ended ones,
// for at most TimeoutMs. Children owned by a TChildProcess must be gone.
void EndAllDescendants(uint32_t TimeoutMs);

// The process exists and has not ended (zombies count as ended).
bool IsProcessRunning(int Pid);

// Every running process below Pid in the process tree, at this moment.
std::vector<int> ListDescendantProcesses(int Pid);

// Full path of Name found in PATH (or Name itself when it holds a "/" and is
// executable); empty when there is none.
std::string FindExecutable(const std::string& Name);

bool IsRunningAsRoot();
