/*
 * Tests FormatCheckRecords, which renders check records as plain text, CSV or JSON lines for a
 * given mode. Plain output keeps only the working definitions, one per line. CSV writes a header
 * row and then one row per record. JSON lines writes one object per record, with nulls for missing
 * values. The judge mode appends its own fields in both CSV and JSON. In every format, control and
 * non-UTF-8 bytes become '?'. Only in CSV does a field that begins with a formula character gain a
 * leading apostrophe.
 */
#include "uCheckResults.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <sstream>

namespace {

// The fields are definition, protocol, response ms, working, reason and judged-by. The set covers
// an empty protocol, a reason holding quotes, a comma and a newline, and a record judged by its
// port alone with 0 ms.
const std::vector<TCheckRecord> Records = {
    {"127.0.0.1:8080", "http", true, 12, {}, "page"},
    {"socks5://u:p@127.0.0.2:1080", "socks5", true, 340, {}, "page"},
    {"127.0.0.3:3128:user:pass", "http", false, 0, "authentication refused", "page"},
    {"127.0.0.4:80", "", false, 0, "a \"quoted\", comma\nand a line", "page"},
    {"127.0.0.5:3128:user:pass", "http", true, 0, {}, "port"},
    {"127.0.0.6:1", "http", false, 0, "refused", "port"},
};

// getline drops each line's '\n', so text ending in a newline yields exactly one element per
// record, with no trailing empty one.
std::vector<std::string> SplitLines(const std::string& Text) {
  std::vector<std::string> Lines;
  std::istringstream Stream(Text);
  for (std::string Line; std::getline(Stream, Line);)
    Lines.push_back(Line);
  return Lines;
}

TEST(CheckResults, PlainIsTheWorkingDefinitionsOnly) {
  EXPECT_EQ(FormatCheckRecords(TCliFormat::Plain, TCliMode::PublicSite, Records),
            "127.0.0.1:8080\nsocks5://u:p@127.0.0.2:1080\n127.0.0.5:3128:user:pass\n");
  EXPECT_EQ(FormatCheckRecords(TCliFormat::Plain, TCliMode::PortOnly, {}), "");
}

TEST(CheckResults, CSVQuotesWhatWouldBreakAField) {
  // A failed record leaves response_ms empty, while a working record judged by port shows 0. The
  // quoted reason is wrapped in quotes with its quotes doubled, and its newline becomes '?', so
  // the row stays on one line.
  EXPECT_EQ(FormatCheckRecords(TCliFormat::CSV, TCliMode::PublicSite, Records),
            "definition,protocol,response_ms,mode,result,reason,judged_by\n"
            "127.0.0.1:8080,http,12,public,working,,page\n"
            "socks5://u:p@127.0.0.2:1080,socks5,340,public,working,,page\n"
            "127.0.0.3:3128:user:pass,http,,public,failed,authentication refused,page\n"
            "127.0.0.4:80,,,public,failed,\"a \"\"quoted\"\", comma?and a line\",page\n"
            "127.0.0.5:3128:user:pass,http,0,public,working,,port\n"
            "127.0.0.6:1,http,,public,failed,refused,port\n");
  EXPECT_EQ(FormatCheckRecords(TCliFormat::CSV, TCliMode::PortOnly, {}),
            "definition,protocol,response_ms,mode,result,reason,judged_by\n");
}

TEST(CheckResults, EveryJSONLineParsesWhateverTheDefinitionHeld) {
  std::vector<TCheckRecord> Odd = Records;
  Odd.push_back({"bad\xff\xfe:1\t\x01", "", false, 0, "bad definition", {}});
  const std::vector<std::string> Lines =
      SplitLines(FormatCheckRecords(TCliFormat::JSONLines, TCliMode::InternalServer, Odd));
  ASSERT_EQ(Lines.size(), Odd.size());

  const auto First = nlohmann::json::parse(Lines[0]);
  // A working record has no reason key at all, and InternalServer is written as "internal".
  EXPECT_EQ(Lines[0],
            R"({"definition":"127.0.0.1:8080","protocol":"http","response_ms":12,"mode":"internal","working":true,)"
            R"("judged_by":"page"})");
  EXPECT_EQ(First["response_ms"], 12);

  const auto Failed = nlohmann::json::parse(Lines[3]);
  // An empty protocol and a failed record's response time both become JSON null, not "" or 0.
  EXPECT_TRUE(Failed["protocol"].is_null());
  EXPECT_TRUE(Failed["response_ms"].is_null());
  EXPECT_EQ(Failed["working"], false);
  EXPECT_EQ(Failed["reason"], "a \"quoted\", comma?and a line");

  // A port that alone judged a proxy says so beside its 0 ms.
  const auto ByPort = nlohmann::json::parse(Lines[4]);
  EXPECT_EQ(ByPort["response_ms"], 0);
  EXPECT_EQ(ByPort["judged_by"], "port");

  const auto Broken = nlohmann::json::parse(Lines[6]);
  EXPECT_EQ(Broken["definition"], "bad??:1??");
  EXPECT_TRUE(Broken["judged_by"].is_null());
}

// What a proxy, a site or a list sends reaches no terminal and no
// spreadsheet as a command, in any format.
TEST(CheckResults, TextFromOutsideIsNeitherATerminalCommandNorAFormula) {
  const std::vector<TCheckRecord> Hostile = {
      {"127.0.0.1:1\x1b]0;x\x07", "http", true, 5, {}, "page"},
      {"=cmd|' /C calc'!A0", "http", false, 0, "HTTP/1.1 200 \x1b[2J\x1b]0;owned\x07", "page"},
      {"127.0.0.2:2", "http", false, 0, "@SUM(1+1)", "page"},
      {"127.0.0.3:3", "http", false, 0, "+1", "page"},
      {"127.0.0.4:4", "http", false, 0, "-1", "page"},
      {"127.0.0.5:5", "http", false, 0, "\tx", "page"},
  };
  for (const TCliFormat Format : {TCliFormat::Plain, TCliFormat::CSV, TCliFormat::JSONLines}) {
    const std::string Text = FormatCheckRecords(Format, TCliMode::PublicSite, Hostile);
    // Every output byte must be '\n' or at least 0x20. The cast to unsigned char keeps UTF-8 bytes
    // at or above 0x80 from counting as control bytes where char is signed.
    for (const char C : Text)
      EXPECT_TRUE(C == '\n' || static_cast<unsigned char>(C) >= 0x20) << static_cast<int>(C);
  }
  EXPECT_EQ(FormatCheckRecords(TCliFormat::Plain, TCliMode::PublicSite, Hostile), "127.0.0.1:1?]0;x?\n");
  // ESC, BEL and the tab are replaced by '?'. Fields starting with '=', '@', '+', '-' or a tab get
  // a leading apostrophe, in the definition column as well as in the reason column.
  EXPECT_EQ(FormatCheckRecords(TCliFormat::CSV, TCliMode::PublicSite, Hostile),
            "definition,protocol,response_ms,mode,result,reason,judged_by\n"
            "127.0.0.1:1?]0;x?,http,5,public,working,,page\n"
            "'=cmd|' /C calc'!A0,http,,public,failed,HTTP/1.1 200 ?[2J?]0;owned?,page\n"
            "127.0.0.2:2,http,,public,failed,'@SUM(1+1),page\n"
            "127.0.0.3:3,http,,public,failed,'+1,page\n"
            "127.0.0.4:4,http,,public,failed,'-1,page\n"
            "127.0.0.5:5,http,,public,failed,'?x,page\n");
  const std::vector<std::string> Lines =
      SplitLines(FormatCheckRecords(TCliFormat::JSONLines, TCliMode::PublicSite, Hostile));
  ASSERT_EQ(Lines.size(), Hostile.size());
  EXPECT_EQ(nlohmann::json::parse(Lines[1])["reason"], "HTTP/1.1 200 ?[2J?]0;owned?");
  // A formula guard is for spreadsheets only.
  EXPECT_EQ(nlohmann::json::parse(Lines[2])["reason"], "@SUM(1+1)");
}

}  // namespace

