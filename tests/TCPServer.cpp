/*
 * A test TCP server that serves each accepted connection on a detached thread. Start opens the
 * listening sockets from ListenAt and an eventfd, then runs one Listen thread per socket. Each
 * Listen thread waits on its socket and the eventfd, accepts, records the descriptor in
 * FConnections under FLock and hands it to Serve. Serve runs the handler and then removes the
 * entry. Stop raises FStopping, shuts down every recorded connection, signals the eventfd, joins
 * the listeners and waits until FConnections is empty.
 */
#include "TCPServer.h"

#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "uSysUtils.h"

TTCPServer::TTCPServer(THandler Handler, int MaxConnections)
    : FHandler(std::move(Handler)), FMaxConnections(MaxConnections) {
  Assert(static_cast<bool>(FHandler), "tests/TCPServer");
}

TTCPServer::~TTCPServer() { Stop(); }

void TTCPServer::Start(uint16_t Port, TServerScope Scope) {
  if (Active())
    return;
  std::vector<TListeningSocket> Listeners = ListenAt(Port, Scope);
  // With Port 0 the first listener's port is the one reported.
  const uint16_t Actual = Listeners.front().Port();
  TFileDescriptor Wakeup(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
  if (!Wakeup.Valid())
    RaiseLastOSError("Cannot create an event");

  // Members change only after every step that can raise has passed, so a failing Start leaves the
  // server inactive.
  FWakeup = std::move(Wakeup);
  FStopping = false;
  FPort = Actual;
  FListeners = std::move(Listeners);
  // Each thread holds a reference into FListeners, which stays unchanged until Stop has joined the
  // threads; FWakeup is set before any thread waits on it.
  for (TListeningSocket& Listener : FListeners)
    FListenerThreads.emplace_back([this, &Listener] { Listen(Listener); });
}

void TTCPServer::Stop() {
  if (!Active())
    return;
  {
    std::lock_guard Lock(FLock);
    // Set under the lock, so a listener accepting after this point drops the connection instead of
    // recording one that the shutdown loop would miss.
    FStopping = true;
    for (const int Connection : FConnections)
      ::shutdown(Connection, SHUT_RDWR);
  }
  const uint64_t One = 1;
  // Nothing reads the eventfd, so its counter stays nonzero and every listener thread sees it
  // readable, not just one.
  [[maybe_unused]] const ssize_t Written = ::write(FWakeup.Get(), &One, sizeof One);
  for (std::thread& Thread : FListenerThreads)
    Thread.join();
  FListenerThreads.clear();
  {
    std::unique_lock Lock(FLock);
    // Waits for the detached Serve threads; each one notifies after erasing its entry.
    FConnectionEnded.wait(Lock, [this] { return FConnections.empty(); });
  }
  FListeners.clear();
  FWakeup.Close();
  FPort = 0;
}

void TTCPServer::Listen(TListeningSocket& Listener) {
  for (;;) {
    std::vector<size_t> Ready;
    try {
      Ready = WaitForReadable({Listener.Handle(), FWakeup.Get()}, -1);
    } catch (const EOSError&) {
      return;
    }
    // The wakeup ends listening.
    if (Ready.empty() || Ready.back() == 1)
      return;
    TSocket Connection;
    try {
      Connection = Listener.Accept();
    } catch (const EOSError& Error) {
      // Out of descriptors: the pending connection stays queued, so wait a
      // little instead of spinning on it.
      const int Code = Error.ErrorCode();
      if (Code == EMFILE || Code == ENFILE || Code == ENOBUFS || Code == ENOMEM)
        ::usleep(10000);
      continue;
    }
    if (!Connection.Valid())
      continue;
    {
      std::lock_guard Lock(FLock);
      // The connection is dropped unserved.
      if (FStopping || static_cast<int>(FConnections.size()) >= FMaxConnections)
        continue;
      FConnections.insert(Connection.Handle());
    }
    // The descriptor now belongs to the new thread, so Connection must not close it.
    const int Handle = Connection.Release();
    try {
      std::thread([this, Handle] { Serve(Handle); }).detach();
    } catch (const std::system_error&) {
      std::lock_guard Lock(FLock);
      FConnections.erase(Handle);
      ::close(Handle);
      FConnectionEnded.notify_all();
    }
  }
}

void TTCPServer::Serve(int Handle) {
  TSocket Connection(Handle);
  try {
    FHandler(Connection);
  } catch (...) {
    // A failed exchange only ends its own connection.
  }
  // Everything under the lock: once the entry is gone Stop may return and the
  // server may be released, so nothing of it is touched after the unlock.
  std::lock_guard Lock(FLock);
  FConnections.erase(Handle);
  Connection.Close();
  FConnectionEnded.notify_all();
}
