/*
 * Checks the judge helpers a proxy check relies on, following the path its data takes.
 * NewJudgeToken makes a token and JudgeToken reads it back out of a "/judge/" request target.
 * FormatJudgeEcho writes the echo body and ParseJudgeEcho reads it back. JudgeAnonymity then
 * compares the parsed headers with the lines the checker sent and the machine's own addresses, and
 * gives a level and a one-line reason.
 */
#include "uJudge.h"

#include <gtest/gtest.h>

#include <set>

namespace {

TEST(Judge, TheTokenComesFromTheJudgePathOnly) {
  // The 64-character substring is still accepted as a token while the full 65 characters give an
  // empty result, so the accepted length stops at 64.
  const std::string Long(65, 'a');
  struct {
    std::string Target;
    std::string Token;
  } Cases[] = {
      {"/judge/0f3a-_Z", "0f3a-_Z"},
      {"http://192.0.2.1:8080/judge/abc?x=1", "abc"},
      {"HTTP://judge.example/judge/abc#top", "abc"},
      {"/judge/" + Long.substr(1), Long.substr(1)},
      {"/judge/" + Long, ""},
      {"/judge/", ""},
      {"/judge/a b", ""},
      {"/judge/../etc", ""},
      {"/", ""},
      {"/Judge/abc", ""},
      {"http://192.0.2.1", ""},
  };
  // Absolute URLs in either scheme case work, with query and fragment stripped. An empty token, a
  // space, a dot path, a "/Judge/" prefix in another case or a target without the prefix all give
  // an empty string.
  for (const auto& Case : Cases)
    EXPECT_EQ(JudgeToken(Case.Target), Case.Token) << Case.Target;

  // A set counts distinct tokens: 100 draws must give 100 entries, each 32 characters long and
  // surviving its own round trip through JudgeToken.
  std::set<std::string> Tokens;
  for (int I = 0; I < 100; ++I) {
    const std::string Token = NewJudgeToken();
    EXPECT_EQ(JudgeToken("/judge/" + Token), Token);
    EXPECT_EQ(Token.size(), 32u);
    Tokens.insert(Token);
  }
  EXPECT_EQ(Tokens.size(), 100u);
}

TEST(Judge, TheEchoReadsBackAndNothingElseReadsAsOne) {
  // The Via value carries a quote, a backslash and two non-ASCII bytes, and X-Empty has an empty
  // value, so one round trip checks escaping and empty values together.
  const TJudgeEcho Echo{"t0k3n", "192.0.2.7", "GET http://192.0.2.1:1234/judge/t0k3n HTTP/1.1",
                        {{"Host", "192.0.2.1:1234"}, {"Via", "1.1 \"squid\"\\ \xc3\xa9"}, {"X-Empty", ""}}};
  const std::string Body = FormatJudgeEcho(Echo);
  const std::optional<TJudgeEcho> Read = ParseJudgeEcho(Body);
  ASSERT_TRUE(Read);
  EXPECT_EQ(Read->Token, Echo.Token);
  EXPECT_EQ(Read->Address, Echo.Address);
  EXPECT_EQ(Read->RequestLine, Echo.RequestLine);
  EXPECT_EQ(Read->Headers, Echo.Headers);

  // A proxy's own page, a cut or rewritten echo.
  for (const std::string& Other :
       {std::string("OK"), std::string(), Body.substr(0, Body.size() - 1), std::string("[1,2]"),
        std::string(R"({"judge":2,"token":"t","address":"a","request":"r","headers":[]})"),
        std::string(R"({"judge":1,"address":"a","request":"r","headers":[]})"),
        std::string(R"({"judge":1,"token":"t","address":"a","request":"r","headers":[["only a name"]]})"),
        std::string(R"({"judge":1,"token":"t","address":"a","request":"r","headers":{"Via":"x"}})")})
    EXPECT_FALSE(ParseJudgeEcho(Other)) << Other;
}

// Own holds this machine's addresses and Sent the lines the checker itself sent. Each case appends
// Added to an echo that already holds Sent, so only added or changed lines can move the level.
TEST(Judge, EachHeaderKindGivesItsLevelAndNamesItself) {
  const std::vector<std::string> Own = {"127.0.0.1", "192.0.2.10", "2001:db8::5"};
  const THTTPHeaders Sent = {{"Host", "127.0.0.1:1234"}, {"User-Agent", "checker"}, {"Accept", "*/*"}};
  struct {
    const char* Name;
    THTTPHeaders Added;
    std::string Tunnel;
    TAnonymity Level;
    std::string Reason;
  } Cases[] = {
      {"nothing added", {}, "", TAnonymity::Elite, "no proxy header"},
      {"headers a client sends too", {{"Connection", "close"}, {"Cache-Control", "max-age=0"}}, "",
       TAnonymity::Elite, "no proxy header"},
      {"nothing added in a tunnel", {}, "SOCKS5 tunnel", TAnonymity::Elite,
       "SOCKS5 tunnel: the proxy cannot change the request"},
      {"our address", {{"X-Forwarded-For", "192.0.2.10"}}, "", TAnonymity::Transparent,
       "X-Forwarded-For: 192.0.2.10"},
      {"our address with a port", {{"X-Real-IP", "192.0.2.10:51234"}}, "", TAnonymity::Transparent,
       "X-Real-IP: 192.0.2.10:51234"},
      {"our IPv6 address in Forwarded", {{"Forwarded", "for=\"[2001:db8:0::5]:4711\";proto=http"}}, "",
       TAnonymity::Transparent, "Forwarded: for=\"[2001:db8:0::5]:4711\";proto=http"},
      {"our address as IPv6-mapped", {{"Client-IP", "::ffff:192.0.2.10"}}, "", TAnonymity::Transparent,
       "Client-IP: ::ffff:192.0.2.10"},
      {"our address in a header no list knows", {{"X-Whatever", "from 127.0.0.1 via"}}, "", TAnonymity::Transparent,
       "X-Whatever: from 127.0.0.1 via"},
      {"our address after a proxy header", {{"Via", "1.1 squid"}, {"X-Forwarded-For", "10.1.1.1, 192.0.2.10"}},
       "", TAnonymity::Transparent, "X-Forwarded-For: 10.1.1.1, 192.0.2.10"},
      {"another address", {{"X-Forwarded-For", "192.0.2.100"}}, "", TAnonymity::Anonymous,
       "X-Forwarded-For: 192.0.2.100"},
      {"a longer number that starts like ours", {{"X-Forwarded-For", "127.0.0.10"}}, "", TAnonymity::Anonymous,
       "X-Forwarded-For: 127.0.0.10"},
      {"Via", {{"Via", "1.1 squid (squid/5.7)"}}, "", TAnonymity::Anonymous, "Via: 1.1 squid (squid/5.7)"},
      {"a proxy header after another header", {{"X-Unknown", "1"}, {"Proxy-Connection", "keep-alive"}}, "",
       TAnonymity::Anonymous, "Proxy-Connection: keep-alive"},
      {"a header no list knows, named as a proxy's", {{"X-Proxy-Node", "n7"}}, "", TAnonymity::Anonymous,
       "X-Proxy-Node: n7"},
      {"a header in a tunnel", {{"Via", "1.1 x"}}, "CONNECT tunnel", TAnonymity::Anonymous, "Via: 1.1 x"},
  };
  for (const auto& Case : Cases) {
    SCOPED_TRACE(Case.Name);
    // The echo's Address is not in Own, and a case with nothing added still ends at Elite, so the
    // peer address the judge saw does not decide the level.
    TJudgeEcho Echo{"t", "192.0.2.99", "GET / HTTP/1.1", Sent};
    Echo.Headers.insert(Echo.Headers.end(), Case.Added.begin(), Case.Added.end());
    const TJudgement Judgement = JudgeAnonymity(Echo, Own, Sent, Case.Tunnel);
    // Comparing names rather than enum values makes a failure print readable level names.
    EXPECT_EQ(AnonymityName(Judgement.Level), std::string(AnonymityName(Case.Level)));
    EXPECT_EQ(Judgement.Reason, Case.Reason);
  }
}

TEST(Judge, ASentLineThatArrivedChangedOrInAnotherCaseIsJudgedByItsValue) {
  const THTTPHeaders Sent = {{"Host", "127.0.0.1:1234"}, {"User-Agent", "checker"}};
  // The name's case says nothing; our own Host naming this machine neither.
  TJudgeEcho Same{"t", "127.0.0.1", "GET / HTTP/1.1", {{"host", "127.0.0.1:1234"}, {"USER-AGENT", "checker"}}};
  EXPECT_EQ(JudgeAnonymity(Same, {"127.0.0.1"}, Sent).Level, TAnonymity::Elite);
  // A line changed on the way is read like an added one.
  TJudgeEcho Changed{"t", "127.0.0.1", "GET / HTTP/1.1",
                     {{"Host", "127.0.0.1:1234"}, {"User-Agent", "checker via 127.0.0.1"}}};
  const TJudgement Judgement = JudgeAnonymity(Changed, {"127.0.0.1"}, Sent);
  EXPECT_EQ(Judgement.Level, TAnonymity::Transparent);
  EXPECT_EQ(Judgement.Reason, "User-Agent: checker via 127.0.0.1");
  // Long values are cut in the reason.
  TJudgeEcho Long{"t", "127.0.0.1", "GET / HTTP/1.1", {{"Via", std::string(500, 'v')}}};
  // With no own addresses and nothing sent, the 500-character Via is cut to its first 120
  // characters plus "...".
  EXPECT_EQ(JudgeAnonymity(Long, {}, {}).Reason, "Via: " + std::string(120, 'v') + "...");
}

}  // namespace
