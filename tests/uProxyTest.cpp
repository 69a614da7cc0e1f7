/*
 * Checks how a proxy's host, port and credentials become a key and a text definition, and how
 * TProxies keeps and hands out the proxies it owns. MakeProxyKey trims every part, gives an empty
 * key for a blank host and drops the credentials when the user name is blank.
 * FormatProxyDefinition returns that key for HTTP and unknown types, and a scheme URL with escaped
 * credentials for SOCKS. TProxies keeps insertion order, range-checks indexes, and its Extract
 * passes ownership of one proxy back to the caller.
 */
#include "uProxy.h"

#include <gtest/gtest.h>

namespace {

struct TKeyCase {
  const char* Name;
  const char* Host;
  int32_t Port;
  const char* UserName;
  const char* Password;
  const char* Key;
};

// Ports are not range-checked (0 and -5 are printed as given), and a user name with an empty
// password keeps the trailing colon, as in "h:1:u:".
const TKeyCase KeyCases[] = {
    {"plain", "10.0.0.1", 8080, "", "", "10.0.0.1:8080"},
    {"host of spaces", "   ", 8080, "user", "pass", ""},
    {"empty host", "", 1, "", "", ""},
    {"trimmed parts", " \thost\t ", 3128, " user ", "\tpass ", "host:3128:user:pass"},
    {"port zero", "h", 0, "", "", "h:0"},
    {"negative port", "h", -5, "", "", "h:-5"},
    {"user without password", "h", 1, "u", "", "h:1:u:"},
    {"password without user", "h", 1, "  ", "p", "h:1"},
    {"name kept as is", "Proxy.Example", 80, "", "", "Proxy.Example:80"},
};

TEST(FormatProxyDefinition, HTTPIsTheKeyAndSOCKSCarriesItsScheme) {
  struct {
    TProxyType Type;
    const char* Host;
    int32_t Port;
    const char* UserName;
    const char* Password;
    const char* Text;
  } Cases[] = {
      {ptHTTP, "1.2.3.4", 8080, "", "", "1.2.3.4:8080"},
      {ptHTTP, " 1.2.3.4 ", 8080, "u", "p:x", "1.2.3.4:8080:u:p:x"},  // exactly MakeProxyKey
      {ptUnknown, "h", 1, "", "", "h:1"},
      {ptSOCKS5, "1.2.3.4", 1080, "", "", "socks5://1.2.3.4:1080"},
      {ptSOCKS4, "h", 1080, "ident", "", "socks4://ident:@h:1080"},
      {ptSOCKS5, "h", 1, "u:1", "p@2%", "socks5://u%3A1:p%402%25@h:1"},
      {ptSOCKS5, "::1", 1080, "", "", "socks5://[::1]:1080"},
      {ptSOCKS5, "  ", 1080, "u", "p", ""},
      {ptSOCKS5, "h", 1, "  ", "p", "socks5://h:1"},
  };
  for (const auto& C : Cases)
    EXPECT_EQ(FormatProxyDefinition(C.Type, C.Host, C.Port, C.UserName, C.Password), C.Text)
        << "case: " << C.Text;
  EXPECT_STREQ(ProxyTypeName(ptUnknown), "");
  EXPECT_STREQ(ProxyTypeName(ptHTTP), "http");
  EXPECT_STREQ(ProxyTypeName(ptSOCKS4), "socks4");
  EXPECT_STREQ(ProxyTypeName(ptSOCKS5), "socks5");
}

TEST(MakeProxyKey, Table) {
  for (const TKeyCase& C : KeyCases)
    EXPECT_EQ(MakeProxyKey(C.Host, C.Port, C.UserName, C.Password), C.Key) << "case: " << C.Name;
}

TEST(TProxy, KeepsItsFieldsAndBuildsItsKey) {
  // The host is stored untrimmed; only the key trims it.
  const TProxy Proxy(ptHTTP, " 1.2.3.4 ", 3128, "u", "p", 42);
  EXPECT_EQ(Proxy.Host(), " 1.2.3.4 ");
  EXPECT_EQ(Proxy.Port(), 3128);
  EXPECT_EQ(Proxy.ProxyType(), ptHTTP);
  EXPECT_EQ(Proxy.ResponseTime(), 42u);
  EXPECT_EQ(Proxy.GetKey(), "1.2.3.4:3128:u:p");
}

TEST(TProxy, UnknownTypeIsAnAssertion) {
  try {
    TProxy(ptUnknown, "h", 1, "", "", 0);
    FAIL() << "no exception";
  } catch (const EAssertionFailed& E) {
    // The assertion message names the source file and a line.
    EXPECT_NE(E.Message().find("Assertion failure (Sources/uProxy, line "), std::string::npos) << E.Message();
  }
}

TEST(TProxies, AddsInOrderAndChecksIndexes) {
  TProxies List;
  List.Add(ptHTTP, "a", 1, "", "", 5);
  List.Add(ptHTTP, "b", 2, "", "", 3);
  ASSERT_EQ(List.Count(), 2);
  EXPECT_EQ(List.Items(0).Host(), "a");
  EXPECT_EQ(List.Items(1).Host(), "b");
  EXPECT_THROW(List.Items(2), EListError);
  EXPECT_THROW(List.Items(-1), EListError);
}

TEST(TProxies, ExtractHandsOverOwnershipOnce) {
  std::unique_ptr<TProxy> Taken;
  {
    TProxies List;
    List.Add(ptHTTP, "a", 1, "", "", 0);
    TProxy& Middle = List.Add(ptHTTP, "b", 2, "", "", 0);
    List.Add(ptHTTP, "c", 3, "", "", 0);

    // Extract returns the proxy as an owning pointer; extracting the same proxy again, or null,
    // returns null and leaves the count unchanged.
    Taken = List.Extract(&Middle);
    ASSERT_EQ(Taken.get(), &Middle);
    ASSERT_EQ(List.Count(), 2);
    EXPECT_EQ(List.Items(1).Host(), "c");  // later ones move up

    EXPECT_EQ(List.Extract(&Middle), nullptr);  // already taken
    EXPECT_EQ(List.Extract(nullptr), nullptr);
    EXPECT_EQ(List.Count(), 2);
  }
  // The list released what it held; the extracted proxy is still ours.
  EXPECT_EQ(Taken->Host(), "b");
}

TEST(TProxies, ExtractInAnyOrderKeepsTheRestInOrder) {
  TProxies List;
  std::vector<TProxy*> Added;
  // These loops extract every multiple of 3 from 0 to 99, which is 34 proxies, leaving the 66
  // ports built in Expected.
  for (int I = 0; I < 100; ++I)
    Added.push_back(&List.Add(ptHTTP, "h" + std::to_string(I), I, "", "", 0));
  // Every third one, from the middle outwards, then the last one.
  for (int I = 48; I >= 0; I -= 3)
    ASSERT_EQ(List.Extract(Added[static_cast<size_t>(I)]).get(), Added[static_cast<size_t>(I)]);
  for (int I = 51; I < 99; I += 3)
    ASSERT_NE(List.Extract(Added[static_cast<size_t>(I)]), nullptr);
  ASSERT_NE(List.Extract(Added[99]), nullptr);

  std::vector<int> Ports;
  for (int I = 0; I < List.Count(); ++I)
    Ports.push_back(List.Items(I).Port());
  std::vector<int> Expected;
  for (int I = 0; I < 99; ++I)
    if (I % 3 != 0)
      Expected.push_back(I);
  EXPECT_EQ(Ports, Expected);
  EXPECT_THROW(List.Items(List.Count()), EListError);

  // Adding after extractions appends at the end.
  List.Add(ptHTTP, "new", 1000, "", "", 0);
  EXPECT_EQ(List.Items(List.Count() - 1).Port(), 1000);
  // Added[0] was already extracted, so the list no longer holds it.
  EXPECT_EQ(List.Extract(Added[0]), nullptr);
}

}  // namespace
