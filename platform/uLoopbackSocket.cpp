#include "uLoopbackSocket.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

#include "uOSError.h"
#include "uOSUtils.h"

namespace {

sockaddr_in LoopbackAddress(uint16_t Port) {
  sockaddr_in Address{};
  Address.sin_family = AF_INET;
  Address.sin_port = htons(Port);
  Address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return Address;
}

TFileDescriptor NewSocket() {
  TFileDescriptor Socket(::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
  if (!Socket.Valid())
    RaiseLastOSError("Cannot create a socket");
  return Socket;
}

}  // namespace

TLoopbackConnection::TLoopbackConnection(TFileDescriptor Socket) : FSocket(std::move(Socket)) {}

std::unique_ptr<TLoopbackConnection> TLoopbackConnection::Connect(uint16_t Port, int TimeoutMs) {
  TFileDescriptor Socket = NewSocket();
  const sockaddr_in Address = LoopbackAddress(Port);
  // A non-blocking connect usually fails with EINPROGRESS. The socket turns writable once the
  // attempt ends, and SO_ERROR then tells whether it succeeded.
  if (::connect(Socket.Get(), reinterpret_cast<const sockaddr*>(&Address), sizeof Address) != 0) {
    if (errno != EINPROGRESS)
      RaiseLastOSError(Format("Cannot connect to 127.0.0.1:%u", Port));
    pollfd Entry{Socket.Get(), POLLOUT, 0};
    int Ready;
    do
      Ready = ::poll(&Entry, 1, TimeoutMs);
    while (Ready < 0 && errno == EINTR);
    // poll returns 0 when TimeoutMs passed with no answer.
    if (Ready == 0)
      RaiseOSError(ETIMEDOUT, Format("Cannot connect to 127.0.0.1:%u", Port));
    int Error = 0;
    socklen_t Length = sizeof Error;
    if (Ready < 0 || ::getsockopt(Socket.Get(), SOL_SOCKET, SO_ERROR, &Error, &Length) != 0)
      RaiseLastOSError(Format("Cannot connect to 127.0.0.1:%u", Port));
    if (Error != 0)
      RaiseOSError(Error, Format("Cannot connect to 127.0.0.1:%u", Port));
  }
  return std::make_unique<TLoopbackConnection>(std::move(Socket));
}

// Returns the byte count, 0 at the end of the stream or after a reset, and -1 when nothing is
// there yet.
ssize_t TLoopbackConnection::Receive(char* Buffer, size_t Size) {
  for (;;) {
    const ssize_t Count = ::recv(FSocket.Get(), Buffer, Size, 0);
    if (Count >= 0)
      return Count;
    if (errno == EAGAIN || errno == EWOULDBLOCK)
      return -1;
    // A reset by the peer ends the stream as a close does.
    if (errno == ECONNRESET)
      return 0;
    if (errno != EINTR)
      RaiseLastOSError("Cannot receive");
  }
}

bool TLoopbackConnection::WaitReadable(int TimeoutMs) {
  return !WaitForReadable({FSocket.Get()}, TimeoutMs).empty();
}

bool TLoopbackConnection::Send(std::string_view Data, int TimeoutMs) {
  const uint32_t Start = GetTickCount();
  while (!Data.empty()) {
    // MSG_NOSIGNAL: a closed peer gives an EPIPE error that is raised, instead of a SIGPIPE that
    // would end the process.
    const ssize_t Count = ::send(FSocket.Get(), Data.data(), Data.size(), MSG_NOSIGNAL);
    if (Count >= 0) {
      Data.remove_prefix(static_cast<size_t>(Count));
      continue;
    }
    if (errno == EINTR)
      continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK)
      RaiseLastOSError("Cannot send");
    // The deadline covers the whole send, not each wait. With a TimeoutMs of 1000 and 300 ms gone,
    // poll waits at most 700. Unsigned subtraction stays right when the tick counter wraps: Start
    // 4294967290 and now 5 give 11.
    const uint32_t Elapsed = GetTickCount() - Start;
    if (Elapsed >= static_cast<uint32_t>(TimeoutMs))
      return false;
    pollfd Entry{FSocket.Get(), POLLOUT, 0};
    if (::poll(&Entry, 1, TimeoutMs - static_cast<int>(Elapsed)) < 0 && errno != EINTR)
      RaiseLastOSError("Cannot send");
  }
  return true;
}

// A half-close: the peer reads the end of the stream, while this side can still receive.
void TLoopbackConnection::ShutdownSend() { ::shutdown(FSocket.Get(), SHUT_WR); }

TLoopbackListener::TLoopbackListener(uint16_t Port) : FSocket(NewSocket()) {
  const int On = 1;
  ::setsockopt(FSocket.Get(), SOL_SOCKET, SO_REUSEADDR, &On, sizeof On);
  sockaddr_in Address = LoopbackAddress(Port);
  if (::bind(FSocket.Get(), reinterpret_cast<const sockaddr*>(&Address), sizeof Address) != 0)
    RaiseLastOSError(Format("Cannot listen on 127.0.0.1:%u", Port));
  if (::listen(FSocket.Get(), SOMAXCONN) != 0)
    RaiseLastOSError(Format("Cannot listen on 127.0.0.1:%u", Port));
  socklen_t Length = sizeof Address;
  if (::getsockname(FSocket.Get(), reinterpret_cast<sockaddr*>(&Address), &Length) != 0)
    RaiseLastOSError("Cannot read the listening port");
  // With Port 0 the kernel picks a free port, so it is read back for FPort.
  FPort = ntohs(Address.sin_port);
}

std::unique_ptr<TLoopbackConnection> TLoopbackListener::Accept() {
  for (;;) {
    // On Linux accept does not pass the listener's O_NONBLOCK on, so the flags are given here.
    TFileDescriptor Socket(::accept4(FSocket.Get(), nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC));
    if (Socket.Valid())
      return std::make_unique<TLoopbackConnection>(std::move(Socket));
    if (errno == EAGAIN || errno == EWOULDBLOCK)
      return nullptr;
    // A connection that was reset while waiting is simply gone.
    if (errno == EINTR || errno == ECONNABORTED)
      continue;
    RaiseLastOSError("Cannot accept a connection");
  }
}
