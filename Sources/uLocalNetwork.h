#pragma once

// This machine on the network: the free-port search for the internal check
// server, the address at which remote proxies reach this machine, and the
// online test over the interfaces and the kernel's routing tables. No routine
// keeps state between calls; all may run on any thread.

#include <cstdint>
#include <string>
#include <vector>

#include "uSockets.h"

// True when a TCP connection to 127.0.0.1 at Port can be made (no time limit
// of its own: loopback answers at once).
bool IsLocalPortInUse(int32_t Port);
// The first port from StartPort (at least 1) upward that is not in use.
// Raises Exception "No free local port from %d to 65535" when every port up
// to 65535 answers. Probes one port after another on the calling thread.
int32_t FindFreeLocalPort(int32_t StartPort);

// The address at which remote proxies reach this machine, dotted: the first
// IPv4 address of its host name, or where that is a loopback address (or
// there is none) the one ChooseLocalIPAddress picks from the interfaces; the
// empty text when there is none.
std::string GetLocalIPAddress();
// The choice behind GetLocalIPAddress: HostAddress (the host name's first
// IPv4 address) unless it is empty or a loopback one; then an address of the
// interface that carries the IPv4 default route, then the first address of an
// interface that is up and not loopback; the empty text when there is none.
std::string ChooseLocalIPAddress(const std::string& HostAddress,
                                 const std::vector<TNetworkInterface>& Interfaces,
                                 const std::string& IPv4Routes);

// True when a network interface other than loopback is up with an address and
// a default route leads through such an interface.
bool IsConnectedToInternet();
// What code that waits for the network is given instead of calling
// IsConnectedToInternet itself, so that tests can decide the answer.
using TOnlineTest = bool (*)();
// The same judgement over given interfaces and routing tables (the text of
// /proc/net/route and /proc/net/ipv6_route).
bool HasInternetConnection(const std::vector<TNetworkInterface>& Interfaces, const std::string& IPv4Routes,
                           const std::string& IPv6Routes);
