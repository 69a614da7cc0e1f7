#pragma once

// File descriptors in the system's terms: an owning handle, pipes, waiting
// until descriptors can be read, and reading and writing them with time
// limits. Errors raise EOSError.

#include <sys/types.h>

#include <string_view>
#include <vector>

// Owns one descriptor and closes it when destroyed.
class TFileDescriptor {
 public:
  TFileDescriptor() = default;
  explicit TFileDescriptor(int Fd) : FFd(Fd) {}
  ~TFileDescriptor() { Close(); }
  TFileDescriptor(TFileDescriptor&& Other) noexcept : FFd(Other.Release()) {}
  TFileDescriptor& operator=(TFileDescriptor&& Other) noexcept;
  TFileDescriptor(const TFileDescriptor&) = delete;
  TFileDescriptor& operator=(const TFileDescriptor&) = delete;

  int Get() const { return FFd; }
  bool Valid() const { return FFd >= 0; }
  // Gives up ownership; the caller closes the descriptor.
  int Release();
  void Close();

 private:
  int FFd = -1;
};

// A pipe; both ends are closed when the process executes another program.
struct TPipe {
  TFileDescriptor ReadEnd;
  TFileDescriptor WriteEnd;
};
TPipe MakePipe();

// Reads and writes on Fd return at once instead of waiting.
void SetNonBlocking(int Fd);

// Waits until at least one of Fds can be read, has reached its end or has
// failed, for at most TimeoutMs (no limit when negative). Returns the indexes
// into Fds of those that are ready; empty when the time ran out. Negative
// entries in Fds are skipped.
std::vector<size_t> WaitForReadable(const std::vector<int>& Fds, int TimeoutMs);

// Reads up to Size bytes that are there: the count read, 0 at the end of the
// stream, -1 when a non-blocking descriptor has nothing yet.
ssize_t ReadSome(int Fd, char* Buffer, size_t Size);

// Writes all of Data to a non-blocking descriptor, waiting for room for at
// most TimeoutMs in all. False when the time ran out first.
bool WriteAll(int Fd, std::string_view Data, int TimeoutMs);
