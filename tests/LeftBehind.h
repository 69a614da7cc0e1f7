#pragma once

// What runs that were killed leave behind, laid out for a test of the sweep
// at start: a private temporary folder of a run that has ended, an unfinished
// copy of a provider file whose writer has ended, and that writer's slot start
// event. Make it while the test runs no other thread (it forks).

#include <fcntl.h>
#include <semaphore.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "ScratchFolder.h"
#include "uFileUtils.h"
#include "uOSUtils.h"
#include "uSlotHandshake.h"

// The ID of a child that has ended and been collected: free again.
inline int EndedProcessId() {
  const pid_t Child = fork();
  if (Child == 0)
    _exit(0);
  waitpid(Child, nullptr, 0);
  return static_cast<int>(Child);
}

// The four fields of this process's stamp (boot, namespace, ID, start).
inline std::vector<std::string> OwnStampFields() {
  std::istringstream Text(GetProcessStamp());
  std::vector<std::string> Fields;
  for (std::string Field; Text >> Field;)
    Fields.push_back(Field);
  return Fields;
}

// An owner file's line made of four stamp fields.
inline std::string Stamp(const std::vector<std::string>& Fields) {
  return Fields[0] + " " + Fields[1] + " " + Fields[2] + " " + Fields[3] + "\n";
}

class TLeftBehind {
 public:
  // ProviderFile: the provider file whose unfinished copy is left beside it.
  explicit TLeftBehind(const std::string& ProviderFile) : FEnded(EndedProcessId()) {
    std::filesystem::create_directory(FTmp);
    // This process's ID with another start: the run that made it is gone.
    std::vector<std::string> Fields = OwnStampFields();
    Fields.resize(4);
    Fields[3] = "1";
    ::mkdir(KilledRun().c_str(), 0700);
    SaveStringToFile(KilledRun() + ".owner", Stamp(Fields));
    FCopy = ProviderFile + "." + std::to_string(FEnded) + "-0.new";
    SaveStringToFile(FCopy, "<provi");
    sem_unlink(EventPath().c_str());
    if (sem_t* Event = sem_open(EventPath().c_str(), O_CREAT | O_EXCL, 0600, 0); Event != SEM_FAILED)
      sem_close(Event);
  }
  ~TLeftBehind() { sem_unlink(EventPath().c_str()); }
  TLeftBehind(const TLeftBehind&) = delete;
  TLeftBehind& operator=(const TLeftBehind&) = delete;

  // The folder to give as TMPDIR, which holds the killed run's folder.
  const std::string& Tmp() const { return FTmp; }
  std::string KilledRun() const { return FTmp + "/proxychecker-killed"; }
  const std::string& Copy() const { return FCopy; }
  std::string StartEvent() const { return GetStartEventName(FEnded); }
  bool StartEventExists() const { return std::filesystem::exists("/dev/shm/sem." + StartEvent()); }

 private:
  std::string EventPath() const { return "/" + StartEvent(); }

  TScratchFolder FFolder;
  const std::string FTmp = FFolder / "tmp";
  const int FEnded;
  std::string FCopy;
};
