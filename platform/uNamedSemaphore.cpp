#include "uNamedSemaphore.h"

#include <dirent.h>
#include <fcntl.h>
#include <semaphore.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>

#include "uOSError.h"
#include "uOSUtils.h"
#include "uProcess.h"

namespace {

// Where the C library keeps named semaphores, each as a file "sem." + name.
constexpr const char* SemaphoreFolder = "/dev/shm/";

}  // namespace

TNamedSemaphore::TNamedSemaphore(void* Handle, std::string SystemName, bool Owner)
    : FHandle(Handle), FSystemName(std::move(SystemName)), FOwner(Owner) {}

TNamedSemaphore::~TNamedSemaphore() {
  sem_close(static_cast<sem_t*>(FHandle));
  if (FOwner)
    sem_unlink(FSystemName.c_str());
}

std::unique_ptr<TNamedSemaphore> TNamedSemaphore::Create(const std::string& Name) {
  const std::string SystemName = "/" + Name;
  const std::string Path = SemaphoreFolder + std::string("sem.") + Name;
  for (int Attempt = 0;; ++Attempt) {
    sem_t* Handle = sem_open(SystemName.c_str(), O_CREAT | O_EXCL, 0600, 0);
    if (Handle != SEM_FAILED)
      return std::unique_ptr<TNamedSemaphore>(new TNamedSemaphore(Handle, SystemName, true));
    if (errno != EEXIST || Attempt == 2)
      RaiseLastOSError("Cannot create the event " + Name);
    // The name is taken. Another user's semaphore is left alone: it could
    // hand this process posts of its own, or none at all. One of this user's
    // was left by an ended process with the same ID (IDs are reused) and
    // must not hand a stale post to this one.
    struct stat Info {};
    if (lstat(Path.c_str(), &Info) == 0 && (!S_ISREG(Info.st_mode) || Info.st_uid != geteuid()))
      throw EOSError(EEXIST, "Cannot create the event " + Name + ": " + Path + " belongs to another user");
    sem_unlink(SystemName.c_str());
  }
}

std::unique_ptr<TNamedSemaphore> TNamedSemaphore::Open(const std::string& Name) {
  const std::string SystemName = "/" + Name;
  sem_t* Handle = sem_open(SystemName.c_str(), 0);
  if (Handle == SEM_FAILED) {
    if (errno == ENOENT)
      return nullptr;
    RaiseLastOSError("Cannot open the event " + Name);
  }
  return std::unique_ptr<TNamedSemaphore>(new TNamedSemaphore(Handle, SystemName, false));
}

void TNamedSemaphore::Post() {
  if (sem_post(static_cast<sem_t*>(FHandle)) != 0)
    RaiseLastOSError("Cannot signal the event " + FSystemName.substr(1));
}

bool TNamedSemaphore::Wait(uint32_t TimeoutMs) {
  timespec Deadline{};
  clock_gettime(CLOCK_MONOTONIC, &Deadline);
  Deadline.tv_sec += TimeoutMs / 1000;
  Deadline.tv_nsec += static_cast<long>(TimeoutMs % 1000) * 1000000L;
  if (Deadline.tv_nsec >= 1000000000L) {
    Deadline.tv_sec += 1;
    Deadline.tv_nsec -= 1000000000L;
  }
  for (;;) {
    if (sem_clockwait(static_cast<sem_t*>(FHandle), CLOCK_MONOTONIC, &Deadline) == 0)
      return true;
    if (errno == ETIMEDOUT)
      return false;
    if (errno != EINTR)
      RaiseLastOSError("Cannot wait for the event " + FSystemName.substr(1));
  }
}

std::vector<std::string> TNamedSemaphore::RemoveAbandoned(std::string (*NameOf)(int Pid)) {
  std::vector<std::string> Removed;
  DIR* Folder = opendir(SemaphoreFolder);
  if (!Folder)
    return Removed;
  std::vector<std::string> Names;
  while (const dirent* Entry = readdir(Folder))
    if (std::string_view(Entry->d_name).starts_with("sem."))
      Names.emplace_back(Entry->d_name + 4);
  closedir(Folder);

  for (const std::string& Name : Names) {
    const size_t Digits = Name.find_last_not_of("0123456789") + 1;
    if (Digits == Name.size() || Name.size() - Digits > 9)
      continue;
    const int Pid = std::stoi(Name.substr(Digits));
    if (NameOf(Pid) != Name)
      continue;
    const std::string Path = SemaphoreFolder + std::string("sem.") + Name;
    struct stat Info {};
    if (lstat(Path.c_str(), &Info) != 0 || !S_ISREG(Info.st_mode) || Info.st_uid != geteuid())
      continue;
    bool Abandoned = !IsProcessRunning(Pid);
    // A creator holds its semaphore from the moment the name appears until
    // just before it removes the name; the age keeps a creator that is in
    // between safe.
    if (!Abandoned && GetFileUse(Pid, Path) == TFileUse::Unused)
      Abandoned = std::time(nullptr) - Info.st_mtime > 60;
    if (Abandoned && sem_unlink(("/" + Name).c_str()) == 0)
      Removed.push_back(Name);
  }
  return Removed;
}
