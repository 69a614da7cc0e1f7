/*
 * Wraps POSIX descriptor calls: a move-only owning handle, pipes, steady-clock deadlines and
 * poll-based waits that ReadSome and WriteAll callers rely on. TDeadline fixes an end point once,
 * so retries after EINTR and repeated waits share one budget. Errors other than EINTR and
 * would-block raise through RaiseLastOSError.
 */
#include "uDescriptors.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

#include "uOSError.h"

namespace {

// poll() restarted after signals within Deadline: the number of ready entries,
// 0 when the time ran out.
int PollUntil(pollfd* Entries, size_t Count, const TDeadline& Deadline, const char* Action) {
  // Each retry passes Remaining() anew: with 500 ms and a signal at 200 ms, the next poll waits
  // about 300 ms, not 500.
  for (;;) {
    const int Result = ::poll(Entries, Count, Deadline.Remaining());
    if (Result >= 0)
      return Result;
    if (errno != EINTR)
      RaiseLastOSError(Action);
  }
}

}  // namespace

TFileDescriptor& TFileDescriptor::operator=(TFileDescriptor&& Other) noexcept {
  // Without this check, Close would shut the descriptor and Release would then hand back -1.
  if (this != &Other) {
    Close();
    FFd = Other.Release();
  }
  return *this;
}

int TFileDescriptor::Release() {
  const int Fd = FFd;
  FFd = -1;
  return Fd;
}

int TFileDescriptor::Close() {
  // errno is taken right after the failed close; FFd becomes -1 even then, so the destructor never
  // closes it twice.
  const int Result = FFd >= 0 && ::close(FFd) != 0 ? errno : 0;
  FFd = -1;
  return Result;
}

TPipe MakePipe() {
  int Fds[2];
  if (::pipe2(Fds, O_CLOEXEC) != 0)
    RaiseLastOSError("Cannot create a pipe");
  return TPipe{TFileDescriptor(Fds[0]), TFileDescriptor(Fds[1])};
}

void SetNonBlocking(int Fd) {
  const int Flags = ::fcntl(Fd, F_GETFL);
  if (Flags < 0 || ::fcntl(Fd, F_SETFL, Flags | O_NONBLOCK) != 0)
    RaiseLastOSError("Cannot switch a descriptor to non-blocking mode");
}

TDeadline::TDeadline(int TimeoutMs)
    : FLimited(TimeoutMs >= 0),
      FEnd(std::chrono::steady_clock::now() + std::chrono::milliseconds(TimeoutMs)) {}

int TDeadline::Remaining() const {
  if (!FLimited)
    return -1;
  // Rounded up, so 0.4 ms left waits 1 ms; poll with 0 would return before the end.
  const auto Left =
      std::chrono::ceil<std::chrono::milliseconds>(FEnd - std::chrono::steady_clock::now()).count();
  return Left > 0 ? static_cast<int>(Left) : 0;
}

bool WaitForDescriptor(int Fd, TWaitFor What, const TDeadline& Deadline) {
  pollfd Entry{Fd, static_cast<short>(What == wfRead ? POLLIN : POLLOUT), 0};
  return PollUntil(&Entry, 1, Deadline, "Cannot wait for a descriptor") > 0;
}

std::vector<size_t> WaitForReadable(const std::vector<int>& Fds, int TimeoutMs) {
  std::vector<pollfd> Entries;
  std::vector<size_t> Indexes;
  for (size_t I = 0; I < Fds.size(); ++I) {
    if (Fds[I] < 0)
      continue;
    Entries.push_back(pollfd{Fds[I], POLLIN, 0});
    Indexes.push_back(I);
  }
  // The count is not used: readiness is read from revents, which poll also sets for hang-ups and
  // errors.
  PollUntil(Entries.data(), Entries.size(), TDeadline(TimeoutMs), "Cannot wait for descriptors");
  std::vector<size_t> Ready;
  for (size_t I = 0; I < Entries.size(); ++I)
    if (Entries[I].revents != 0)
      Ready.push_back(Indexes[I]);
  return Ready;
}

ssize_t ReadSome(int Fd, char* Buffer, size_t Size) {
  for (;;) {
    const ssize_t Count = ::read(Fd, Buffer, Size);
    if (Count >= 0)
      return Count;
    if (errno == EAGAIN || errno == EWOULDBLOCK)
      return -1;
    if (errno != EINTR)
      RaiseLastOSError("Cannot read");
  }
}

int ReadToEnd(int Fd, std::string& Bytes, size_t Limit) {
  char Buffer[65536];
  size_t Total = 0;
  for (;;) {
    const ssize_t Read = ::read(Fd, Buffer, sizeof Buffer);
    if (Read < 0 && errno == EINTR)
      continue;
    if (Read < 0)
      return errno;
    if (Read == 0)
      return 0;
    Bytes.append(Buffer, static_cast<size_t>(Read));
    Total += static_cast<size_t>(Read);
    // Checked after appending: with Limit 100 and one read of 1000 bytes, Bytes holds all 1000;
    // exactly Limit bytes then the end returns 0.
    if (Total > Limit)
      return EFBIG;
  }
}

bool WriteAll(int Fd, std::string_view Data, int TimeoutMs, TTimeLimit Limit) {
  bool Socket = true;
  TDeadline Deadline(TimeoutMs);
  while (!Data.empty()) {
    // send() keeps a socket whose peer has gone from raising SIGPIPE.
    ssize_t Count = Socket ? ::send(Fd, Data.data(), Data.size(), MSG_NOSIGNAL) : -1;
    // The first ENOTSOCK switches every later attempt to write().
    if (Count < 0 && Socket && errno == ENOTSOCK)
      Socket = false;
    if (!Socket)
      Count = ::write(Fd, Data.data(), Data.size());
    if (Count >= 0) {
      Data.remove_prefix(static_cast<size_t>(Count));
      continue;
    }
    if (errno == EINTR)
      continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK)
      RaiseLastOSError(Socket ? "Cannot send" : "Cannot write");
    // With 1000 ms, each stall may last up to 1000 ms and the whole write has no bound; tlTotal
    // shares one.
    if (Limit == tlEachWait)
      Deadline = TDeadline(TimeoutMs);
    // Part of Data may already have been written when this returns false.
    if (!WaitForDescriptor(Fd, wfWrite, Deadline))
      return false;
  }
  return true;
}
