#pragma once

// A working proxy found in a run, and the run's owning result list.
// Main thread only.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "uSysUtils.h"

enum TProxyType : uint8_t { ptUnknown = 0, ptHTTP = 1, ptSOCKS4 = 2, ptSOCKS5 = 3 };

// "http", "socks4", "socks5"; "" for ptUnknown.
const char* ProxyTypeName(TProxyType Type);

// The definition as a user writes it: for ptHTTP (and ptUnknown) exactly
// MakeProxyKey; for SOCKS "socks5://host:port" or
// "socks5://user:password@host:port" (socks4 alike), where the user name and
// password are percent-encoded as far as ParseProxyURLDefinition needs to read
// them back.
std::string FormatProxyDefinition(TProxyType Type, std::string_view Host, int32_t Port,
                                  std::string_view UserName, std::string_view Password);

// host:port, or host:port:user:password when the trimmed user name is not
// empty; the empty text when the trimmed host is empty.
std::string MakeProxyKey(std::string_view Host, int32_t Port, std::string_view UserName,
                         std::string_view Password);

class TProxy : public TObject {
public:
  // ProxyType must not be ptUnknown (assertion).
  TProxy(TProxyType ProxyType, std::string Host, int32_t Port, std::string UserName,
         std::string Password, uint32_t ResponseTime);

  int32_t Port() const { return FPort; }
  const std::string& Host() const { return FHost; }
  TProxyType ProxyType() const { return FProxyType; }
  // Milliseconds of the timed check request; 0 when none was made.
  uint32_t ResponseTime() const { return FResponseTime; }
  const std::string& UserName() const { return FUserName; }
  const std::string& Password() const { return FPassword; }

  std::string GetKey() const;

private:
  int32_t FPort;
  std::string FHost;
  TProxyType FProxyType;
  uint32_t FResponseTime;
  std::string FUserName;
  std::string FPassword;
};

// Proxies in the order they were added; the list owns them. Extract costs
// constant time on average, so a list can be drained in any order.
class TProxies {
public:
  TProxy& Add(TProxyType ProxyType, std::string Host, int32_t Port, std::string UserName,
              std::string Password, uint32_t ResponseTime);

  int Count() const { return FCount; }
  // Raises EListError for an index outside 0 .. Count - 1.
  TProxy& Items(int Index) const;

  // Takes Proxy out of the list and hands it to the caller; nullptr, with
  // nothing changed, when the list does not hold it.
  std::unique_ptr<TProxy> Extract(const TProxy* Proxy);

private:
  // Closes the gaps that Extract left.
  void Compact() const;

  // Extracted entries stay as empty slots until the next Compact.
  mutable std::vector<std::unique_ptr<TProxy>> FItems;
  mutable std::unordered_map<const TProxy*, size_t> FPositions;
  int FCount = 0;
};
