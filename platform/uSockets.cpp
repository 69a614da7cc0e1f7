/*
 * TCP over non-blocking sockets with deadlines. Connect resolves names on a detached thread that
 * it can abandon when time runs out, then tries each address in turn. It reports failure as a
 * TConnectFailure, which Connect raises and TryConnect returns. Listeners bind IPv4 and, when
 * asked, IPv6 on the same port, and Receive waits on the descriptor before each read. A resolver
 * set with SetNameResolver replaces getaddrinfo for later look-ups. Helpers read the host name,
 * the interfaces and the kernel's route tables.
 */
#include "uSockets.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <thread>

#include "uFileIO.h"

namespace {

[[noreturn]] void RaiseConnectError(int Code, const std::string& Host, uint16_t Port) {
  RaiseOSError(Code, Format("Cannot connect to %s:%u", Host.c_str(), Port));
}

// Guards Resolver_, which SetNameResolver may replace while look-ups start on other threads.
std::mutex ResolverLock;
TNameResolver Resolver_;

// One name look-up. It runs on a thread of its own, which the caller leaves
// behind when its time is up: the operating system's resolver cannot be interrupted.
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
  // Copied under the lock, so the thread uses the resolver as it was at the start even if it is
  // replaced meanwhile.
  TNameResolver Resolver;
  {
    std::lock_guard Lock(ResolverLock);
    Resolver = Resolver_;
  }
  // The thread holds its own reference to Lookup, so the record and its addresses outlive a caller
  // that gave up.
  std::thread([Lookup, Host, Service, Resolver = std::move(Resolver)] {
    addrinfo Hints{};
    Hints.ai_family = AF_UNSPEC;
    Hints.ai_socktype = SOCK_STREAM;
    // The service is always a port number here, so it is never looked up as a service name.
    Hints.ai_flags = AI_NUMERICSERV;
    addrinfo* Found = nullptr;
    const int Error = Resolver ? Resolver(Host.c_str(), Service.c_str(), &Hints, &Found)
                               : ::getaddrinfo(Host.c_str(), Service.c_str(), &Hints, &Found);
    {
      std::lock_guard Lock(Lookup->Lock);
      Lookup->Error = Error;
      // On failure nothing is stored, so the destructor frees only a list the resolver reported as
      // found.
      Lookup->Found = Error == 0 ? Found : nullptr;
      Lookup->Finished = true;
    }
    Lookup->Done.notify_all();
  }).detach();
  return Lookup;
}

// Waits for Lookup until Deadline; false when it is not done by then (the
// look-up goes on alone and cleans up after itself).
bool AwaitLookup(TLookup& Lookup, const TDeadline& Deadline) {
  std::unique_lock Lock(Lookup.Lock);
  const auto Finished = [&] { return Lookup.Finished; };
  // A negative remaining time waits until the look-up is done, with no limit.
  const int Left = Deadline.Remaining();
  if (Left < 0) {
    Lookup.Done.wait(Lock, Finished);
    return true;
  }
  return Lookup.Done.wait_for(Lock, std::chrono::milliseconds(Left), Finished);
}

[[noreturn]] void RaiseLookupTimeout(const std::string& Host) {
  throw ESocketError(ETIMEDOUT, Format("Cannot resolve host '%s'. Timed out", Host.c_str()));
}

// Why a connect failed, told as a value: a refused or silent port is the
// common outcome of a check, too common to unwind for.
struct TConnectFailure {
  enum TStage : uint8_t { Connect, LookupTimeout, Lookup } Stage = Connect;
  int Code = 0;  // the system's error number; the resolver's for Lookup
};

