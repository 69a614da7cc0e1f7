#include "uEventServer.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <list>
#include <map>
#include <memory>
#include <optional>
#include <unordered_map>

#include "uSysUtils.h"

namespace {

using TClock = std::chrono::steady_clock;

// Connections taken per turn of the loop, so that the clients already there
// are read in between: a prompt request accepted amid a burst is read before
// newer connections could push it out of the waiting ones.
constexpr int AcceptBatch = 32;
// How long accepting pauses when the process is out of descriptors or
// memory and nothing can be given up.
constexpr int AcceptPauseMs = 100;

// One accepted connection: what came in, what is still to go out, and when
// it has had its time.
struct TClient {
  TSocket Socket;
  std::string Peer;
  std::string Received;
  std::string Reply;
  size_t Sent = 0;
  bool Replying = false;
  TClock::time_point Deadline;
  // Its place among the waiting clients, until it is replying.
  std::list<int>::iterator InWaiting;
};

void Watch(int Epoll, int Handle, uint32_t Events, int Operation = EPOLL_CTL_ADD) {
  epoll_event Event{};
  Event.events = Events;
  Event.data.fd = Handle;
  ::epoll_ctl(Epoll, Operation, Handle, &Event);
}

}  // namespace

TEventServer::TEventServer(THandler Handler) : TEventServer(std::move(Handler), TLimits()) {}

TEventServer::TEventServer(THandler Handler, TLimits Limits)
    : FHandler(std::move(Handler)), FLimits(Limits) {}

TEventServer::~TEventServer() { Stop(); }

void TEventServer::SetLimits(const TLimits& Value) {
  Assert(!Active(), "platform/uEventServer");
  FLimits = Value;
}

