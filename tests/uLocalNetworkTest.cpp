// This machine on the network: local ports, its address, the name look-up's
// time limit and the online test. All traffic stays on 127.0.0.1.

#include "uLocalNetwork.h"

#include <netdb.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "LoopbackServers.h"
#include "TCPServer.h"

namespace {

// Listens on 127.0.0.1 at Port; false when the port cannot be had.
bool Occupy(TTCPServer& Server, uint16_t Port) {
  // Start throws ESocketError when the port cannot be had, and Occupy turns that into false so
  // callers can move on to another port.
  try {
    Server.Start(Port, ssLoopback);
    return true;
  } catch (const ESocketError&) {
    return false;
  }
}

// TLoopbackSite listens, so its port reads as in use, while TClosedPort gives a port with no
// listener, and a search starting on a free port returns that very port.
TEST(LocalPorts, InUseOnlyWhileSomethingListens) {
  TLoopbackSite Site(MakeReply("200 OK", "x"));
  EXPECT_TRUE(IsLocalPortInUse(Site.Port()));
  TClosedPort Closed;
  EXPECT_FALSE(IsLocalPortInUse(Closed.Port()));
  EXPECT_EQ(FindFreeLocalPort(Closed.Port()), Closed.Port());
}

TEST(LocalPorts, FreePortSearchSkipsTakenPorts) {
  const auto Handler = [](TSocket&) {};
  TTCPServer First(Handler), Second(Handler);
  // Three ports in a row: two taken by us, the third free.
  for (int Base = 20000 + getpid() % 2000 * 10; Base < 60000; Base += 10) {
    const auto Port = static_cast<uint16_t>(Base);
    // Port+2 is checked first because the search is expected to stop there, and a taken third port
    // would make that expectation wrong.
    if (IsLocalPortInUse(Port + 2) || !Occupy(First, Port))
      continue;
    // If the second port cannot be had, the first is released so the same server object can take a
    // port in the next round.
    if (!Occupy(Second, Port + 1)) {
      First.Stop();
      continue;
    }
    EXPECT_EQ(FindFreeLocalPort(Port), Port + 2);
    return;
  }
  FAIL() << "no three free ports in a row";
}

// With 65535 held, the search has no higher port to try and must throw, its message naming the
// start and end of the range, both 65535 here.
TEST(LocalPorts, NoFreePortUpTo65535IsAnError) {
  TTCPServer Last([](TSocket&) {});
  if (!Occupy(Last, 65535))
    GTEST_SKIP() << "port 65535 is taken on this machine";
  try {
    FindFreeLocalPort(65535);
    FAIL() << "found a port";
  } catch (const Exception& E) {
    EXPECT_EQ(E.Message(), "No free local port from 65535 to 65535");
  }
}

TEST(LocalAddress, ALoopbackHostAddressGivesWayToTheDefaultRoutesInterface) {
  // A route table in the kernel's text layout. The expected choices below show the eth0 row as the
  // default route and the eth1 row as a route that is not.
  const std::string Routes =
      "Iface\tDestination\tGateway \tFlags\tRefCnt\tUse\tMetric\tMask\t\tMTU\tWindow\tIRTT\n"
      "eth1\t0000A8C0\t00000000\t0001\t0\t0\t0\t00FFFFFF\t0\t0\t0\n"
      "eth0\t00000000\t010200C0\t0003\t0\t0\t0\t00000000\t0\t0\t0\n";
  // The three flags read as up, loopback and has-address, as the case names show: lo is the
  // loopback one and eth2 the one that is down.
  const std::vector<TNetworkInterface> Interfaces = {
      {"lo", true, true, true, {"127.0.0.1"}},
      {"eth1", true, false, true, {"192.168.0.7"}},
      {"eth0", true, false, true, {"192.0.2.2", "192.0.2.3"}},
      {"eth2", false, false, true, {"198.51.100.4"}},
  };
  struct TCase {
    const char* Name;
    std::string HostAddress;
    std::vector<TNetworkInterface> Interfaces;
    std::string Routes;
    std::string Expected;
  };
  const TCase Cases[] = {
      {"the host name's own address", "203.0.113.9", Interfaces, Routes, "203.0.113.9"},
      {"loopback host name: the default route's interface", "127.0.1.1", Interfaces, Routes, "192.0.2.2"},
      {"no host address: the same", "", Interfaces, Routes, "192.0.2.2"},
      {"no default route: the first usable interface", "127.0.0.1", Interfaces, "", "192.168.0.7"},
      {"only loopback and a down interface", "127.0.0.1", {Interfaces[0], Interfaces[3]}, Routes, ""},
  };
  // A non-loopback host-name address wins outright. A loopback or empty one falls to the default
  // route's interface and its first address, and without a default route the first up,
  // non-loopback interface is taken. If none is left the result is empty.
  for (const TCase& C : Cases)
    EXPECT_EQ(ChooseLocalIPAddress(C.HostAddress, C.Interfaces, C.Routes), C.Expected) << C.Name;

  // On this machine: never a loopback address, and always one it has.
  const std::string Address = GetLocalIPAddress();
  // rfind at position 0 only tests for a "127." prefix, so this asserts the live address is not
  // loopback.
  EXPECT_NE(Address.rfind("127.", 0), 0u) << Address;
  // An address equal to the host name's own resolution may sit on no interface, so only other
  // results are checked against the interface list.
  if (!Address.empty() && Address != ResolveFirstIPv4(GetHostName())) {
    bool Own = false;
    for (const TNetworkInterface& Interface : GetNetworkInterfaces())
      Own = Own || std::find(Interface.IPv4Addresses.begin(), Interface.IPv4Addresses.end(), Address) !=
                       Interface.IPv4Addresses.end();
    EXPECT_TRUE(Own) << Address;
  }
  EXPECT_EQ(ResolveFirstIPv4("localhost"), "127.0.0.1");
  EXPECT_EQ(ResolveFirstIPv4(""), "");
}

TEST(NameLookup, AConnectDoesNotWaitLongerForTheResolverThanItsTimeOut) {
  // A resolver that answers only when the test lets it: the connect must give
  // up at its 300 ms and leave the look-up behind.
  struct TGate {
    std::mutex Lock;
    std::condition_variable Changed;
    bool Open = false;
    bool Answered = false;
  };
  // Gate is shared with the resolver because the look-up may outlive this test, and a stack object
  // would be gone by the time it wakes.
  auto Gate = std::make_shared<TGate>();
  SetNameResolver([Gate](const char*, const char* Service, const addrinfo* Hints, addrinfo** Result) {
    {
      std::unique_lock Lock(Gate->Lock);
      Gate->Changed.wait_for(Lock, std::chrono::seconds(30), [&] { return Gate->Open; });
    }
    const int Error = ::getaddrinfo("127.0.0.1", Service, Hints, Result);
    std::lock_guard Lock(Gate->Lock);
    Gate->Answered = true;
    return Error;
  });
  struct TRestore {
    std::shared_ptr<TGate> Gate;
    // The normal resolver is put back before the gate opens, so no later look-up reaches this one.
    // Opening the gate lets the abandoned look-up finish at once instead of sleeping out its 30 s.
    ~TRestore() {
      SetNameResolver(nullptr);
      {
        std::lock_guard Lock(Gate->Lock);
        Gate->Open = true;
      }
      Gate->Changed.notify_all();
    }
  } Restore{Gate};
  TClosedPort Closed;
  try {
    // The target is a closed port, so even a resolved name could not give a connection; the call
    // can only end through its 300 ms limit, with ETIMEDOUT and the resolve message.
    TSocket::Connect("slow.resolver.test", Closed.Port(), 300);
    ADD_FAILURE() << "no error";
  } catch (const ESocketError& Error) {
    EXPECT_EQ(Error.ErrorCode(), ETIMEDOUT);
    EXPECT_EQ(std::string(Error.what()), "Cannot resolve host 'slow.resolver.test'. Timed out");
  }
  // Answered still false shows Connect returned while the resolver was blocked, not after it.
  std::lock_guard Lock(Gate->Lock);
  EXPECT_FALSE(Gate->Answered);
}

TEST(OnlineTest, NeedsAnUpInterfaceWithAnAddressAndADefaultRouteThroughIt) {
  const std::string RouteHeader =
      "Iface\tDestination\tGateway \tFlags\tRefCnt\tUse\tMetric\tMask\t\tMTU\tWindow\tIRTT\n";
  // DefaultDown differs from DefaultViaEth0 only in its flags field, and SubnetOnly holds a single
  // row that is not a default route.
  const std::string DefaultViaEth0 =
      RouteHeader + "eth0\t00000000\t0102000A\t0003\t0\t0\t0\t00000000\t0\t0\t0\n";
  const std::string SubnetOnly = RouteHeader + "eth0\t0002000A\t00000000\t0001\t0\t0\t0\t00FFFFFF\t0\t0\t0\n";
  const std::string DefaultDown =
      RouteHeader + "eth0\t00000000\t0102000A\t0002\t0\t0\t0\t00000000\t0\t0\t0\n";
  // Rows in the IPv6 route file layout: one route through eth0, and one reject route on lo that
  // must not count as a way out.
  const std::string IPv6Default =
      "00000000000000000000000000000000 00 00000000000000000000000000000000 00 "
      "fe800000000000000000000000000001 "
      "00000400 00000001 00000000 00000003     eth0\n";
  const std::string IPv6Reject =
      "00000000000000000000000000000000 00 00000000000000000000000000000000 00 "
      "00000000000000000000000000000000 "
      "ffffffff 00000001 00000000 00200200       lo\n";
  const TNetworkInterface Loopback{"lo", true, true, true, {}};
  const TNetworkInterface Eth0{"eth0", true, false, true, {}};
  const TNetworkInterface Eth0Down{"eth0", false, false, true, {}};
  const TNetworkInterface Eth0NoAddress{"eth0", true, false, false, {}};
  struct {
    const char* Name;
    std::vector<TNetworkInterface> Interfaces;
    std::string IPv4, IPv6;
    bool Online;
  } Cases[] = {
      {"default route through eth0", {Loopback, Eth0}, DefaultViaEth0, "", true},
      {"IPv6 default route", {Loopback, Eth0}, RouteHeader, IPv6Default, true},
      {"loopback only", {Loopback}, DefaultViaEth0, "", false},
      {"interface down", {Loopback, Eth0Down}, DefaultViaEth0, "", false},
      {"interface without address", {Loopback, Eth0NoAddress}, DefaultViaEth0, "", false},
      {"no default route", {Loopback, Eth0}, SubnetOnly, "", false},
      {"default route not up", {Loopback, Eth0}, DefaultDown, "", false},
      {"the kernel's reject route on lo", {Loopback, Eth0}, RouteHeader, IPv6Reject, false},
      {"nothing readable", {}, "", "", false},
  };
  // Being online takes an up, non-loopback interface with an address and a default route through
  // it in either table. A missing interface, address, route or flag, or only loopback, gives
  // false, as does empty input.
  for (const auto& Case : Cases) {
    SCOPED_TRACE(Case.Name);
    EXPECT_EQ(HasInternetConnection(Case.Interfaces, Case.IPv4, Case.IPv6), Case.Online);
  }
  // The machine's own state is read without failing, whatever it is.
  const bool Online = IsConnectedToInternet();
  EXPECT_EQ(Online,
            HasInternetConnection(GetNetworkInterfaces(), ReadIPv4RouteTable(), ReadIPv6RouteTable()));
}

}  // namespace