// Connects to the first of the addresses found that accepts, within
// Deadline; an invalid socket and Failure when none does.
TSocket ConnectToFirst(const addrinfo* Found, const TDeadline& Deadline, TConnectFailure& Failure) {
  // Kept when Found is empty, so an empty list fails as a refused connect.
  int LastError = ECONNREFUSED;
  for (const addrinfo* Address = Found; Address != nullptr; Address = Address->ai_next) {
    // Non-blocking, so connect returns at once and the wait below can keep to Deadline.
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
    // One deadline covers all the addresses: a timeout on one ends the whole attempt rather than
    // moving on to the next.
    if (!WaitForDescriptor(Socket.Handle(), wfWrite, Deadline)) {
      Failure = {TConnectFailure::Connect, ETIMEDOUT};
      return {};
    }
    int Error = 0;
    socklen_t Length = sizeof Error;
    // Once the socket is writable, SO_ERROR tells whether the connect worked; 0 means connected.
    if (::getsockopt(Socket.Handle(), SOL_SOCKET, SO_ERROR, &Error, &Length) != 0)
      Error = errno;
    if (Error == 0)
      return Socket;
    LastError = Error;
  }
  Failure = {TConnectFailure::Connect, LastError};
  return {};
}

// TSocket::Connect without raising for the connect itself.
TSocket ConnectOrFail(const std::string& Host, uint16_t Port, int TimeoutMs, TConnectFailure& Failure) {
  const TDeadline Deadline(DescriptorLimit(TimeoutMs));
  // A dotted IPv4 address, the usual case, needs no resolver at all.
  sockaddr_in Numeric{};
  if (::inet_pton(AF_INET, Host.c_str(), &Numeric.sin_addr) == 1) {
    Numeric.sin_family = AF_INET;
    Numeric.sin_port = htons(Port);
    // A single entry built on the stack; its zeroed ai_next ends ConnectToFirst's loop after it.
    addrinfo Only{};
    Only.ai_family = AF_INET;
    Only.ai_socktype = SOCK_STREAM;
    Only.ai_addr = reinterpret_cast<sockaddr*>(&Numeric);
    Only.ai_addrlen = sizeof Numeric;
    return ConnectToFirst(&Only, Deadline, Failure);
  }
  const std::shared_ptr<TLookup> Lookup = StartLookup(Host, std::to_string(Port));
  // A late look-up keeps running on its thread, and its result is dropped when that thread lets go
  // of the record.
  if (!AwaitLookup(*Lookup, Deadline)) {
    Failure = {TConnectFailure::LookupTimeout, ETIMEDOUT};
    return {};
  }
  if (Lookup->Error != 0) {
    Failure = {TConnectFailure::Lookup, Lookup->Error};
    return {};
  }
  return ConnectToFirst(Lookup->Found, Deadline, Failure);
}

// Takes what is there, up to Size: the count, 0 at the end of the stream, -1
// when nothing has arrived yet.
ssize_t ReceiveNow(int Handle, char* Buffer, size_t Size, bool ResetEnds) {
  for (;;) {
    const ssize_t Count = ::recv(Handle, Buffer, Size, 0);
    if (Count >= 0)
      return Count;
    // Nothing to read on the non-blocking socket yet.
    if (errno == EAGAIN || errno == EWOULDBLOCK)
      return -1;
    if (errno == ECONNRESET && ResetEnds)
      return 0;
    // A signal that interrupts recv just retries it.
    if (errno != EINTR)
      RaiseLastOSError("Cannot receive");
  }
}

// Binds Listener to Port in Scope; the result of bind().
int Bind(const TSocket& Listener, TListenScope Scope, uint16_t Port) {
  const int On = 1;
  // A restarted server takes its port again while old connections linger.
  ::setsockopt(Listener.Handle(), SOL_SOCKET, SO_REUSEADDR, &On, sizeof On);
  // IPV6_V6ONLY keeps the IPv6 socket to IPv6 alone, so an IPv4 listener can hold the same port
  // beside it, as ListenAt binds both.
  if (Scope == lsAnyIPv6) {
    ::setsockopt(Listener.Handle(), IPPROTO_IPV6, IPV6_V6ONLY, &On, sizeof On);
    sockaddr_in6 Address{};
    Address.sin6_family = AF_INET6;
    Address.sin6_addr = in6addr_any;
    Address.sin6_port = htons(Port);
    return ::bind(Listener.Handle(), reinterpret_cast<const sockaddr*>(&Address), sizeof Address);
  }
  sockaddr_in Address{};
  Address.sin_family = AF_INET;
  // Every scope here other than lsLoopback binds all IPv4 addresses.
  Address.sin_addr.s_addr = htonl(Scope == lsLoopback ? INADDR_LOOPBACK : INADDR_ANY);
  Address.sin_port = htons(Port);
  return ::bind(Listener.Handle(), reinterpret_cast<const sockaddr*>(&Address), sizeof Address);
}

