#include "uCommandLine.h"

#include <gtest/gtest.h>

namespace {

const std::string Slot = "/opt/pc/orvane_slot";

TCliOptions Parse(std::vector<std::string> Arguments) {
  return ParseCommandLine(Arguments, Slot);
}

TEST(CommandLine, DefaultsReadTheProviderFileInPortMode) {
  const TCliOptions Options = Parse({});
  EXPECT_TRUE(Options.UsesProvidersFile());
  EXPECT_EQ(Options.ProvidersFile, "providers.xml");
  EXPECT_EQ(Options.Mode, TCliMode::PortOnly);
  EXPECT_EQ(Options.PortTimeout, 500);
  EXPECT_EQ(Options.ReadTimeout, 1000);
  EXPECT_EQ(Options.Threads, 10);
  EXPECT_EQ(Options.CheckSite, "http://example.com/");
  EXPECT_EQ(Options.SlotPath, Slot);
  EXPECT_FALSE(Options.Help);
  EXPECT_EQ(Options.Protocol, TCliProtocol::HTTP);
  EXPECT_FALSE(Options.CheckCredentials);
  EXPECT_FALSE(Options.Insecure);
  EXPECT_TRUE(Options.CAFile.empty());
  EXPECT_TRUE(Options.ExpectText.empty());
  EXPECT_EQ(Options.Format, TCliFormat::Plain);
  EXPECT_FALSE(Options.AllResults);
  EXPECT_TRUE(Options.OutputFile.empty());
}

TEST(CommandLine, EveryOptionInBothSpellings) {
  const TCliOptions Options =
      Parse({"--list", "a.txt", "--list=-", "--url", "http://127.0.0.1:1/p", "--mode=public", "--port-timeout",
             "0", "--read-timeout=250", "--threads", "400", "--check-site", "http://127.0.0.1:8080/", "--no-slot"});
  EXPECT_FALSE(Options.UsesProvidersFile());
  EXPECT_EQ(Options.ListFiles, (std::vector<std::string>{"a.txt", "-"}));
  EXPECT_EQ(Options.Urls, std::vector<std::string>{"http://127.0.0.1:1/p"});
  EXPECT_EQ(Options.Mode, TCliMode::PublicSite);
  EXPECT_EQ(Options.PortTimeout, 0);
  EXPECT_EQ(Options.ReadTimeout, 250);
  EXPECT_EQ(Options.Threads, 400);
  EXPECT_EQ(Options.CheckSite, "http://127.0.0.1:8080/");
  EXPECT_TRUE(Options.SlotPath.empty());

  EXPECT_EQ(Parse({"--mode", "internal"}).Mode, TCliMode::InternalServer);
  EXPECT_EQ(Parse({"--slot", "/x/slot"}).SlotPath, "/x/slot");
  EXPECT_EQ(Parse({"--providers", "mine.xml"}).ProvidersFile, "mine.xml");
  EXPECT_TRUE(Parse({"-h"}).Help);
}

TEST(CommandLine, ProtocolTargetAndResultOptions) {
  const TCliOptions Options =
      Parse({"--mode", "public", "--protocol=auto", "--check-credentials", "--check-site",
             "https://127.0.0.1:8443/ip?x=1", "--expect", "\"origin\"", "--insecure", "--ca-file=ca.pem",
             "--format", "jsonl", "--all", "--output", "out.jsonl", "--no-direct-check"});
  EXPECT_EQ(Options.Protocol, TCliProtocol::Auto);
  EXPECT_TRUE(Options.CheckCredentials);
  EXPECT_EQ(Options.CheckSite, "https://127.0.0.1:8443/ip?x=1");
  EXPECT_EQ(Options.ExpectText, "\"origin\"");
  EXPECT_TRUE(Options.Insecure);
  EXPECT_EQ(Options.CAFile, "ca.pem");
  EXPECT_EQ(Options.Format, TCliFormat::JSONLines);
  EXPECT_TRUE(Options.AllResults);
  EXPECT_EQ(Options.OutputFile, "out.jsonl");
  EXPECT_FALSE(Options.DirectCheck);
  EXPECT_TRUE(Parse({"--mode", "public"}).DirectCheck);

  const TCliOptions Judged = Parse({"--mode", "judge", "--judge", "http://192.0.2.1:8080"});
  EXPECT_EQ(Judged.Mode, TCliMode::Judge);
  EXPECT_EQ(Judged.JudgeURL, "http://192.0.2.1:8080");
  EXPECT_EQ(Parse({"--mode", "judge", "--country", "de,NL"}).Countries, (std::vector<std::string>{"DE", "NL"}));
  struct {
    const char* Value;
    uint16_t Port;
    bool ForEveryone;
  } Serves[] = {{"8080", 8080, false}, {"127.0.0.1:1", 1, false}, {"0.0.0.0:65535", 65535, true}};
  for (const auto& Serve : Serves) {
    const TCliOptions Serving = Parse({"--serve-judge", Serve.Value});
    EXPECT_TRUE(Serving.ServeJudge);
    EXPECT_EQ(Serving.JudgePort, Serve.Port) << Serve.Value;
    EXPECT_EQ(Serving.JudgeForEveryone, Serve.ForEveryone) << Serve.Value;
  }

  struct TCase {
    const char* Value;
    TCliProtocol Protocol;
  };
  for (const TCase& C : {TCase{"http", TCliProtocol::HTTP}, TCase{"socks4", TCliProtocol::SOCKS4},
                         TCase{"socks5", TCliProtocol::SOCKS5}})
    EXPECT_EQ(Parse({"--protocol", C.Value}).Protocol, C.Protocol) << C.Value;
  EXPECT_EQ(Parse({"--format", "csv"}).Format, TCliFormat::CSV);
  EXPECT_EQ(Parse({"--format", "plain"}).Format, TCliFormat::Plain);
  EXPECT_EQ(Parse({"--check-site", "http://[::1]:81/a/b"}).CheckSite, "http://[::1]:81/a/b");
  // An "@" past the host is part of the path, not a user.
  EXPECT_EQ(Parse({"--check-site", "http://127.0.0.1/@me"}).CheckSite, "http://127.0.0.1/@me");
}

TEST(CommandLine, BadOptionsSayWhatIsWrong) {
  struct TCase {
    std::vector<std::string> Arguments;
    const char* Message;
  };
  const TCase Cases[] = {
      {{"--threads", "0"}, "--threads must be at least 1"},
      {{"--threads", "-3"}, "--threads must be at least 1"},
      {{"--threads", "ten"}, "--threads: 'ten' is not a whole number"},
      {{"--threads", "99999999999"}, "--threads: '99999999999' is not a whole number"},
      {{"--port-timeout", "-1"}, "--port-timeout must be at least 0"},
      {{"--read-timeout", ""}, "--read-timeout: '' is not a whole number"},
      {{"--mode", "fast"}, "--mode: 'fast' is not one of port, internal, public, judge"},
      {{"--list"}, "--list needs a value"},
      {{"--colour"}, "unknown option '--colour' (see --help)"},
      {{"proxies.txt"}, "unknown option 'proxies.txt' (see --help)"},
      {{"--no-slot=yes"}, "--no-slot takes no value"},
      {{"--slot", ""}, "--slot needs a path (use --no-slot to run without the slot)"},
      {{"--check-site", "ftp://example.org/"}, "--check-site: 'ftp://example.org/' is not an http:// or https:// address"},
      {{"--check-site", "https:///path"}, "--check-site: 'https:///path' is not an http:// or https:// address"},
      {{"--check-site", "http://a b/"}, "--check-site: 'http://a b/' is not an http:// or https:// address"},
      {{"--check-site", "http://user:secret@127.0.0.1/"},
       "--check-site: the address must not hold a user name or password"},
      {{"--check-site", "https://user@127.0.0.1:8443/x?a=b@c"},
       "--check-site: the address must not hold a user name or password"},
      {{"--protocol", "socks"}, "--protocol: 'socks' is not one of http, socks4, socks5, auto"},
      {{"--format", "json"}, "--format: 'json' is not one of plain, csv, jsonl"},
      {{"--all"}, "--all needs --format csv or jsonl"},
      {{"--expect", "x"}, "--expect needs --mode public"},
      {{"--mode", "public", "--expect", ""}, "--expect needs a text to look for"},
      {{"--mode", "internal", "--insecure"}, "--insecure needs --mode public"},
      {{"--ca-file", "ca.pem"}, "--ca-file needs --mode public"},
      {{"--no-direct-check"}, "--no-direct-check needs --mode public"},
      {{"--judge", "http://127.0.0.1:8080"}, "--judge needs --mode judge"},
      {{"--country", "DE"}, "--country needs --mode judge"},
      {{"--mode", "judge", "--country", "DE,"}, "--country: 'DE,' is not a list of two-letter country codes (DE,NL)"},
      {{"--mode", "judge", "--country", "DEU"}, "--country: 'DEU' is not a list of two-letter country codes (DE,NL)"},
      {{"--mode", "judge", "--judge", "https://127.0.0.1/"}, "--judge: 'https://127.0.0.1/' is not an http://host[:port] address"},
      {{"--mode", "judge", "--judge", "http://u:p@127.0.0.1/"}, "--judge: 'http://u:p@127.0.0.1/' is not an http://host[:port] address"},
      {{"--serve-judge", "70000"}, "--serve-judge: the port is 1 to 65535"},
      {{"--serve-judge", "0"}, "--serve-judge must be at least 1"},
      {{"--serve-judge", "192.0.2.1:80"}, "--serve-judge: the address is 127.0.0.1 (the default) or 0.0.0.0, not '192.0.2.1'"},
      {{"--output", ""}, "--output needs a file name"},
      {{"--check-credentials=yes"}, "--check-credentials takes no value"},
      {{"--providers", "p.xml", "--url", "http://h/"}, "--providers cannot be combined with --list or --url"},
  };
  for (const TCase& C : Cases) {
    try {
      Parse(C.Arguments);
      ADD_FAILURE() << "accepted: " << C.Arguments[0];
    } catch (const ECommandLineError& E) {
      EXPECT_STREQ(E.what(), C.Message);
    }
  }
}

TEST(CommandLine, UsageNamesEveryOption) {
  const std::string Usage = UsageText("proxychecker-cli");
  for (const char* Option : {"--providers", "--list", "--url", "--mode", "--port-timeout", "--read-timeout",
                             "--threads", "--check-site", "--slot", "--no-slot", "--help", "--protocol",
                             "--check-credentials", "--expect", "--insecure", "--ca-file", "--format", "--all",
                             "--output", "--no-direct-check", "--judge", "--serve-judge", "--country"})
    EXPECT_NE(Usage.find(Option), std::string::npos) << Option;
}

}  // namespace