namespace {

// The judge mode's fields follow the others; other modes' lines are as before.
TEST(CheckResults, TheJudgeModeAddsWhatTheJudgeAndTheDatabaseSaid) {
  TCheckRecord Judged{"127.0.0.1:3128", "http", true, 7, {}, "judge"};
  // The judge data holds anonymity, its reason, the exit address, country, AS number and AS name;
  // they become six extra columns after judged_by.
  Judged.Judge = {"anonymous", "Via: 1.1 \"squid\", v5", "203.0.113.7", "DE", 3320, "Deutsche Telekom AG"};
  const std::vector<TCheckRecord> JudgeRun = {
      Judged, {"127.0.0.2:1", "http", false, 0, "refused", "port"}};
  // The record that failed on its port has no judge data and ends with six empty fields, so every
  // row keeps the header's thirteen columns.
  EXPECT_EQ(FormatCheckRecords(TCliFormat::CSV, TCliMode::Judge, JudgeRun),
            "definition,protocol,response_ms,mode,result,reason,judged_by,anonymity,anonymity_reason,exit_address,"
            "country,as_number,as_name\n"
            "127.0.0.1:3128,http,7,judge,working,,judge,anonymous,\"Via: 1.1 \"\"squid\"\", v5\",203.0.113.7,DE,3320,"
            "Deutsche Telekom AG\n"
            "127.0.0.2:1,http,,judge,failed,refused,port,,,,,,\n");
  const std::vector<std::string> Lines = SplitLines(FormatCheckRecords(TCliFormat::JSONLines, TCliMode::Judge, JudgeRun));
  ASSERT_EQ(Lines.size(), 2u);
  EXPECT_EQ(Lines[0],
            R"({"definition":"127.0.0.1:3128","protocol":"http","response_ms":7,"mode":"judge","working":true,)"
            R"("judged_by":"judge","anonymity":"anonymous","anonymity_reason":"Via: 1.1 \"squid\", v5",)"
            R"("exit_address":"203.0.113.7","country":"DE","as_number":3320,"as_name":"Deutsche Telekom AG"})");
  const auto Failed = nlohmann::json::parse(Lines[1]);
  // In JSON, missing judge data gives null fields. Plain output in judge mode is still just the
  // working definitions.
  EXPECT_TRUE(Failed["anonymity"].is_null());
  EXPECT_TRUE(Failed["as_number"].is_null());
  EXPECT_EQ(FormatCheckRecords(TCliFormat::Plain, TCliMode::Judge, JudgeRun), "127.0.0.1:3128\n");
}

}  // namespace
