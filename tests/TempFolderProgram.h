#pragma once

// A child process that stands in for a running program: it makes its private
// temporary folder (a child made by fork gets a folder of its own), leaves a
// file in it and waits, until Kill ends it without any clean-up of its own,
// as a killed program ends. Start it while the test runs no other thread.

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include "uFileUtils.h"

class TTempFolderProgram {
 public:
  TTempFolderProgram() {
    int Pipe[2];
    if (pipe(Pipe) != 0)
      return;
    FPid = fork();
    if (FPid == 0) {
      close(Pipe[0]);
      SaveStringToFile(MakeTempFileName(), "left behind");
      const std::string Folder = GetTempFolder();
      if (write(Pipe[1], Folder.data(), Folder.size()) != static_cast<ssize_t>(Folder.size()))
        _exit(1);
      close(Pipe[1]);
      for (;;)
        pause();
    }
    close(Pipe[1]);
    char Buffer[4096];
    for (ssize_t Length; (Length = read(Pipe[0], Buffer, sizeof Buffer)) > 0;)
      FFolder.append(Buffer, static_cast<size_t>(Length));
    close(Pipe[0]);
    // Without the separator at its end.
    if (!FFolder.empty())
      FFolder.pop_back();
  }
  ~TTempFolderProgram() { Kill(); }
  TTempFolderProgram(const TTempFolderProgram&) = delete;
  TTempFolderProgram& operator=(const TTempFolderProgram&) = delete;

  // Its temporary folder; empty when it could not be started.
  const std::string& Folder() const { return FFolder; }
  int Pid() const { return static_cast<int>(FPid); }

  void Kill() {
    if (FPid <= 0)
      return;
    kill(FPid, SIGKILL);
    waitpid(FPid, nullptr, 0);
    FPid = -1;
  }

 private:
  pid_t FPid = -1;
  std::string FFolder;
};
