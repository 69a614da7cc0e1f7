/*
 * Starts and controls child processes on Linux. TChildProcess builds one posix_spawn call from
 * TSpawnOptions: remapped descriptors, standard input from /dev/null, an optional output file,
 * default signals, an optional new process group and an environment merged with overrides. Its
 * state (FEnded, FReaped, FExitCode) is guarded by FLock and shared with an optional reaper thread
 * that waits on a pidfd or polls. The child is collected only at the very end, so its PID and
 * group number stay reserved while signals are sent. Free functions find, end and adopt
 * descendants through /proc and the subreaper flag, check whether a PID runs and search PATH.
 */
#include "uProcess.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include "uOSUtils.h"

// The process's environment, a null-terminated array; POSIX requires the program to declare it.
extern char** environ;

namespace {

// The inherited environment with Overrides applied ("NAME=value" each).
std::vector<std::string> MergeEnvironment(const std::vector<std::string>& Overrides) {
  std::vector<std::string> Result;
  // The text before the first '='; an entry without '=' is its own name.
  auto NameOf = [](const std::string& Entry) { return Entry.substr(0, Entry.find('=')); };
  for (char** Entry = environ; Entry && *Entry; ++Entry) {
    const std::string Text(*Entry);
    bool Replaced = false;
    // An inherited entry is dropped when any override has its name, e.g. PATH=/a replaces the
    // inherited PATH; the overrides are appended afterwards in their own order, duplicates
    // included.
    for (const std::string& Override : Overrides)
      Replaced = Replaced || NameOf(Override) == NameOf(Text);
    if (!Replaced)
      Result.push_back(Text);
  }
  Result.insert(Result.end(), Overrides.begin(), Overrides.end());
  return Result;
}

// The pointers point into Texts' buffers, so Texts must outlive the list unchanged; the final
// nullptr ends it as exec expects.
std::vector<char*> PointerList(std::vector<std::string>& Texts) {
  std::vector<char*> Result;
  for (std::string& Text : Texts)
    Result.push_back(Text.data());
  Result.push_back(nullptr);
  return Result;
}

// Owns the file actions and attributes of one posix_spawn call.
class TSpawnSetup {
 public:
  TSpawnSetup() {
    posix_spawn_file_actions_init(&FActions);
    posix_spawnattr_init(&FAttributes);
  }
  ~TSpawnSetup() {
    posix_spawn_file_actions_destroy(&FActions);
    posix_spawnattr_destroy(&FAttributes);
  }
  TSpawnSetup(const TSpawnSetup&) = delete;
  TSpawnSetup& operator=(const TSpawnSetup&) = delete;
  posix_spawn_file_actions_t* Actions() { return &FActions; }
  posix_spawnattr_t* Attributes() { return &FAttributes; }

 private:
  posix_spawn_file_actions_t FActions;
  posix_spawnattr_t FAttributes;
};

// The posix_spawn functions return an error number instead of setting errno, so it is passed on as
// it is.
void Check(int Result, const char* Action) {
  if (Result != 0)
    RaiseOSError(Result, Action);
}

}  // namespace

