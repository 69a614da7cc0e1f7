#pragma once

// Helpers shared by the tests.

#include <grp.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QLocale>

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <string>

#include "uMainThread.h"
#include "uOSUtils.h"

// Processes main-thread messages until Condition holds; false when it still
// does not after TimeoutMs (a guard against hanging, not a timing check).
inline bool ProcessMessagesUntil(const std::function<bool()>& Condition, uint32_t TimeoutMs = 10000) {
  const uint32_t Start = GetTickCount();
  while (!Condition()) {
    if (GetTickCount() - Start > TimeoutMs)
      return false;
    ProcessMessages();
    SleepMs(1);
  }
  return true;
}

// How a child process of RunInChildProcess ends once its body has run.
enum class TChildExit {
  Normal,  // exit: its clean-up runs (and a leak checker with it)
  Quick,   // _exit: nothing of the parent's is cleaned up or judged
};

// Runs Body in a child process made by fork and returns what it returned. The
// child then ends as Exit says; the test fails when it does not end that way.
// Call it while the test runs no other thread.
inline std::string RunInChildProcess(const std::function<std::string()>& Body,
                                     TChildExit Exit = TChildExit::Normal) {
  int Pipe[2];
  if (pipe(Pipe) != 0) {
    ADD_FAILURE() << "no pipe";
    return {};
  }
  const pid_t Child = fork();
  if (Child == 0) {
    close(Pipe[0]);
    const std::string Text = Body();
    const bool Written = write(Pipe[1], Text.data(), Text.size()) == static_cast<ssize_t>(Text.size());
    if (Exit == TChildExit::Quick)
      _exit(Written ? 0 : 1);
    exit(Written ? 0 : 1);
  }
  close(Pipe[1]);
  std::string Text;
  char Buffer[4096];
  for (ssize_t Length; (Length = read(Pipe[0], Buffer, sizeof Buffer)) > 0;)
    Text.append(Buffer, static_cast<size_t>(Length));
  close(Pipe[0]);
  int Status = 0;
  EXPECT_EQ(waitpid(Child, &Status, 0), Child);
  EXPECT_TRUE(WIFEXITED(Status) && WEXITSTATUS(Status) == 0) << "status " << Status;
  return Text;
}
// True under CI=true: there the tests run as root, with every program they
// need installed.
inline bool RunningUnderCI() {
  const char* Value = std::getenv("CI");
  return Value && std::string(Value) == "true";
}

// Skips the test unless it runs as root, or fails it under CI=true (where
// the tests run as root): the test plays another local user.
#define REQUIRE_ROOT()                                                           \
  do {                                                                           \
    if (geteuid() != 0) {                                                        \
      if (RunningUnderCI())                                                      \
        FAIL() << "CI runs the tests as root; this one needs it";                \
      GTEST_SKIP() << "Needs root, to play another local user (setpriv, chown)"; \
    }                                                                            \
  } while (0)

// Runs Body as another local user: in a child process (RunInChildProcess)
// that has become user and group 65534 (nobody) without other groups.
// Returns what Body returned, or why the child could not become that user.
// The child only plays the other user: it ends at once, without the clean-up
// of what it shares with the parent (in a window test, the threads' caches
// would read as leaks). Needs root.
inline std::string RunAsOtherUser(const std::function<std::string()>& Body) {
  return RunInChildProcess(
      [&]() -> std::string {
        constexpr uid_t Nobody = 65534;
        if (setgroups(0, nullptr) != 0 || setgid(Nobody) != 0 || setuid(Nobody) != 0 || geteuid() != Nobody)
          return "cannot become user 65534";
        return Body();
      },
      TChildExit::Quick);
}

// Sets the process's umask until it goes; the one before comes back then.
class TScopedUmask {
 public:
  explicit TScopedUmask(mode_t Mask) : FSaved(umask(Mask)) {}
  ~TScopedUmask() { umask(FSaved); }
  TScopedUmask(const TScopedUmask&) = delete;
  TScopedUmask& operator=(const TScopedUmask&) = delete;

 private:
  const mode_t FSaved;
};

// A server in a child process made by fork whose soft limit on open files is
// lowered to SoftLimit first: Start runs there, starts the server (on a
// thread of the child's) and returns its port. The child ends when the
// object goes; make it while the test runs no other thread.
class TServerInChild {
 public:
  TServerInChild(rlim_t SoftLimit, const std::function<uint16_t()>& Start) {
    int Ready[2];
    int Ending[2];
    if (pipe(Ready) != 0 || pipe(Ending) != 0) {
      ADD_FAILURE() << "no pipe";
      return;
    }
    FChild = fork();
    if (FChild < 0)
      ADD_FAILURE() << "no child process";
    if (FChild == 0) {
      close(Ready[0]);
      close(Ending[1]);
      rlimit Files{};
      getrlimit(RLIMIT_NOFILE, &Files);
      Files.rlim_cur = SoftLimit;
      if (setrlimit(RLIMIT_NOFILE, &Files) != 0)
        _exit(3);
      uint16_t Port = 0;
      try {
        Port = Start();
      } catch (...) {
        _exit(5);
      }
      if (write(Ready[1], &Port, sizeof Port) != sizeof Port)
        _exit(4);
      char Byte;
      while (read(Ending[0], &Byte, 1) > 0) {
      }
      // The server's thread ends with the process.
      _exit(0);
    }
    close(Ready[1]);
    close(Ending[0]);
    FEnding = Ending[1];
    if (read(Ready[0], &FPort, sizeof FPort) != sizeof FPort)
      ADD_FAILURE() << "the child did not start its server";
    close(Ready[0]);
  }
  ~TServerInChild() {
    close(FEnding);
    if (FChild <= 0)
      return;
    int Status = 0;
    EXPECT_EQ(waitpid(FChild, &Status, 0), FChild);
    EXPECT_TRUE(WIFEXITED(Status) && WEXITSTATUS(Status) == 0) << "status " << Status;
  }
  TServerInChild(const TServerInChild&) = delete;
  TServerInChild& operator=(const TServerInChild&) = delete;

  uint16_t Port() const { return FPort; }

 private:
  pid_t FChild = -1;
  int FEnding = -1;
  uint16_t FPort = 0;
};

// Makes Locale the process's default locale until it goes; the previous
// default comes back then. Only while no other thread reads the default.
class TDefaultLocale {
 public:
  explicit TDefaultLocale(const QLocale& Locale) { QLocale::setDefault(Locale); }
  ~TDefaultLocale() { QLocale::setDefault(FPrevious); }
  TDefaultLocale(const TDefaultLocale&) = delete;
  TDefaultLocale& operator=(const TDefaultLocale&) = delete;

 private:
  const QLocale FPrevious;
};
