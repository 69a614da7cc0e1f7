#include "uDescriptors.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>

#include "uOSError.h"
#include "uOSUtils.h"

TFileDescriptor& TFileDescriptor::operator=(TFileDescriptor&& Other) noexcept {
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

void TFileDescriptor::Close() {
  if (FFd >= 0)
    ::close(FFd);
  FFd = -1;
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

namespace {

// Remaining milliseconds of a wait that started at Start; -1 stays "no limit".
int Remaining(uint32_t Start, int TimeoutMs) {
  if (TimeoutMs < 0)
    return -1;
  const uint32_t Elapsed = GetTickCount() - Start;
  return Elapsed >= static_cast<uint32_t>(TimeoutMs) ? 0 : TimeoutMs - static_cast<int>(Elapsed);
}

// poll() for one descriptor, restarted after signals; true when ready.
bool WaitFor(int Fd, short Events, int TimeoutMs) {
  const uint32_t Start = GetTickCount();
  for (;;) {
    pollfd Entry{Fd, Events, 0};
    const int Result = ::poll(&Entry, 1, Remaining(Start, TimeoutMs));
    if (Result > 0)
      return true;
    if (Result == 0)
      return false;
    if (errno != EINTR)
      RaiseLastOSError("Cannot wait for a descriptor");
  }
}

}  // namespace

std::vector<size_t> WaitForReadable(const std::vector<int>& Fds, int TimeoutMs) {
  std::vector<pollfd> Entries;
  std::vector<size_t> Indexes;
  for (size_t I = 0; I < Fds.size(); ++I) {
    if (Fds[I] < 0)
      continue;
    Entries.push_back(pollfd{Fds[I], POLLIN, 0});
    Indexes.push_back(I);
  }
  const uint32_t Start = GetTickCount();
  for (;;) {
    const int Result = ::poll(Entries.data(), Entries.size(), Remaining(Start, TimeoutMs));
    if (Result >= 0)
      break;
    if (errno != EINTR)
      RaiseLastOSError("Cannot wait for descriptors");
  }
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

bool WriteAll(int Fd, std::string_view Data, int TimeoutMs) {
  const uint32_t Start = GetTickCount();
  while (!Data.empty()) {
    const ssize_t Count = ::write(Fd, Data.data(), Data.size());
    if (Count >= 0) {
      Data.remove_prefix(static_cast<size_t>(Count));
      continue;
    }
    if (errno == EINTR)
      continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK)
      RaiseLastOSError("Cannot write");
    const int Left = Remaining(Start, TimeoutMs);
    if (Left == 0 || !WaitFor(Fd, POLLOUT, Left))
      return false;
  }
  return true;
}