TChildProcess::TChildProcess(const std::string& Path, const TSpawnOptions& Options)
    : FOwnGroup(Options.NewProcessGroup) {
  TSpawnSetup Setup;
  const std::string Action = "Cannot start " + Path;

  // The child's descriptors are set with dup2. A source numbered like one of
  // the targets would be overwritten before it is copied, so sources are first
  // copied above every target; the copies are closed on exec.
  int HighestTarget = 2;
  // Targets 0 to 2 count even when unlisted; with Descriptors {1: 5, 5: 1} the copies land at 6
  // and above, so dup2 6→1 and 7→5 cannot overwrite each other's source.
  for (const auto& [Target, Source] : Options.Descriptors)
    HighestTarget = std::max(HighestTarget, Target);
  std::vector<TFileDescriptor> Copies;
  for (const auto& [Target, Source] : Options.Descriptors) {
    // Copies are owned by TFileDescriptor, so the parent closes them when the constructor leaves,
    // on an exception too.
    TFileDescriptor Copy(::fcntl(Source, F_DUPFD_CLOEXEC, HighestTarget + 1));
    if (!Copy.Valid())
      RaiseLastOSError(Action);
    Check(posix_spawn_file_actions_adddup2(Setup.Actions(), Copy.Get(), Target), Action.c_str());
    Copies.push_back(std::move(Copy));
  }
  // File actions run in the order added, so this open replaces any mapping of target 0 made above.
  Check(posix_spawn_file_actions_addopen(Setup.Actions(), 0, "/dev/null", O_RDONLY, 0), Action.c_str());
  if (!Options.OutputFile.empty()) {
    // Standard output goes to OutputFile, created or truncated with mode 0600, and the next action
    // makes standard error the same open file.
    Check(posix_spawn_file_actions_addopen(Setup.Actions(), 1, Options.OutputFile.c_str(),
                                           O_WRONLY | O_CREAT | O_TRUNC, 0600),
          Action.c_str());
    Check(posix_spawn_file_actions_adddup2(Setup.Actions(), 1, 2), Action.c_str());
  }

  // The child starts with default signal handling and no blocked signals,
  // whatever this process has changed.
  short Flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
  sigset_t Empty, All;
  sigemptyset(&Empty);
  sigfillset(&All);
  posix_spawnattr_setsigmask(Setup.Attributes(), &Empty);
  // Every signal goes back to its default action in the child, including ones this process
  // ignores.
  posix_spawnattr_setsigdefault(Setup.Attributes(), &All);
  if (Options.NewProcessGroup) {
    Flags |= POSIX_SPAWN_SETPGROUP;
    // Group 0 makes the child's own PID its group ID, so -FPid later addresses the whole group.
    posix_spawnattr_setpgroup(Setup.Attributes(), 0);
  }
  // The attributes set above take effect only for the flags set here.
  posix_spawnattr_setflags(Setup.Attributes(), Flags);

  // argv[0] is Path exactly as given.
  std::vector<std::string> Arguments{Path};
  Arguments.insert(Arguments.end(), Options.Arguments.begin(), Options.Arguments.end());
  std::vector<std::string> Environment = MergeEnvironment(Options.Environment);
  std::vector<char*> Argv = PointerList(Arguments);
  std::vector<char*> Envp = PointerList(Environment);

  pid_t Pid = -1;
  // A name without '/' is searched in PATH by posix_spawnp; one with '/' is used as a path.
  const int Result =
      Path.find('/') == std::string::npos
          ? posix_spawnp(&Pid, Path.c_str(), Setup.Actions(), Setup.Attributes(), Argv.data(), Envp.data())
          : posix_spawn(&Pid, Path.c_str(), Setup.Actions(), Setup.Attributes(), Argv.data(), Envp.data());
  if (Result != 0)
    RaiseOSError(Result, Action);
  // FPid is set only after a successful spawn, and the reaper starts after it because it reads
  // FPid.
  FPid = Pid;
  if (Options.ReapWhenEnded)
    FReaper = std::thread([this] { ReapWhenEnded(); });
}

void TChildProcess::ReapWhenEnded() {
  // The watch's descriptor becomes readable when the child ends.
  const TProcessWatch Watch(FPid);
  for (;;) {
    // With a pidfd the thread waits on it; without one it polls every 100 ms.
    if (Watch.Fd() >= 0)
      WaitForReadable({Watch.Fd()}, -1);
    else
      SleepMs(100);
    std::lock_guard Lock(FLock);
    // RunningLocked uses WNOWAIT, so seeing the end does not collect the child yet.
    if (RunningLocked())
      continue;
    // The leader is not collected yet, so its group's number is still its
    // own: the rest of the group ends with it.
    if (FOwnGroup && !FReaped)
      ::kill(-FPid, SIGKILL);
    // Reaping under FLock keeps the destructor's and Signal's view of FReaped consistent.
    Reap();
    return;
  }
}

