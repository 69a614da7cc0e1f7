#include "uProxy.h"

#include <algorithm>

std::string MakeProxyKey(std::string_view Host, int32_t Port, std::string_view UserName,
                         std::string_view Password) {
  std::string Key = Trim(Host);
  if (Key.empty())
    return Key;
  Key += ':';
  Key += std::to_string(Port);
  const std::string User = Trim(UserName);
  if (!User.empty()) {
    Key += ':';
    Key += User;
    Key += ':';
    Key += Trim(Password);
  }
  return Key;
}

TProxy::TProxy(TProxyType ProxyType, std::string Host, int32_t Port, std::string UserName,
               std::string Password, uint32_t ResponseTime)
    : FPort(Port),
      FHost(std::move(Host)),
      FProxyType(ProxyType),
      FResponseTime(ResponseTime),
      FUserName(std::move(UserName)),
      FPassword(std::move(Password)) {
  Assert(ProxyType != ptUnknown, "Sources/uProxy");
}

std::string TProxy::GetKey() const {
  return MakeProxyKey(FHost, FPort, FUserName, FPassword);
}

TProxy& TProxies::Add(TProxyType ProxyType, std::string Host, int32_t Port, std::string UserName,
                      std::string Password, uint32_t ResponseTime) {
  auto Proxy = std::make_unique<TProxy>(ProxyType, std::move(Host), Port, std::move(UserName),
                                        std::move(Password), ResponseTime);
  FPositions.emplace(Proxy.get(), FItems.size());
  FItems.push_back(std::move(Proxy));
  ++FCount;
  return *FItems.back();
}

TProxy& TProxies::Items(int Index) const {
  if (Index < 0 || Index >= Count())
    throw EListError(Format("List index out of bounds (%d)", Index));
  Compact();
  return *FItems[static_cast<size_t>(Index)];
}

std::unique_ptr<TProxy> TProxies::Extract(const TProxy* Proxy) {
  const auto Found = FPositions.find(Proxy);
  if (Found == FPositions.end())
    return nullptr;
  std::unique_ptr<TProxy> Result = std::move(FItems[Found->second]);
  FPositions.erase(Found);
  --FCount;
  // Trailing gaps go at once; inner ones wait until they are half the list.
  while (!FItems.empty() && !FItems.back())
    FItems.pop_back();
  if (FItems.size() > 2 * static_cast<size_t>(FCount) + 16)
    Compact();
  return Result;
}

void TProxies::Compact() const {
  if (FItems.size() == static_cast<size_t>(FCount))
    return;
  size_t Kept = 0;
  for (auto& Item : FItems)
    if (Item) {
      FPositions[Item.get()] = Kept;
      FItems[Kept++] = std::move(Item);
    }
  FItems.resize(Kept);
}
