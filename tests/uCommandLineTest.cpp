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
      {{"--mode", "fast"}, "--mode: 'fast' is not one of port, internal, public"},
      {{"--list"}, "--list needs a value"},
      {{"--colour"}, "unknown option '--colour' (see --help)"},
      {{"proxies.txt"}, "unknown option 'proxies.txt' (see --help)"},
      {{"--no-slot=yes"}, "--no-slot takes no value"},
      {{"--slot", ""}, "--slot needs a path (use --no-slot to run without the slot)"},
      {{"--check-site", "https://example.org/"}, "--check-site: 'https://example.org/' is not an http:// address"},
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
                             "--threads", "--check-site", "--slot", "--no-slot", "--help"})
    EXPECT_NE(Usage.find(Option), std::string::npos) << Option;
}

}  // namespace
