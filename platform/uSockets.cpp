#include "uSockets.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>
#include <system_error>

namespace {

using TClock = std::chrono::steady_clock;

[[noreturn]] void RaiseSocketError(int Code) { throw ESocketError(std::strerror(Code), Code); }

// The end of a time limit; none for a limit of 0 or below.
class TDeadline {
 public:
  explicit TDeadline(int TimeoutMs)
      : FLimited(TimeoutMs > 0), FEnd(TClock::now() + std::chrono::milliseconds(TimeoutMs)) {}
  // Milliseconds left for poll: -1 without a limit, 0 once it passed.
  int Remaining() const {
    if (!FLimited)
      return -1;
    const auto Left = std::chrono::ceil<std::chrono::milliseconds>(FEnd - TClock::now()).count();
    return Left > 0 ? static_cast<int>(Left) : 0;
  }

 private:
  bool FLimited;
  TClock::time_point FEnd;
};

// poll that goes on after a signal, within the same deadline.
int PollUntil(pollfd* Fds, nfds_t Count, const TDeadline& Deadline) {
  for (;;) {
    const int Result = ::poll(Fds, Count, Deadline.Remaining());
    if (Result >= 0 || errno != EINTR)
      return Result;
  }
}

int PollFor(pollfd* Fds, nfds_t Count, int TimeoutMs) { return PollUntil(Fds, Count, TDeadline(TimeoutMs)); }

std::mutex ResolverLock;
TNameResolver Resolver_;

// One name look-up. It runs on a thread of its own, which the caller leaves
// behind when its time is up: the system's resolver cannot be interrupted.
// The thread and the caller share this record; the last one frees it.
struct TLookup {
  std::mutex Lock;
  std::condition_variable Done;
  bool Finished = false;
  int Error = 0;
  addrinfo* Found = nullptr;
  ~TLookup() {
    if (Found != nullptr)
      ::freeaddrinfo(Found);
  }
};

std::shared_ptr<TLookup> StartLookup(const std::string& Host, const std::string& Service) {
  auto Lookup = std::make_shared<TLookup>();
  TNameResolver Resolver;
  {
    std::lock_guard Lock(ResolverLock);
    Resolver = Resolver_;
  }
  std::thread([Lookup, Host, Service, Resolver = std::move(Resolver)] {
    addrinfo Hints{};
    Hints.ai_family = AF_UNSPEC;
    Hints.ai_socktype = SOCK_STREAM;
    Hints.ai_flags = AI_NUMERICSERV;
    addrinfo* Found = nullptr;
    const int Error = Resolver ? Resolver(Host.c_str(), Service.c_str(), &Hints, &Found)
                               : ::getaddrinfo(Host.c_str(), Service.c_str(), &Hints, &Found);
    {
      std::lock_guard Lock(Lookup->Lock);
      Lookup->Error = Error;
      Lookup->Found = Error == 0 ? Found : nullptr;
      Lookup->Finished = true;
    }
    Lookup->Done.notify_all();
  }).detach();
  return Lookup;
}

// Connects to the first of the addresses that accepts, within Deadline.
TSocket ConnectToFirst(const addrinfo* Found, const TDeadline& Deadline) {
  int LastError = ECONNREFUSED;
  for (const addrinfo* Address = Found; Address != nullptr; Address = Address->ai_next) {
    TSocket Socket(::socket(Address->ai_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    if (!Socket.Valid()) {
      LastError = errno;
      continue;
    }
    if (::connect(Socket.Handle(), Address->ai_addr, Address->ai_addrlen) == 0)
      return Socket;
    if (errno != EINPROGRESS) {
      LastError = errno;
      continue;
    }
    pollfd Wait{Socket.Handle(), POLLOUT, 0};
    const int Ready = PollUntil(&Wait, 1, Deadline);
    if (Ready == 0)
      RaiseSocketError(ETIMEDOUT);
    if (Ready < 0)
      RaiseSocketError(errno);
    int Error = 0;
    socklen_t Length = sizeof Error;
    if (::getsockopt(Socket.Handle(), SOL_SOCKET, SO_ERROR, &Error, &Length) != 0)
      Error = errno;
    if (Error == 0)
      return Socket;
    LastError = Error;
  }
  RaiseSocketError(LastError);
}

TSocket MakeListener(int Family, bool Loopback, uint16_t Port) {
  TSocket Listener(::socket(Family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
  if (!Listener.Valid())
    RaiseSocketError(errno);
  const int On = 1;
  // A restarted server takes its port again while old connections linger.
  ::setsockopt(Listener.Handle(), SOL_SOCKET, SO_REUSEADDR, &On, sizeof On);
  int Result;
  if (Family == AF_INET6) {
    ::setsockopt(Listener.Handle(), IPPROTO_IPV6, IPV6_V6ONLY, &On, sizeof On);
    sockaddr_in6 Address{};
    Address.sin6_family = AF_INET6;
    Address.sin6_addr = Loopback ? in6addr_loopback : in6addr_any;
    Address.sin6_port = htons(Port);
    Result = ::bind(Listener.Handle(), reinterpret_cast<const sockaddr*>(&Address), sizeof Address);
  } else {
    sockaddr_in Address{};
    Address.sin_family = AF_INET;
    Address.sin_addr.s_addr = htonl(Loopback ? INADDR_LOOPBACK : INADDR_ANY);
    Address.sin_port = htons(Port);
    Result = ::bind(Listener.Handle(), reinterpret_cast<const sockaddr*>(&Address), sizeof Address);
  }
  if (Result != 0 || ::listen(Listener.Handle(), SOMAXCONN) != 0) {
    const int Code = errno;
    throw ESocketError(Format("Cannot listen at port %u. %s", Port, std::strerror(Code)), Code);
  }
  return Listener;
}

uint16_t BoundPort(const TSocket& Socket) {
  sockaddr_storage Address{};
  socklen_t Length = sizeof Address;
  if (::getsockname(Socket.Handle(), reinterpret_cast<sockaddr*>(&Address), &Length) != 0)
    RaiseSocketError(errno);
  if (Address.ss_family == AF_INET6)
    return ntohs(reinterpret_cast<const sockaddr_in6*>(&Address)->sin6_port);
  return ntohs(reinterpret_cast<const sockaddr_in*>(&Address)->sin_port);
}

std::string ReadWholeFile(const char* FileName) {
  std::ifstream File(FileName);
  std::ostringstream Text;
  Text << File.rdbuf();
  return Text.str();
}

}  // namespace

TSocket& TSocket::operator=(TSocket&& Other) noexcept {
  if (this != &Other) {
    Close();
    FHandle = Other.FHandle;
    Other.FHandle = -1;
  }
  return *this;
}

void TSocket::Close() {
  if (FHandle >= 0)
    ::close(FHandle);
  FHandle = -1;
}

void TSocket::Shutdown() {
  if (FHandle >= 0)
    ::shutdown(FHandle, SHUT_RDWR);
}

TSocket TSocket::Connect(const std::string& Host, uint16_t Port, int TimeoutMs) {
  const TDeadline Deadline(TimeoutMs);
  // A dotted IPv4 address, the usual case, needs no resolver at all.
  sockaddr_in Numeric{};
  if (::inet_pton(AF_INET, Host.c_str(), &Numeric.sin_addr) == 1) {
    Numeric.sin_family = AF_INET;
    Numeric.sin_port = htons(Port);
    addrinfo Only{};
    Only.ai_family = AF_INET;
    Only.ai_socktype = SOCK_STREAM;
    Only.ai_addr = reinterpret_cast<sockaddr*>(&Numeric);
    Only.ai_addrlen = sizeof Numeric;
    return ConnectToFirst(&Only, Deadline);
  }
  const std::shared_ptr<TLookup> Lookup = StartLookup(Host, std::to_string(Port));
  {
    std::unique_lock Lock(Lookup->Lock);
    const auto Finished = [&] { return Lookup->Finished; };
    const int Left = Deadline.Remaining();
    if (Left < 0)
      Lookup->Done.wait(Lock, Finished);
    else if (!Lookup->Done.wait_for(Lock, std::chrono::milliseconds(Left), Finished))
      throw ESocketError(Format("Cannot resolve host '%s'. Timed out", Host.c_str()), ETIMEDOUT);
  }
  if (Lookup->Error != 0)
    throw ESocketError(Format("Cannot resolve host '%s'. %s", Host.c_str(), ::gai_strerror(Lookup->Error)),
                       0);
  return ConnectToFirst(Lookup->Found, Deadline);
}

void SetNameResolver(TNameResolver Resolver) {
  std::lock_guard Lock(ResolverLock);
  Resolver_ = std::move(Resolver);
}

void TSocket::SendAll(std::string_view Data, int TimeoutMs) {
  while (!Data.empty()) {
    const ssize_t Sent = ::send(FHandle, Data.data(), Data.size(), MSG_NOSIGNAL);
    if (Sent >= 0) {
      Data.remove_prefix(static_cast<size_t>(Sent));
      continue;
    }
    if (errno == EINTR)
      continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK)
      RaiseSocketError(errno);
    pollfd Wait{FHandle, POLLOUT, 0};
    const int Ready = PollFor(&Wait, 1, TimeoutMs);
    if (Ready == 0)
      throw ESocketError("Write timed out", ETIMEDOUT);
    if (Ready < 0)
      RaiseSocketError(errno);
  }
}

size_t TSocket::Receive(char* Buffer, size_t Size, int TimeoutMs) {
  const TDeadline Deadline(TimeoutMs);
  for (;;) {
    pollfd Wait{FHandle, POLLIN, 0};
    const int Ready = PollUntil(&Wait, 1, Deadline);
    if (Ready == 0)
      throw ESocketError("Read timed out", ETIMEDOUT);
    if (Ready < 0)
      RaiseSocketError(errno);
    const ssize_t Read = ::recv(FHandle, Buffer, Size, 0);
    if (Read >= 0)
      return static_cast<size_t>(Read);
    if (errno != EINTR && errno != EAGAIN && errno != EWOULDBLOCK)
      RaiseSocketError(errno);
  }
}

TTCPServer::TTCPServer(THandler Handler, int MaxConnections)
    : FHandler(std::move(Handler)), FMaxConnections(MaxConnections) {
  Assert(static_cast<bool>(FHandler), "platform/uSockets");
}

TTCPServer::~TTCPServer() { Stop(); }

uint16_t LocalPort(const TSocket& Socket) { return BoundPort(Socket); }

std::vector<TSocket> OpenListeners(uint16_t Port, TTCPServer::TScope Scope) {
  std::vector<TSocket> Listeners;
  Listeners.push_back(MakeListener(AF_INET, Scope == TTCPServer::ssLoopback, Port));
  const uint16_t Actual = BoundPort(Listeners.front());
  if (Scope == TTCPServer::ssAnyAddress) {
    try {
      Listeners.push_back(MakeListener(AF_INET6, false, Actual));
    } catch (const ESocketError&) {
      // No IPv6 on this machine, or the port is taken there: IPv4 serves alone.
    }
  }
  return Listeners;
}

void TTCPServer::Start(uint16_t Port, TScope Scope) {
  if (Active())
    return;
  std::vector<TSocket> Listeners = OpenListeners(Port, Scope);
  const uint16_t Actual = BoundPort(Listeners.front());
  TSocket Wakeup(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
  if (!Wakeup.Valid())
    RaiseSocketError(errno);

  FWakeup = std::move(Wakeup);
  FStopping = false;
  FPort = Actual;
  FListeners = std::move(Listeners);
  for (const TSocket& Listener : FListeners)
    FListenerThreads.emplace_back([this, Handle = Listener.Handle()] { Listen(Handle); });
}

void TTCPServer::Stop() {
  if (!Active())
    return;
  {
    std::lock_guard Lock(FLock);
    FStopping = true;
    for (const int Connection : FConnections)
      ::shutdown(Connection, SHUT_RDWR);
  }
  const uint64_t One = 1;
  [[maybe_unused]] const ssize_t Written = ::write(FWakeup.Handle(), &One, sizeof One);
  for (std::thread& Thread : FListenerThreads)
    Thread.join();
  FListenerThreads.clear();
  {
    std::unique_lock Lock(FLock);
    FConnectionEnded.wait(Lock, [this] { return FConnections.empty(); });
  }
  FListeners.clear();
  FWakeup.Close();
  FPort = 0;
}

void TTCPServer::Listen(int ListenHandle) {
  for (;;) {
    pollfd Wait[2] = {{ListenHandle, POLLIN, 0}, {FWakeup.Handle(), POLLIN, 0}};
    if (PollFor(Wait, 2, 0) < 0 || Wait[1].revents != 0)
      return;
    const int Connection = ::accept4(ListenHandle, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (Connection < 0) {
      // Out of descriptors: the pending connection stays queued, so wait a
      // little instead of spinning on it.
      if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM)
        ::usleep(10000);
      continue;
    }
    {
      std::lock_guard Lock(FLock);
      if (FStopping || static_cast<int>(FConnections.size()) >= FMaxConnections) {
        ::close(Connection);
        continue;
      }
      FConnections.insert(Connection);
    }
    try {
      std::thread([this, Connection] { Serve(Connection); }).detach();
    } catch (const std::system_error&) {
      std::lock_guard Lock(FLock);
      FConnections.erase(Connection);
      ::close(Connection);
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

std::string GetHostName() {
  char Name[256] = {};
  if (::gethostname(Name, sizeof Name - 1) != 0)
    return {};
  return Name;
}

std::string ResolveFirstIPv4(const std::string& Name) {
  if (Name.empty())
    return {};
  addrinfo Hints{};
  Hints.ai_family = AF_INET;
  Hints.ai_socktype = SOCK_STREAM;
  addrinfo* Found = nullptr;
  if (::getaddrinfo(Name.c_str(), nullptr, &Hints, &Found) != 0)
    return {};
  const std::unique_ptr<addrinfo, void (*)(addrinfo*)> Addresses(Found, ::freeaddrinfo);
  char Text[INET_ADDRSTRLEN] = {};
  const auto* Address = reinterpret_cast<const sockaddr_in*>(Found->ai_addr);
  if (::inet_ntop(AF_INET, &Address->sin_addr, Text, sizeof Text) == nullptr)
    return {};
  return Text;
}

std::vector<TNetworkInterface> GetNetworkInterfaces() {
  std::vector<TNetworkInterface> Result;
  ifaddrs* List = nullptr;
  if (::getifaddrs(&List) != 0)
    return Result;
  const std::unique_ptr<ifaddrs, void (*)(ifaddrs*)> Owner(List, ::freeifaddrs);
  for (const ifaddrs* Entry = List; Entry != nullptr; Entry = Entry->ifa_next) {
    TNetworkInterface* Interface = nullptr;
    for (TNetworkInterface& Known : Result)
      if (Known.Name == Entry->ifa_name)
        Interface = &Known;
    if (Interface == nullptr) {
      Interface = &Result.emplace_back();
      Interface->Name = Entry->ifa_name;
    }
    Interface->Up = (Entry->ifa_flags & IFF_UP) != 0 && (Entry->ifa_flags & IFF_RUNNING) != 0;
    Interface->Loopback = (Entry->ifa_flags & IFF_LOOPBACK) != 0;
    if (Entry->ifa_addr == nullptr)
      continue;
    if (Entry->ifa_addr->sa_family == AF_INET) {
      Interface->HasAddress = true;
      char Text[INET_ADDRSTRLEN] = {};
      const auto* Address = reinterpret_cast<const sockaddr_in*>(Entry->ifa_addr);
      if (::inet_ntop(AF_INET, &Address->sin_addr, Text, sizeof Text) != nullptr)
        Interface->IPv4Addresses.emplace_back(Text);
    }
    if (Entry->ifa_addr->sa_family == AF_INET6) {
      const auto* Address = reinterpret_cast<const sockaddr_in6*>(Entry->ifa_addr);
      if (!IN6_IS_ADDR_LINKLOCAL(&Address->sin6_addr))
        Interface->HasAddress = true;
    }
  }
  return Result;
}

std::string ReadIPv4RouteTable() { return ReadWholeFile("/proc/net/route"); }

std::string ReadIPv6RouteTable() { return ReadWholeFile("/proc/net/ipv6_route"); }