TChildProcess::~TChildProcess() {
  // FPid <= 0 means there is no child to signal or collect.
  if (FPid <= 0)
    return;
  {
    std::lock_guard Lock(FLock);
    // Also after the leader has ended the rest of its group may still run; the
    // unreaped leader keeps the group's number from being reused meanwhile.
    if (!FEnded || FOwnGroup)
      SignalLocked(SIGKILL);
  }
  // The reaper collects the child it saw end; otherwise it is collected here.
  if (FReaper.joinable())
    FReaper.join();
  // After the join no other thread touches the state; Reap blocks until the child has ended, and
  // does nothing when the reaper already collected it.
  std::lock_guard Lock(FLock);
  Reap();
}

bool TChildProcess::Running() {
  std::lock_guard Lock(FLock);
  return RunningLocked();
}

bool TChildProcess::RunningLocked() {
  if (FEnded)
    return false;
  // Ask without collecting the child, so that its number stays reserved.
  siginfo_t Info{};
  // WNOWAIT reports an ended child but leaves it unreaped, so its PID cannot be reused while it
  // may still be signalled.
  if (::waitid(P_PID, static_cast<id_t>(FPid), &Info, WEXITED | WNOHANG | WNOWAIT) != 0) {
    // An interrupted call answers running; the next call asks again.
    if (errno == EINTR)
      return true;
    // Collected elsewhere: its number may belong to another process by now.
    FEnded = FReaped = true;
    return false;
  }
  // With WNOHANG, si_pid 0 means the child has not ended yet.
  if (Info.si_pid == 0)
    return true;
  FEnded = true;
  // A normal exit gives its status, e.g. exit(3) gives 3; a child ended by a signal gives 128 plus
  // its number, e.g. SIGKILL (9) gives 137.
  FExitCode = Info.si_code == CLD_EXITED ? Info.si_status : 128 + Info.si_status;
  return false;
}

bool TChildProcess::WaitForExit(uint32_t TimeoutMs) {
  const uint32_t Start = GetTickCount();
  while (Running()) {
    // The unsigned difference stays right across the tick wraparound; TimeoutMs 0 returns false at
    // once unless the child has already ended.
    if (GetTickCount() - Start >= TimeoutMs)
      return false;
    SleepMs(10);
  }
  return true;
}

int TChildProcess::ExitCode() {
  std::lock_guard Lock(FLock);
  // FEnded and FExitCode are refreshed first; while the child runs the stored code comes back
  // unchanged.
  RunningLocked();
  return FExitCode;
}

void TChildProcess::Terminate() { Signal(SIGTERM); }

void TChildProcess::Kill() { Signal(SIGKILL); }

void TChildProcess::Signal(int Number) {
  std::lock_guard Lock(FLock);
  SignalLocked(Number);
}

void TChildProcess::SignalLocked(int Number) {
  // Once the child is collected its PID may belong to another process, so nothing is sent.
  if (FReaped)
    return;
  // A negative PID signals the whole group; this is sent even after the leader has ended, because
  // the unreaped leader keeps the group number reserved.
  if (FOwnGroup)
    ::kill(-FPid, Number);
  // The leader is signalled directly only while it has not ended.
  if (!FEnded)
    ::kill(FPid, Number);
}

void TChildProcess::Reap() {
  // Assumes FLock is held.
  if (FReaped)
    return;
  int Status;
  // waitpid is retried on EINTR; any other failure, such as a child collected elsewhere, still
  // marks it reaped.
  while (::waitpid(FPid, &Status, 0) < 0 && errno == EINTR) {
  }
  FReaped = true;
}

TProcessWatch::TProcessWatch(int Pid) : FPid(Pid) {
#ifdef SYS_pidfd_open
  // pidfd_open gives a descriptor that becomes readable once the process ends.
  FHandle = TFileDescriptor(static_cast<int>(::syscall(SYS_pidfd_open, Pid, 0)));
#endif
}

bool TProcessWatch::Ended() const {
  // Without a valid handle, Ended falls back to IsProcessRunning.
  if (FHandle.Valid())
    return !WaitForReadable({FHandle.Get()}, 0).empty();
  return !IsProcessRunning(FPid);
}

