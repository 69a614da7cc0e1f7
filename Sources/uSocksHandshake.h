#pragma once

// The client's side of a SOCKS4, SOCKS4a or SOCKS5 handshake on a socket
// that is connected to the proxy, with our own time-outs: every wait for the
// proxy is one read time-out, so a silent proxy costs what a silent HTTP
// proxy costs. What the proxy answers is told in the check's own kinds.

#include <cstdint>
#include <string>

#include "uCheckFailure.h"
#include "uSysUtils.h"

#include "uHTTPClient.h"

// The proxy refused, or did not speak SOCKS: the kind (NotSOCKS, SOCKSClosed,
// SOCKS, AuthRefused) and what is left open (the SOCKS reply's meaning).
class ESocksError : public Exception {
 public:
  ESocksError(TCheckFailure Failure, std::string Detail)
      : Exception(CheckFailureText(Failure, Detail)), FFailure(Failure), FDetail(std::move(Detail)) {}
  TCheckFailure Failure() const { return FFailure; }
  const std::string& Detail() const { return FDetail; }

 private:
  TCheckFailure FFailure;
  std::string FDetail;
};

struct TSocksTarget {
  int Version = 5;  // 4 or 5
  // An IPv4 or IPv6 address goes as an address; a name is resolved by the
  // proxy (SOCKS4a, or SOCKS5's name form).
  std::string Host;
  uint16_t Port = 0;
  // Sent when not empty: the SOCKS5 user name and password, the SOCKS4 user
  // id (the password is not used).
  std::string UserName;
  std::string Password;
};

// Asks the proxy behind Socket for a connection to the target. Each wait is
// bounded by ReadTimeoutMs (0 or below: none) and by what is left of Limit,
// and given up (ECheckCancelled) when Cancelled says so. Raises ESocksError
// for a refusal, a reply that is no SOCKS or a proxy that closes or resets
// the connection, and ESocketError when a wait times out.
void OpenSocksTunnel(TSocket& Socket, const TSocksTarget& Target, int ReadTimeoutMs, const TTotalLimit& Limit,
                     const TCancelCheck& Cancelled = {});
