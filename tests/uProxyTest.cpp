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

TEST(MakeProxyKey, Table) {
  for (const TKeyCase& C : KeyCases)
    EXPECT_EQ(MakeProxyKey(C.Host, C.Port, C.UserName, C.Password), C.Key) << "case: " << C.Name;
}

TEST(TProxy, KeepsItsFieldsAndBuildsItsKey) {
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

}  // namespace
