#include "uCheckResults.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <sstream>

namespace {

const std::vector<TCheckRecord> Records = {
    {"127.0.0.1:8080", "http", true, 12, {}},
    {"socks5://u:p@127.0.0.2:1080", "socks5", true, 340, {}},
    {"127.0.0.3:3128:user:pass", "http", false, 0, "HTTP/1.1 407 Proxy Authentication Required"},
    {"127.0.0.4:80", "", false, 0, "a \"quoted\", comma\nand a line"},
};

std::vector<std::string> SplitLines(const std::string& Text) {
  std::vector<std::string> Lines;
  std::istringstream Stream(Text);
  for (std::string Line; std::getline(Stream, Line);)
    Lines.push_back(Line);
  return Lines;
}

TEST(CheckResults, PlainIsTheWorkingDefinitionsOnly) {
  EXPECT_EQ(FormatCheckRecords(TCliFormat::Plain, TCliMode::PublicSite, Records),
            "127.0.0.1:8080\nsocks5://u:p@127.0.0.2:1080\n");
  EXPECT_EQ(FormatCheckRecords(TCliFormat::Plain, TCliMode::PortOnly, {}), "");
}

TEST(CheckResults, CSVQuotesWhatWouldBreakAField) {
  EXPECT_EQ(FormatCheckRecords(TCliFormat::CSV, TCliMode::PublicSite, Records),
            "definition,protocol,response_ms,mode,result,reason\n"
            "127.0.0.1:8080,http,12,public,working,\n"
            "socks5://u:p@127.0.0.2:1080,socks5,340,public,working,\n"
            "127.0.0.3:3128:user:pass,http,,public,failed,HTTP/1.1 407 Proxy Authentication Required\n"
            "127.0.0.4:80,,,public,failed,\"a \"\"quoted\"\", comma\nand a line\"\n");
  EXPECT_EQ(FormatCheckRecords(TCliFormat::CSV, TCliMode::PortOnly, {}),
            "definition,protocol,response_ms,mode,result,reason\n");
}

TEST(CheckResults, EveryJSONLineParsesWhateverTheDefinitionHeld) {
  std::vector<TCheckRecord> Odd = Records;
  Odd.push_back({"bad\xff\xfe:1\t\x01", "", false, 0, "bad definition"});
  const std::vector<std::string> Lines =
      SplitLines(FormatCheckRecords(TCliFormat::JSONLines, TCliMode::InternalServer, Odd));
  ASSERT_EQ(Lines.size(), Odd.size());

  const auto First = nlohmann::json::parse(Lines[0]);
  EXPECT_EQ(Lines[0],
            R"({"definition":"127.0.0.1:8080","protocol":"http","response_ms":12,"mode":"internal","working":true})");
  EXPECT_EQ(First["response_ms"], 12);

  const auto Failed = nlohmann::json::parse(Lines[3]);
  EXPECT_TRUE(Failed["protocol"].is_null());
  EXPECT_TRUE(Failed["response_ms"].is_null());
  EXPECT_EQ(Failed["working"], false);
  EXPECT_EQ(Failed["reason"], "a \"quoted\", comma\nand a line");

  const auto Broken = nlohmann::json::parse(Lines[4]);
  EXPECT_EQ(Broken["definition"], "bad\xef\xbf\xbd\xef\xbf\xbd:1\t\x01");
}

}  // namespace
