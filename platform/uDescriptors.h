#pragma once

// File descriptors in the program's terms: an owning handle, pipes, deadlines,
// waiting until descriptors can be read or written, and reading and writing
// them with time limits. The sockets (uSockets.h) are built on these. Any
// thread. Errors raise EOSError.
//
// Time limits here are milliseconds; a negative one sets no limit, 0 does not
// wait at all. Time left is told the same way (TDeadline::Remaining): -1 when
// there is no end, 0 once it has passed. The layers above (sockets, HTTP, the
// settings) take 0 or below for "no limit" in what they are given, and turn
// it into a limit here with DescriptorLimit.

#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <string>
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
  // Closes now: the close's own error number, or 0 (also when none was open).
  int Close();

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

// A limit of the layers above (0 or below: none) as a limit here.
inline int DescriptorLimit(int TimeoutMs) { return TimeoutMs > 0 ? TimeoutMs : -1; }

// The end of a wait of TimeoutMs that starts now; none for a negative one.
class TDeadline {
 public:
  explicit TDeadline(int TimeoutMs);
  // Milliseconds left, as poll takes them: -1 without an end, 0 once it passed.
  int Remaining() const;

 private:
  bool FLimited;
  std::chrono::steady_clock::time_point FEnd;
};

enum TWaitFor : uint8_t {
  wfRead,  // data, the end of the stream or an error
  wfWrite  // room for data, or an error
};

// Waits until Fd is ready for What, at the latest until Deadline; false when
// the time ran out first.
bool WaitForDescriptor(int Fd, TWaitFor What, const TDeadline& Deadline);

// Waits until at least one of Fds can be read, has reached its end or has
// failed, for at most TimeoutMs. Returns the indexes into Fds of those that
// are ready; empty when the time ran out. Negative entries in Fds are skipped.
std::vector<size_t> WaitForReadable(const std::vector<int>& Fds, int TimeoutMs);

// Reads up to Size bytes that are there: the count read, 0 at the end of the
// stream, -1 when a non-blocking descriptor has nothing yet.
ssize_t ReadSome(int Fd, char* Buffer, size_t Size);

// Reads a blocking descriptor to its end, appending to Bytes: 0, or the
// operating system's error number, or EFBIG once more than Limit bytes came (Bytes then
// holds what came until the error). No time limit.
int ReadToEnd(int Fd, std::string& Bytes, size_t Limit = std::numeric_limits<size_t>::max());

enum TTimeLimit : uint8_t {
  tlTotal,    // the limit is for the whole write
  tlEachWait  // the limit is for each wait for room
};

// Writes all of Data to a non-blocking descriptor, waiting for room for at
// most TimeoutMs. False when the time ran out first. A socket is written
// without SIGPIPE ("Cannot send" when it fails); anything else is written as
// a file ("Cannot write").
bool WriteAll(int Fd, std::string_view Data, int TimeoutMs, TTimeLimit Limit = tlTotal);
