#pragma once

// A named semaphore shared between processes (POSIX sem_open). Used as an
// auto-reset event: one Post releases one Wait. Errors raise EOSError.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class TNamedSemaphore {
 public:
  ~TNamedSemaphore();
  TNamedSemaphore(const TNamedSemaphore&) = delete;
  TNamedSemaphore& operator=(const TNamedSemaphore&) = delete;

  // Creates the semaphore Name (no "/"; one is put before it) with the count
  // 0 and mode 0600, replacing one of that name that this user left behind.
  // One of another user's fails at once with EOSError naming its file. The
  // creator removes the name again when it is destroyed.
  static std::unique_ptr<TNamedSemaphore> Create(const std::string& Name);

  // Opens the existing semaphore Name; nullptr when there is none.
  static std::unique_ptr<TNamedSemaphore> Open(const std::string& Name);

  // Removes the semaphores a killed creator left behind: those of this user
  // named NameOf(Pid), Pid the decimal number that ends the name, whose
  // process has ended, or whose process ID now belongs to a process that
  // does not hold the semaphore while it has not changed for a minute.
  // Never raises; returns the names removed.
  static std::vector<std::string> RemoveAbandoned(std::string (*NameOf)(int Pid));

  void Post();

  // Takes one post, waiting up to TimeoutMs for it; false when none came.
  bool Wait(uint32_t TimeoutMs);

 private:
  TNamedSemaphore(void* Handle, std::string SystemName, bool Owner);

  void* FHandle;
  std::string FSystemName;
  bool FOwner;
};
