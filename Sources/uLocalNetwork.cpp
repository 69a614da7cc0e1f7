/*
 * Finds free loopback ports, picks the IPv4 address at which remote proxies reach this machine,
 * and tests for a usable default route. The route readers take the kernel's routing tables as
 * text, so ChooseLocalIPAddress and HasInternetConnection work on given data. The parameterless
 * wrappers only gather that data and pass it on. Both build a list of usable interface names first
 * and accept a default route only through one of them.
 */
#include "uLocalNetwork.h"

#include <algorithm>
#include <cstdlib>
#include <sstream>

#include "uSysUtils.h"

namespace {

// Reads "/proc/net/route": the interface of the first default route
// (destination and mask 0) that is up and leads through one of Usable; the
// empty text when there is none.
std::string DefaultIPv4RouteInterface(const std::string& Table, const std::vector<std::string>& Usable) {
  std::istringstream Lines(Table);
  std::string Line;
  std::getline(Lines, Line);  // column titles
  // Each row is split on blanks into its first eight columns, and shorter rows are skipped. The
  // default route is "00000000" in both destination and mask, whatever the byte order of the hex
  // text.
  while (std::getline(Lines, Line)) {
    std::istringstream Fields(Line);
    std::string Interface, Destination, Gateway, Flags, RefCount, Use, Metric, Mask;
    if (!(Fields >> Interface >> Destination >> Gateway >> Flags >> RefCount >> Use >> Metric >> Mask))
      continue;
    // Flags is hex, and bit 0x0001 is the kernel's route-up flag.
    const unsigned long FlagBits = std::strtoul(Flags.c_str(), nullptr, 16);
    if (Destination == "00000000" && Mask == "00000000" && (FlagBits & 0x0001) != 0 &&
        std::find(Usable.begin(), Usable.end(), Interface) != Usable.end())
      return Interface;
  }
  return {};
}

bool HasDefaultIPv4Route(const std::string& Table, const std::vector<std::string>& Usable) {
  return !DefaultIPv4RouteInterface(Table, Usable).empty();
}

bool IsLoopbackIPv4(const std::string& Address) { return Address.rfind("127.", 0) == 0; }

// Reads "/proc/net/ipv6_route": ::/0 that is up and not a reject route.
bool HasDefaultIPv6Route(const std::string& Table, const std::vector<std::string>& Usable) {
  // This table has no title row. Its columns are destination (32 hex digits), prefix length (hex,
  // "00" for /0), source, source length, next hop, metric, reference count, use, flags and device.
  std::istringstream Lines(Table);
  std::string Line;
  while (std::getline(Lines, Line)) {
    std::istringstream Fields(Line);
    std::string Destination, PrefixLength, Source, SourceLength, NextHop, Metric, RefCount, Use, Flags,
        Interface;
    if (!(Fields >> Destination >> PrefixLength >> Source >> SourceLength >> NextHop >> Metric >> RefCount >>
          Use >> Flags >> Interface))
      continue;
    const unsigned long FlagBits = std::strtoul(Flags.c_str(), nullptr, 16);
    // 0x0200 is the reject flag: an unreachable default route leads nowhere, so it does not count.
    if (Destination == std::string(32, '0') && PrefixLength == "00" && (FlagBits & 0x0001) != 0 &&
        (FlagBits & 0x0200) == 0 && std::find(Usable.begin(), Usable.end(), Interface) != Usable.end())
      return true;
  }
  return false;
}

}  // namespace

// Any ESocketError reads as a free port, not only a refused connection.
bool IsLocalPortInUse(int32_t Port) {
  try {
    TSocket Connection = TSocket::Connect("127.0.0.1", static_cast<uint16_t>(Port), 0);
    Connection.Shutdown();
    return true;
  } catch (const ESocketError&) {
    return false;
  }
}

int32_t FindFreeLocalPort(int32_t StartPort) {
  // The search starts at 1 when StartPort is 0 or below. Each step is a full connect attempt, so a
  // long run of busy ports costs as many connects.
  for (int32_t Port = std::max(StartPort, 1); Port <= 65535; ++Port)
    if (!IsLocalPortInUse(Port))
      return Port;
  // The message shows StartPort as given, even when the search began at 1.
  throw Exception(Format("No free local port from %d to 65535", StartPort));
}

std::string GetLocalIPAddress() {
  // ChooseLocalIPAddress repeats this test. Doing it here first skips reading the interfaces and
  // the route table when the host name already gives a usable address.
  const std::string HostAddress = ResolveFirstIPv4(GetHostName());
  if (!HostAddress.empty() && !IsLoopbackIPv4(HostAddress))
    return HostAddress;
  return ChooseLocalIPAddress(HostAddress, GetNetworkInterfaces(), ReadIPv4RouteTable());
}

std::string ChooseLocalIPAddress(const std::string& HostAddress,
                                 const std::vector<TNetworkInterface>& Interfaces,
                                 const std::string& IPv4Routes) {
  // Where the host name resolves to a loopback address, as it does on most
  // Linux systems, no remote proxy could reach the check server there.
  if (!HostAddress.empty() && !IsLoopbackIPv4(HostAddress))
    return HostAddress;
  const auto FirstAddress = [](const TNetworkInterface& Interface) -> std::string {
    for (const std::string& Address : Interface.IPv4Addresses)
      if (!IsLoopbackIPv4(Address))
        return Address;
    return {};
  };
  // Only interfaces that are up, not loopback, and have such an address may carry the route, so a
  // route found leads through an interface with an address to give.
  std::vector<std::string> Usable;
  for (const TNetworkInterface& Interface : Interfaces)
    if (Interface.Up && !Interface.Loopback && !FirstAddress(Interface).empty())
      Usable.push_back(Interface.Name);
  const std::string RouteInterface = DefaultIPv4RouteInterface(IPv4Routes, Usable);
  for (const TNetworkInterface& Interface : Interfaces)
    if (Interface.Name == RouteInterface)
      return FirstAddress(Interface);
  // This is the fallback when no default route leads through a usable interface: the first usable
  // interface in list order.
  for (const TNetworkInterface& Interface : Interfaces)
    if (Interface.Up && !Interface.Loopback && !FirstAddress(Interface).empty())
      return FirstAddress(Interface);
  return {};
}

bool HasInternetConnection(const std::vector<TNetworkInterface>& Interfaces, const std::string& IPv4Routes,
                           const std::string& IPv6Routes) {
  // Usability rests on HasAddress rather than on an IPv4 address, because an IPv6 default route is
  // enough here.
  std::vector<std::string> Usable;
  for (const TNetworkInterface& Interface : Interfaces)
    if (Interface.Up && !Interface.Loopback && Interface.HasAddress)
      Usable.push_back(Interface.Name);
  // With no usable interface the answer is false before either table is read. IPv6 is tried only
  // when IPv4 has no default route.
  return !Usable.empty() &&
         (HasDefaultIPv4Route(IPv4Routes, Usable) || HasDefaultIPv6Route(IPv6Routes, Usable));
}

bool IsConnectedToInternet() {
  return HasInternetConnection(GetNetworkInterfaces(), ReadIPv4RouteTable(), ReadIPv6RouteTable());
}