void TEventServer::Start(uint16_t Port, TServerScope Scope) {
  if (Active())
    return;
  std::vector<TListeningSocket> Listeners = ListenAt(Port, Scope);
  // A connection is taken once its first bytes have come (or once the
  // request's time has passed without them): one that says nothing costs no
  // descriptor here, and a prompt request is read in the turn after its
  // accept, before a flood of newer connections could push it out.
  for (const TListeningSocket& Listener : Listeners) {
    const int Seconds = std::max(1, FLimits.RequestTimeoutMs / 1000);
    ::setsockopt(Listener.Handle(), IPPROTO_TCP, TCP_DEFER_ACCEPT, &Seconds, sizeof Seconds);
  }
  TFileDescriptor Wakeup(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
  if (!Wakeup.Valid())
    RaiseLastOSError("Cannot create an event");
  FPort = Listeners.front().Port();
  FWakeup = std::move(Wakeup);
  FListeners = std::move(Listeners);
  try {
    FLoop = std::thread([this] { Run(); });
  } catch (...) {
    // No thread (a process limit): the server stays stopped, and can be
    // started again.
    FListeners.clear();
    FWakeup.Close();
    FPort = 0;
    throw;
  }
}

void TEventServer::Stop() {
  if (!Active())
    return;
  const uint64_t One = 1;
  [[maybe_unused]] const ssize_t Written = ::write(FWakeup.Get(), &One, sizeof One);
  FLoop.join();
  FListeners.clear();
  FWakeup.Close();
  FPort = 0;
}

void TEventServer::Run() {
  const TSocket Epoll(::epoll_create1(EPOLL_CLOEXEC));
  if (!Epoll.Valid())
    return;
  for (const TListeningSocket& Listener : FListeners)
    Watch(Epoll.Handle(), Listener.Handle(), EPOLLIN);
  Watch(Epoll.Handle(), FWakeup.Get(), EPOLLIN);

  std::unordered_map<int, std::unique_ptr<TClient>> Clients;
  // The clients still waiting for their whole request, oldest first.
  std::list<int> Waiting;
  // Deadlines in order; an entry whose client is gone or has a later deadline
  // is stale and skipped.
  std::multimap<TClock::time_point, int> Deadlines;
  const auto Limit = std::chrono::milliseconds(FLimits.RequestTimeoutMs);
  const auto Close = [&](int Handle) {
    const auto Found = Clients.find(Handle);
    if (Found == Clients.end())
      return;
    if (!Found->second->Replying)
      Waiting.erase(Found->second->InWaiting);
    Clients.erase(Found);
  };

  // Held in reserve: out of descriptors with no waiting client to close, it
  // is given up for a moment so that the new connection can be taken and
  // closed instead of waking the loop again and again.
  TFileDescriptor Spare(::open("/dev/null", O_RDONLY | O_CLOEXEC));
  // While accepting pauses (out of descriptors or memory, with nothing to
  // give up) the listeners are not watched until then; never otherwise.
  constexpr TClock::time_point NoPause = TClock::time_point::max();
  TClock::time_point ResumeAccepting = NoPause;
  const auto Accept = [&](TListeningSocket& Listener) {
    for (int Taken = 0; Taken < AcceptBatch; ++Taken) {
      // Running out is expected here: told as a value, not raised.
      int Code = 0;
      TSocket Socket = Listener.Accept(Code);
      if (Code != 0) {
        const bool OutOfDescriptors = Code == EMFILE || Code == ENFILE;
        if (OutOfDescriptors && !Waiting.empty()) {
          Close(Waiting.front());
          continue;
        }
        if (OutOfDescriptors && Spare.Valid()) {
          Spare.Close();
          TSocket Refused(::accept4(Listener.Handle(), nullptr, nullptr, SOCK_CLOEXEC));
          Refused.Close();
          Spare = TFileDescriptor(::open("/dev/null", O_RDONLY | O_CLOEXEC));
          continue;
        }
        if (OutOfDescriptors || Code == ENOBUFS || Code == ENOMEM) {
          for (const TListeningSocket& Each : FListeners)
            ::epoll_ctl(Epoll.Handle(), EPOLL_CTL_DEL, Each.Handle(), nullptr);
          ResumeAccepting = TClock::now() + std::chrono::milliseconds(AcceptPauseMs);
          return;
        }
        continue;  // that connection failed on its own and is gone
      }
      if (!Socket.Valid())
        return;  // nothing more waiting
      if (!Waiting.empty() && static_cast<int>(Waiting.size()) >= FLimits.MaxWaiting)
        Close(Waiting.front());
      if (static_cast<int>(Clients.size()) >= FLimits.MaxConnections)
        continue;  // closed at once
      auto Client = std::make_unique<TClient>();
      Client->Deadline = TClock::now() + Limit;
      const int Handle = Socket.Handle();
      Client->Peer = PeerAddressText(Handle);
      Client->Socket = std::move(Socket);
      Client->InWaiting = Waiting.insert(Waiting.end(), Handle);
      Watch(Epoll.Handle(), Handle, EPOLLIN | EPOLLRDHUP);
      Deadlines.emplace(Client->Deadline, Handle);
      Clients.emplace(Handle, std::move(Client));
    }
  };

  // Sends what the socket takes; true once the whole reply is out.
  const auto Flush = [](TClient& Client) {
    while (Client.Sent < Client.Reply.size()) {
      const ssize_t Count = ::send(Client.Socket.Handle(), Client.Reply.data() + Client.Sent,
                                   Client.Reply.size() - Client.Sent, MSG_NOSIGNAL);
      if (Count < 0 && errno == EINTR)
        continue;
      if (Count < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
        return false;
      if (Count <= 0)
        return true;  // the peer is gone: nothing more to send
      Client.Sent += static_cast<size_t>(Count);
    }
    return true;
  };

  const auto Serve = [&](int Handle, uint32_t Events) {
    const auto Found = Clients.find(Handle);
    if (Found == Clients.end())
      return;
    TClient& Client = *Found->second;
    if (Client.Replying) {
      if (Flush(Client))
        Close(Handle);
      return;
    }
    char Buffer[16384];
    bool PeerDone = (Events & (EPOLLRDHUP | EPOLLHUP | EPOLLERR)) != 0;
    for (;;) {
      const ssize_t Count = ::recv(Handle, Buffer, sizeof Buffer, 0);
      if (Count < 0 && errno == EINTR)
        continue;
      if (Count < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
        break;
      if (Count < 0) {
        Close(Handle);
        return;
      }
      if (Count == 0) {
        PeerDone = true;  // it sends no more, but may still take a reply
        break;
      }
      Client.Received.append(Buffer, static_cast<size_t>(Count));
      if (Client.Received.size() > FLimits.MaxRequestBytes) {
        Close(Handle);
        return;
      }
    }
    std::optional<std::string> Reply;
    try {
      Reply = FHandler(Client.Received, Client.Peer);
    } catch (...) {
      Close(Handle);
      return;
    }
    if (!Reply) {
      if (PeerDone)
        Close(Handle);  // the rest will never come
      return;
    }
    Client.Replying = true;
    Waiting.erase(Client.InWaiting);
    Client.Reply = std::move(*Reply);
    Client.Received.clear();
    Client.Received.shrink_to_fit();
    if (Flush(Client)) {
      Close(Handle);
      return;
    }
    // The reply gets its own time to be taken.
    Client.Deadline = TClock::now() + Limit;
    Deadlines.emplace(Client.Deadline, Handle);
    Watch(Epoll.Handle(), Handle, EPOLLOUT | EPOLLRDHUP, EPOLL_CTL_MOD);
  };

  std::vector<epoll_event> Events(256);
  for (;;) {
    int Timeout = -1;
    const auto Until = [&Timeout](TClock::time_point When) {
      const auto Left = std::chrono::ceil<std::chrono::milliseconds>(When - TClock::now()).count();
      const int Ms = Left > 0 ? static_cast<int>(std::min<long long>(Left, 60000)) : 0;
      Timeout = Timeout < 0 ? Ms : std::min(Timeout, Ms);
    };
    if (!Deadlines.empty())
      Until(Deadlines.begin()->first);
    if (ResumeAccepting != NoPause)
      Until(ResumeAccepting);
    const int Count = ::epoll_wait(Epoll.Handle(), Events.data(), static_cast<int>(Events.size()), Timeout);
    if (Count < 0 && errno != EINTR)
      return;
    // The clients first: a request that has come is read before new
    // connections could push it out, and no event of this turn is taken for
    // a connection accepted in it under a closed one's number.
    std::vector<TListeningSocket*> Accepting;
    for (int I = 0; I < Count; ++I) {
      const int Handle = Events[static_cast<size_t>(I)].data.fd;
      if (Handle == FWakeup.Get())
        return;  // the clients close with the map
      TListeningSocket* Listener = nullptr;
      for (TListeningSocket& Socket : FListeners)
        if (Socket.Handle() == Handle)
          Listener = &Socket;
      if (Listener != nullptr)
        Accepting.push_back(Listener);
      else
        Serve(Handle, Events[static_cast<size_t>(I)].events);
    }
    for (TListeningSocket* Listener : Accepting)
      Accept(*Listener);
    const auto Now = TClock::now();
    if (ResumeAccepting <= Now) {
      ResumeAccepting = NoPause;
      if (!Spare.Valid())
        Spare = TFileDescriptor(::open("/dev/null", O_RDONLY | O_CLOEXEC));
      for (const TListeningSocket& Listener : FListeners)
        Watch(Epoll.Handle(), Listener.Handle(), EPOLLIN);
    }
    while (!Deadlines.empty() && Deadlines.begin()->first <= Now) {
      const auto [When, Handle] = *Deadlines.begin();
      Deadlines.erase(Deadlines.begin());
      const auto Found = Clients.find(Handle);
      if (Found != Clients.end() && Found->second->Deadline == When)
        Close(Handle);
    }
  }
}
