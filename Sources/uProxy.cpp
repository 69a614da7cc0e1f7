#include "uProxy.h"

#include <algorithm>

namespace {

// The characters that would end or split the user-info part of a definition,
// and '%' itself, as %XX.
std::string PercentEncodeUserInfo(std::string_view Text) {
  static const char Digits[] = "0123456789ABCDEF";
  std::string Encoded;
  for (const char C : Text) {
    const auto Byte = static_cast<unsigned char>(C);
    if (C == ':' || C == '@' || C == '%' || C == '/' || Byte <= 32 || Byte == 127) {
      Encoded += '%';
      Encoded += Digits[Byte >> 4];
      Encoded += Digits[Byte & 15];
    } else {
      Encoded += C;
    }
  }
  return Encoded;
}

}  // namespace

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

const char* ProxyTypeName(TProxyType Type) {
  switch (Type) {
    case ptHTTP:
      return "http";
    case ptSOCKS4:
      return "socks4";
    case ptSOCKS5:
      return "socks5";
    default:
      return "";
  }
}

std::string FormatProxyDefinition(TProxyType Type, std::string_view Host, int32_t Port,
                                  std::string_view UserName, std::string_view Password) {
  if (Type != ptSOCKS4 && Type != ptSOCKS5)
    return MakeProxyKey(Host, Port, UserName, Password);
  const std::string TrimmedHost = Trim(Host);
  if (TrimmedHost.empty())
    return {};
  std::string Text = ProxyTypeName(Type);
  Text += "://";
  const std::string User = Trim(UserName);
  if (!User.empty()) {
    Text += PercentEncodeUserInfo(User);
    Text += ':';
    Text += PercentEncodeUserInfo(Trim(Password));
    Text += '@';
  }
  Text += TrimmedHost.find(':') != std::string::npos ? "[" + TrimmedHost + "]" : TrimmedHost;
  Text += ':';
  Text += std::to_string(Port);
  return Text;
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