TSocket MakeListener(TListenScope Scope, uint16_t Port) {
  TSocket Listener(
      ::socket(Scope == lsAnyIPv6 ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
  if (!Listener.Valid())
    RaiseLastOSError("Cannot create a socket");
  if (Bind(Listener, Scope, Port) == 0 && ::listen(Listener.Handle(), SOMAXCONN) == 0)
    return Listener;
  // Saved at once, before the socket's destructor or the formatting can change errno.
  const int Code = errno;
  if (Scope == lsLoopback)
    RaiseOSError(Code, Format("Cannot listen on 127.0.0.1:%u", Port));
  throw ESocketError(Code, Format("Cannot listen at port %u. %s", Port, std::strerror(Code)));
}

// Reads back the port actually bound, which differs from the one asked for when that was 0 and the
// system chose it.
uint16_t LocalPort(const TSocket& Socket) {
  sockaddr_storage Address{};
  socklen_t Length = sizeof Address;
  if (::getsockname(Socket.Handle(), reinterpret_cast<sockaddr*>(&Address), &Length) != 0)
    RaiseLastOSError("Cannot read the listening port");
  if (Address.ss_family == AF_INET6)
    return ntohs(reinterpret_cast<const sockaddr_in6*>(&Address)->sin6_port);
  return ntohs(reinterpret_cast<const sockaddr_in*>(&Address)->sin_port);
}

// The file's text; empty when it cannot be read.
std::string ReadRouteTable(const char* FileName) {
  std::string Text;
  ReadFileBytes(FileName, Text);
  return Text;
}

}  // namespace

// Raises by stage: a look-up timeout, a resolver error with its text and error number 0, or the
// last connect error.
TSocket TSocket::Connect(const std::string& Host, uint16_t Port, int TimeoutMs) {
  TConnectFailure Failure;
  TSocket Socket = ConnectOrFail(Host, Port, TimeoutMs, Failure);
  if (Socket.Valid())
    return Socket;
  switch (Failure.Stage) {
    case TConnectFailure::LookupTimeout:
      // RaiseLookupTimeout never returns, so this case does not fall into the next one.
      RaiseLookupTimeout(Host);
    case TConnectFailure::Lookup:
      throw ESocketError(0,
                         Format("Cannot resolve host '%s'. %s", Host.c_str(), ::gai_strerror(Failure.Code)));
    case TConnectFailure::Connect:
      break;
  }
  RaiseConnectError(Failure.Code, Host, Port);
}

TSocket TSocket::TryConnect(const std::string& Host, uint16_t Port, int TimeoutMs, int& Error) {
  TConnectFailure Failure;
  TSocket Socket = ConnectOrFail(Host, Port, TimeoutMs, Failure);
  // A valid socket gives 0. A resolver failure also gives 0, with an invalid socket, since its
  // code is the resolver's and not an errno. A connect failure or timeout gives its error number.
  Error = Socket.Valid() || Failure.Stage == TConnectFailure::Lookup ? 0 : Failure.Code;
  return Socket;
}

std::string PeerAddressText(int Handle) {
  sockaddr_storage Address{};
  socklen_t Size = sizeof Address;
  if (::getpeername(Handle, reinterpret_cast<sockaddr*>(&Address), &Size) != 0)
    return {};
  char Text[INET6_ADDRSTRLEN] = {};
  if (Address.ss_family == AF_INET) {
    const auto& IPv4 = reinterpret_cast<const sockaddr_in&>(Address);
    return ::inet_ntop(AF_INET, &IPv4.sin_addr, Text, sizeof Text) ? Text : "";
  }
  if (Address.ss_family != AF_INET6)
    return {};
  const auto& IPv6 = reinterpret_cast<const sockaddr_in6&>(Address);
  if (IN6_IS_ADDR_V4MAPPED(&IPv6.sin6_addr))
    return ::inet_ntop(AF_INET, &IPv6.sin6_addr.s6_addr[12], Text, sizeof Text) ? Text : "";
  return ::inet_ntop(AF_INET6, &IPv6.sin6_addr, Text, sizeof Text) ? Text : "";
}

std::string ResolveHostAddress(const std::string& Host, int TimeoutMs) {
  in6_addr Numeric{};
  // A literal address of either kind is returned as given, without a look-up; Numeric is big
  // enough for both.
  if (::inet_pton(AF_INET, Host.c_str(), &Numeric) == 1 || ::inet_pton(AF_INET6, Host.c_str(), &Numeric) == 1)
    return Host;
  const TDeadline Deadline(DescriptorLimit(TimeoutMs));
  // Only the address is used; the service just has to be numeric, since the look-up sets
  // AI_NUMERICSERV.
  const std::shared_ptr<TLookup> Lookup = StartLookup(Host, "1");
  if (!AwaitLookup(*Lookup, Deadline))
    RaiseLookupTimeout(Host);
  if (Lookup->Error != 0 || Lookup->Found == nullptr)
    throw ESocketError(0, Format("Cannot resolve host '%s'. %s", Host.c_str(),
                                 ::gai_strerror(Lookup->Error != 0 ? Lookup->Error : EAI_NONAME)));
  // IPv4 first: a name with both kinds of address is most often served there.
  const addrinfo* Chosen = Lookup->Found;
  // Falls back to the first entry when there is no IPv4 one.
  for (const addrinfo* Each = Lookup->Found; Each != nullptr; Each = Each->ai_next)
    if (Each->ai_family == AF_INET) {
      Chosen = Each;
      break;
    }
  char Text[INET6_ADDRSTRLEN] = {};
  const sockaddr* Address = Chosen->ai_addr;
  const void* Bytes =
      Address->sa_family == AF_INET6
          ? static_cast<const void*>(&reinterpret_cast<const sockaddr_in6*>(Address)->sin6_addr)
          : static_cast<const void*>(&reinterpret_cast<const sockaddr_in*>(Address)->sin_addr);
  if (::inet_ntop(Address->sa_family, Bytes, Text, sizeof Text) == nullptr)
    throw ESocketError(0, Format("Cannot resolve host '%s'", Host.c_str()));
  return Text;
}

void SetNameResolver(TNameResolver Resolver) {
  std::lock_guard Lock(ResolverLock);
  Resolver_ = std::move(Resolver);
}

void TSocket::SendAll(std::string_view Data, int TimeoutMs) {
  // Raises when WriteAll reports failure, and passes tlEachWait; Send passes tlTotal and returns
  // the result instead.
  if (!WriteAll(Handle(), Data, DescriptorLimit(TimeoutMs), tlEachWait))
    throw ESocketError(ETIMEDOUT, "Write timed out");
}

bool TSocket::Send(std::string_view Data, int TimeoutMs) {
  return WriteAll(Handle(), Data, DescriptorLimit(TimeoutMs), tlTotal);
}

size_t TSocket::Receive(char* Buffer, size_t Size, int TimeoutMs) {
  const TDeadline Deadline(DescriptorLimit(TimeoutMs));
  for (;;) {
    // Each round waits again, because ReceiveNow can still find nothing after readiness and then
    // returns -1. The end of the stream returns 0, and a reset raises here.
    if (!WaitForDescriptor(Handle(), wfRead, Deadline))
      throw ESocketError(ETIMEDOUT, "Read timed out");
    if (const ssize_t Count = ReceiveNow(Handle(), Buffer, Size, false); Count >= 0)
      return static_cast<size_t>(Count);
  }
}

ssize_t TSocket::ReceiveSome(char* Buffer, size_t Size) {
  // A reset by the peer ends the stream as a close does.
  return ReceiveNow(Handle(), Buffer, Size, true);
}

bool TSocket::WaitReadable(int TimeoutMs) {
  return WaitForDescriptor(Handle(), wfRead, TDeadline(DescriptorLimit(TimeoutMs)));
}

// Ends both directions without closing the descriptor, which the TSocket still holds.
void TSocket::Shutdown() {
  if (Valid())
    ::shutdown(Handle(), SHUT_RDWR);
}

void TSocket::ShutdownSend() {
  if (Valid())
    ::shutdown(Handle(), SHUT_WR);
}

// LocalPort reads back the bound port, so Port() gives the chosen one when 0 was asked.
TListeningSocket::TListeningSocket(TListenScope Scope, uint16_t Port)
    : FSocket(MakeListener(Scope, Port)), FPort(LocalPort(FSocket)) {}

TSocket TListeningSocket::Accept() {
  int Error = 0;
  TSocket Connection = Accept(Error);
  if (Error != 0) {
    // The two-argument Accept sets Error only for real failures; with nothing waiting, this
    // returns an invalid socket without raising.
    errno = Error;
    RaiseLastOSError("Cannot accept a connection");
  }
  return Connection;
}

TSocket TListeningSocket::Accept(int& Error) {
  for (;;) {
    TSocket Connection(::accept4(Handle(), nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC));
    Error = Connection.Valid() ? 0 : errno;
    // Nothing pending on the non-blocking listener is not an error: it gives an invalid socket
    // with Error 0.
    if (Connection.Valid() || Error == EAGAIN || Error == EWOULDBLOCK) {
      Error = 0;
      return Connection;
    }
    // A connection that was reset while waiting is simply gone.
    if (Error != EINTR && Error != ECONNABORTED)
      return TSocket();
  }
}

std::vector<TListeningSocket> ListenAt(uint16_t Port, TServerScope Scope) {
  std::vector<TListeningSocket> Listeners;
  // The IPv4 listener comes first, so a Port of 0 is settled by it; IPv6 then binds the same
  // number, such as a chosen 40123 for both.
  Listeners.emplace_back(Scope == ssLoopback ? lsLoopback : lsAnyIPv4, Port);
  const uint16_t Actual = Listeners.front().Port();
  if (Scope == ssAnyAddress) {
    try {
      Listeners.emplace_back(lsAnyIPv6, Actual);
    } catch (const ESocketError&) {
      // No IPv6 on this machine, or the port is taken there: IPv4 serves alone.
    }
  }
  return Listeners;
}

std::string GetHostName() {
  char Name[256] = {};
  // One byte is held back, so the zeroed buffer ends the name even when it is cut short.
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
  // Blocks in getaddrinfo with no deadline and does not use a resolver set by SetNameResolver;
  // only the first address found is returned.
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
  // getifaddrs gives one entry for each address, so entries are merged by name into one
  // TNetworkInterface each; an interface with no address still gets one.
  for (const ifaddrs* Entry = List; Entry != nullptr; Entry = Entry->ifa_next) {
    TNetworkInterface* Interface = nullptr;
    for (TNetworkInterface& Known : Result)
      if (Known.Name == Entry->ifa_name)
        Interface = &Known;
    if (Interface == nullptr) {
      Interface = &Result.emplace_back();
      Interface->Name = Entry->ifa_name;
    }
    // Up needs both the administrative flag and a running link.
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
    // A link-local IPv6 address alone does not count as having an address; any IPv4 one does.
    if (Entry->ifa_addr->sa_family == AF_INET6) {
      const auto* Address = reinterpret_cast<const sockaddr_in6*>(Entry->ifa_addr);
      if (!IN6_IS_ADDR_LINKLOCAL(&Address->sin6_addr))
        Interface->HasAddress = true;
    }
  }
  return Result;
}

// The kernel's route tables as raw text, left for the caller to parse.
std::string ReadIPv4RouteTable() { return ReadRouteTable("/proc/net/route"); }

std::string ReadIPv6RouteTable() { return ReadRouteTable("/proc/net/ipv6_route"); }
