#pragma once

// One test of this test program run alone in a process of its own: the
// program started again with a filter for that test. What a process keeps
// for its whole life (the temporary-file registry) starts afresh there, and
// the process can be killed without harm to the test that started it.
//
// The test tells that it is the one started so by FreshProcessOutput(): the
// name of a file it may write its findings to; nil in the test that starts it.

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "uOSUtils.h"

extern char** environ;

inline const char* FreshProcessOutput() { return std::getenv("PROXYCHECKER_FRESH_PROCESS"); }

// "Suite.Name" of the running test.
inline std::string CurrentTestName() {
  const testing::TestInfo* Info = testing::UnitTest::GetInstance()->current_test_info();
  return std::string(Info->test_suite_name()) + "." + Info->name();
}

class TFreshProcess {
 public:
  // Starts Test alone with Output as its FreshProcessOutput().
  TFreshProcess(const std::string& Test, const std::string& Output) {
    // Everything is made before the fork: the child only calls execve.
    const std::string Program = GetExecutablePath();
    std::vector<std::string> Arguments{Program, "--gtest_filter=" + Test, "--gtest_brief=1"};
    std::vector<std::string> Environment;
    for (char** Variable = environ; *Variable; ++Variable)
      if (std::strncmp(*Variable, "GTEST_", 6) != 0 &&
          std::strncmp(*Variable, "PROXYCHECKER_FRESH_PROCESS=", 27) != 0)
        Environment.emplace_back(*Variable);
    Environment.push_back("PROXYCHECKER_FRESH_PROCESS=" + Output);
    std::vector<char*> Argv, Envp;
    for (std::string& Argument : Arguments)
      Argv.push_back(Argument.data());
    Argv.push_back(nullptr);
    for (std::string& Variable : Environment)
      Envp.push_back(Variable.data());
    Envp.push_back(nullptr);
    FPid = fork();
    if (FPid == 0) {
      execve(Program.c_str(), Argv.data(), Envp.data());
      _exit(127);
    }
  }
  ~TFreshProcess() { Kill(); }
  TFreshProcess(const TFreshProcess&) = delete;
  TFreshProcess& operator=(const TFreshProcess&) = delete;

  int Pid() const { return FPid; }

  // Waits for the end: the exit status (0 when the test passed), or -1 when
  // it did not end by itself.
  int Wait() {
    if (FPid <= 0)
      return -1;
    int Status = 0;
    waitpid(FPid, &Status, 0);
    FPid = -1;
    return WIFEXITED(Status) ? WEXITSTATUS(Status) : -1;
  }

  // Ends it at once, with no clean-up of its own, and waits for it.
  void Kill() {
    if (FPid <= 0)
      return;
    kill(FPid, SIGKILL);
    Wait();
  }

 private:
  pid_t FPid = -1;
};
