#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "TestUtils.h"
#include "uProxyProviderListRetriever.h"
#include "uSysUtils.h"

namespace {

std::vector<std::string> Extract(std::string_view Text) {
  std::vector<std::string> List;
  ExtractProxies(Text, &List);
  return List;
}

using TList = std::vector<std::string>;

struct TCase {
  const char* Name;
  std::string Text;
  TList Found;
};

const TCase Cases[] = {
    {"spaces around the colon", "Proxy 10.0.0.1 : 3128", {"10.0.0.1:3128"}},
    {"spaces around the dots", "10 . 0 . 0 . 1:80", {"10.0.0.1:80"}},
    {"separated by blanks only", "1.2.3.4 \t 80", {"1.2.3.4:80"}},
    {"letters after the port", "1.2.3.4:80abc", {"1.2.3.4:80"}},
    {"leading zeros kept", "01.02.03.04:0080", {"01.02.03.04:0080"}},
    {"no range check", "1.2.3.4:99999", {"1.2.3.4:99999"}},
    {"five digits after the last non-zero", "1.2.3.4:8000000", {"1.2.3.4:800000"}},
    {"port zero", "1.2.3.4:0", {}},
    {"two colons", "1.2.3.4:: 80", {}},
    {"address alone", "1.2.3.4", {}},
    {"starts inside 256", "256.1.1.1:80", {"56.1.1.1:80"}},
    {"starts inside 1234", "1234.5.6.7:80", {"234.5.6.7:80"}},
    {"last octet too large", "1.2.3.256:80", {}},
    {"port taken from the next line", "1.2.3.4\n5.6.7.8:80", {"1.2.3.4:5"}},
    {"repeats kept", "1.2.3.4:80 1.2.3.4:80", {"1.2.3.4:80", "1.2.3.4:80"}},
    {"cells of raw markup", "<td>1.2.3.4</td><td>8080</td>", {}},
    {"cells joined by the page-text script", "1.2.3.4 8080", {"1.2.3.4:8080"}},
    {"empty text", "", {}},
    // White space is exactly space, tab, LF, CR and FF.
    {"form feed and CR LF separate", "1.2.3.4\f80 5.6.7.8\r\n:81", {"1.2.3.4:80", "5.6.7.8:81"}},
    {"vertical tab does not separate", "1.2.3.4\v80", {}},
    {"vertical tab does not surround a dot", "1.2.3\v.4:80", {}},
    {"no-break space does not separate",
     "1.2.3.4\xA0"
     "80",
     {}},
    {"high bytes are not digits", "1.2.3.4:\xB9\xB2", {}},
    {"zero bytes are plain characters",
     std::string("1.2.3.4:80\0"
                 "5.6.7.8:81",
                 21),
     {"1.2.3.4:80", "5.6.7.8:81"}},
    {"many in a row", "a1.1.1.1:1b2.2.2.2:2c", {"1.1.1.1:1", "2.2.2.2:2"}},
};

TEST(ExtractProxies, Table) {
  for (const TCase& C : Cases)
    EXPECT_EQ(Extract(C.Text), C.Found) << "case: " << C.Name;
}

TEST(ExtractProxies, PatternIsStoredExactly) {
  const std::string Octet = R"(([01]?\d?\d|2[0-4]\d|25[0-5]))";
  const std::string Dot = R"([\s]*\.[\s]*)";
  const std::string Expected = "(" + Octet + Dot + Octet + Dot + Octet + Dot + Octet + ")" +
                               R"(([\s]+|[\s]*:[\s]*)([\d]*[1-9]\d{0,5}))";
  EXPECT_EQ(std::string(ProxyPattern), Expected);
  EXPECT_EQ(Expected.size(), 192u);
}

TEST(ExtractProxies, SortedListKeepsOrderAndDropsRepeats) {
  TFoundProxies Found;
  ExtractProxies("9.9.9.9:1 1.2.3.4:80 1.2.3.4:80 10.0.0.1:8080", &Found);
  ExtractProxies("1.2.3.4:80", &Found);
  EXPECT_EQ(TList(Found.begin(), Found.end()), (TList{"1.2.3.4:80", "10.0.0.1:8080", "9.9.9.9:1"}));
}

TEST(ExtractProxies, SortedListFollowsTheUsersCollationIgnoringCase) {
  struct TLocaleCase {
    const char* Locale;
    TList Sorted;
  };
  const TLocaleCase LocaleCases[] = {
      // A language's collation puts punctuation before digits: an address
      // comes before a longer one that it begins.
      {"ru_RU", {"1.2.3.4:80", "1.2.3.45:80", "10.0.0.1:8080", "10.0.0.10:80"}},
      {"en_US", {"1.2.3.4:80", "1.2.3.45:80", "10.0.0.1:8080", "10.0.0.10:80"}},
      // The C locale orders by character code: the digits before ":".
      {"C", {"1.2.3.45:80", "1.2.3.4:80", "10.0.0.10:80", "10.0.0.1:8080"}},
  };
  for (const TLocaleCase& C : LocaleCases) {
    const TDefaultLocale Locale{QLocale(C.Locale)};
    TFoundProxies Found;
    ExtractProxies("10.0.0.10:80 1.2.3.45:80 10.0.0.1:8080 1.2.3.4:80", &Found);
    EXPECT_EQ(TList(Found.begin(), Found.end()), C.Sorted) << "locale: " << C.Locale;

    TFoundProxies Words;
    for (const char* Word : {"b", "A", "a", "B", "c"})
      Words.insert(Word);
    EXPECT_EQ(TList(Words.begin(), Words.end()), (TList{"A", "b", "c"})) << "locale: " << C.Locale;
  }
}

TEST(ExtractProxies, ListIsRequired) {
  const struct {
    const char* Name;
    std::function<void()> Call;
  } Calls[] = {
      {"plain list", [] { ExtractProxies("1.2.3.4:80", static_cast<TList*>(nullptr)); }},
      {"sorted list, empty text", [] { ExtractProxies("", static_cast<TFoundProxies*>(nullptr)); }},
  };
  for (const auto& Case : Calls) {
    SCOPED_TRACE(Case.Name);
    try {
      Case.Call();
      ADD_FAILURE() << "no assertion without a list";
    } catch (const EAssertionFailed& E) {
      EXPECT_EQ(E.Message(), "Assertion failure (Sources/uProxyProviderListRetriever, line 82)");
    }
  }
}

TEST(ExtractProxies, LongTextsWithoutMatchesAndWithMatchesAtTheEnds) {
  // Long runs that keep the matcher busy: digits and dots without a port, a
  // port of a million zeros, a million blanks after an address.
  std::string Dots;
  for (int I = 0; I < 200000; ++I)
    Dots += "1.2.3.";
  EXPECT_EQ(Extract(Dots), TList{});
  EXPECT_EQ(Extract("1.2.3.4:" + std::string(1000000, '0')), TList{});
  EXPECT_EQ(Extract("1.2.3.4" + std::string(1000000, ' ')), TList{});
  EXPECT_EQ(Extract("5.6.7.8:9 " + std::string(3000000, 'x') + " 1.2.3.4:80"),
            (TList{"5.6.7.8:9", "1.2.3.4:80"}));
}

TEST(ExtractProxies, ThreadsShareThePatternWithTheSameResults) {
  std::string Text;
  TList Expected;
  for (int I = 0; I < 2000; ++I) {
    const std::string Entry =
        "10.0." + std::to_string(I / 250) + "." + std::to_string(I % 250) + ":" + std::to_string(1000 + I);
    Text += "<tr><td>" + Entry + "</td></tr>\n";
    Expected.push_back(Entry);
  }
  std::vector<TList> Results(4);
  std::vector<std::thread> Threads;
  for (auto& Result : Results)
    Threads.emplace_back([&Text, &Result] { ExtractProxies(Text, &Result); });
  for (auto& Thread : Threads)
    Thread.join();
  for (const TList& Result : Results)
    EXPECT_EQ(Result, Expected);
}

}  // namespace