namespace {

// Parent and state of a process from /proc/<pid>/stat; false when gone.
bool ReadProcessStat(int Pid, int& Parent, char& State) {
  std::ifstream File("/proc/" + std::to_string(Pid) + "/stat");
  std::string Text;
  if (!std::getline(File, Text))
    return false;
  // The command name in parentheses may hold spaces and parentheses itself.
  const size_t Close = Text.rfind(')');
  if (Close == std::string::npos)
    return false;
  std::istringstream Rest(Text.substr(Close + 1));
  // After ')' come the state letter and then the parent PID, read in that order.
  return static_cast<bool>(Rest >> State >> Parent);
}

}  // namespace

// Orphaned descendants are re-parented to this process instead of init, so ListDescendantProcesses
// finds them and waitpid can collect them.
void AdoptOrphanedDescendants() { ::prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0); }

void EndAllDescendants(uint32_t TimeoutMs) {
  const uint32_t Start = GetTickCount();
  for (;;) {
    // The scan runs again each round, because a descendant may fork between scans.
    const std::vector<int> Left = ListDescendantProcesses(::getpid());
    for (const int Pid : Left)
      ::kill(Pid, SIGKILL);
    int Status;
    // Collects every ended child without blocking, adopted orphans included.
    while (::waitpid(-1, &Status, WNOHANG) > 0) {
    }
    // The loop stops after a round whose scan found nothing, or once TimeoutMs has passed since
    // Start.
    if (Left.empty() || GetTickCount() - Start >= TimeoutMs)
      return;
    SleepMs(20);
  }
}

bool IsProcessRunning(int Pid) {
  // Signal 0 checks existence: ESRCH means none, while EPERM for another user's process still goes
  // on to the stat check.
  if (Pid <= 0 || (::kill(Pid, 0) != 0 && errno == ESRCH))
    return false;
  int Parent;
  char State;
  if (!ReadProcessStat(Pid, Parent, State))
    return false;
  // A zombie ('Z') or dead ('X') process counts as not running, as does a PID whose stat cannot be
  // read.
  return State != 'Z' && State != 'X';
}

std::vector<int> ListDescendantProcesses(int Pid) {
  // One pass over /proc maps each parent to its children, leaving zombies out.
  std::multimap<int, int> Children;
  std::error_code Error;
  for (const auto& Entry : std::filesystem::directory_iterator("/proc", Error)) {
    const std::string Name = Entry.path().filename().string();
    // Only all-digit entries of /proc are processes.
    if (Name.empty() || Name.find_first_not_of("0123456789") != std::string::npos)
      continue;
    const int Child = std::atoi(Name.c_str());
    int Parent;
    char State;
    if (ReadProcessStat(Child, Parent, State) && State != 'Z' && State != 'X')
      Children.emplace(Parent, Child);
  }
  std::vector<int> Result;
  std::vector<int> Pending{Pid};
  // A depth-first walk from Pid collects children, grandchildren and so on; Pid itself is not in
  // the result.
  while (!Pending.empty()) {
    const int Current = Pending.back();
    Pending.pop_back();
    const auto [First, Last] = Children.equal_range(Current);
    for (auto It = First; It != Last; ++It) {
      Result.push_back(It->second);
      Pending.push_back(It->second);
    }
  }
  return Result;
}

std::string FindExecutable(const std::string& Name) {
  if (Name.empty())
    return {};
  // A name containing '/' is checked as given and never searched.
  if (Name.find('/') != std::string::npos)
    return ::access(Name.c_str(), X_OK) == 0 ? Name : std::string();
  const char* Path = std::getenv("PATH");
  // Without PATH this default list is searched.
  std::istringstream Folders(Path ? Path : "/usr/local/bin:/usr/bin:/bin");
  std::string Folder;
  while (std::getline(Folders, Folder, ':')) {
    // An empty entry, as in "a::b" or a leading ':', means the current folder.
    const std::string Candidate = (Folder.empty() ? std::string(".") : Folder) + "/" + Name;
    std::error_code Error;
    // Execute permission alone also matches folders, so those are skipped.
    if (::access(Candidate.c_str(), X_OK) == 0 && !std::filesystem::is_directory(Candidate, Error))
      return Candidate;
  }
  return {};
}

// The effective user ID decides, so a set-user-ID program running as root counts.
bool IsRunningAsRoot() { return ::geteuid() == 0; }
