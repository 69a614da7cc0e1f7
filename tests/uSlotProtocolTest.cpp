// The slot's wire format and its options reader, without a browser.

#include <gtest/gtest.h>

#include "uSlotProtocol.h"
#include "uSlotSettings.h"

namespace {

// A literal's whole text, NUL bytes included.
template <size_t N>
std::string WithNul(const char (&Literal)[N]) {
  return std::string(Literal, N - 1);
}

struct TCommandCase {
  const char* Line;
  const char* Name;
  std::vector<std::string> Arguments;
};

TEST(SlotCommandTest, SplitsCommandsAsTheDriverQuotesThem) {
  const TCommandCase Cases[] = {
      {"close", "close", {}},
      // The command word is taken in any letter case.
      {"NAVIGATE \"http://a/\"", "navigate", {"http://a/"}},
      {"navigate \"http://a/\" \"http://b/\"", "navigate", {"http://a/", "http://b/"}},
      // A doubled quote inside quotes is one quote.
      {"navigate \"http://a/?q=\"\"x\"\"\"", "navigate", {"http://a/?q=\"x\""}},
      {"set_options \"\"", "set_options", {""}},
      {"get_function_result \"getText(1, \"\"a b\"\")\" \"/tmp/x y.inj\"",
       "get_function_result",
       {"getText(1, \"a b\")", "/tmp/x y.inj"}},
      // Bare words are arguments too; extra spaces separate nothing more.
      {"navigate  http://a/   \"b\" ", "navigate", {"http://a/", "b"}},
      // A quote inside a bare word is kept.
      {"navigate a\"b", "navigate", {"a\"b"}},
      // Bytes above 127 pass unchanged.
      {"navigate \"http://a/\xD0\x9F\"", "navigate", {"http://a/\xD0\x9F"}},
  };
  for (const TCommandCase& Case : Cases) {
    const TSlotCommand Command = ParseSlotCommand(Case.Line);
    EXPECT_EQ(Command.Name, Case.Name) << "line: " << Case.Line;
    EXPECT_EQ(Command.Arguments, Case.Arguments) << "line: " << Case.Line;
  }
}

TEST(SlotCommandTest, RefusesMalformedLines) {
  const std::string Cases[] = {
      "",                            // no command
      " navigate \"x\"",             // no command word before the space
      "navigate \"http://a/",        // quote left open
      "navigate \"a\"\"",            // a doubled quote does not close
      "navigate \"a\"b",             // text glued to the closing quote
      WithNul("navigate \"a\0b\""),  // NUL byte
  };
  for (const std::string& Line : Cases)
    EXPECT_THROW(ParseSlotCommand(Line), ESlotCommandError) << "line: " << Line;
}

TEST(SlotCommandTest, QuotedArgumentsReadBackUnchanged) {
  for (const std::string Value : {"", "\"", "a\"\"b", "\" \"", "path with spaces", "x\"y\"z\""}) {
    const TSlotCommand Command =
        ParseSlotCommand("navigate " + QuoteSlotArgument(Value) + " " + QuoteSlotArgument(Value));
    ASSERT_EQ(Command.Arguments.size(), 2u) << "value: " << Value;
    EXPECT_EQ(Command.Arguments[0], Value);
    EXPECT_EQ(Command.Arguments[1], Value);
  }
  EXPECT_EQ(QuoteSlotArgument("a\"b"), "\"a\"\"b\"");
}

TEST(SlotReplyTest, RepliesStayOneLine) {
  EXPECT_EQ(FormatSlotReply(200, "Orvane slot ready"), "200 Orvane slot ready\r\n");
  EXPECT_EQ(FormatSlotReply(451, "a\r\nb\nc"), "451 a  b c\r\n");
}

TEST(SlotReplyTest, DataBlocksAreDotStuffed) {
  const struct {
    const char* Text;
    const char* Block;
  } Cases[] = {
      {"", ".\r\n"},
      {"Loaded", "Loaded\r\n.\r\n"},
      // A line that is a single dot must not end the block early.
      {".", "..\r\n.\r\n"},
      {"a\r\n.b\n..c\rd", "a\r\n..b\r\n...c\r\nd\r\n.\r\n"},
      {"a\r\n\r\nb", "a\r\n\r\nb\r\n.\r\n"},
      {"a\r\n", "a\r\n.\r\n"},
  };
  for (const auto& Case : Cases)
    EXPECT_EQ(FormatDataBlock(Case.Text), Case.Block) << "text: " << Case.Text;
}

TEST(SlotReplyTest, HexHasTwoDigitsPerByte) {
  EXPECT_EQ(HexEncode("ABC"), "414243");
  EXPECT_EQ(HexEncode(std::string("\0\xff\x0a", 3)), "00FF0A");
  EXPECT_EQ(HexEncode("\xD0\x9F"), "D09F");
  EXPECT_EQ(HexEncode(""), "");
}

TEST(SlotAddressTest, OnlyHttpAndHttpsPagesAreLoaded) {
  const struct {
    const char* Address;
    bool Loaded;
  } Cases[] = {
      {"http://127.0.0.1:8080/list.html", true},
      {"https://example.com/", true},
      {"HTTP://EXAMPLE.COM", true},
      {"http://user:pass@host/", true},
      {"http://host?x", true},
      {"file:///etc/passwd", false},
      {"javascript:alert(1)", false},
      {"data:text/html,<p>1.2.3.4 80</p>", false},
      {"ftp://example.com/", false},
      {"about:blank", false},
      {"chrome://settings", false},
      {"view-source:http://example.com/", false},
      {"", false},
      {"http://", false},
      {"http:///path", false},
      {"http://:80/", false},
      {"http://user@/", false},
      {"http:example.com", false},
      {" http://example.com/", false},
      {"http://exa mple.com/", false},
      {"http://example.com/\n", false},
  };
  for (const auto& Case : Cases)
    EXPECT_EQ(IsPageAddress(Case.Address), Case.Loaded) << "address: " << Case.Address;
}

TEST(SlotSettingsTest, ReadsTheElementTheDriverWrites) {
  const struct {
    const char* Text;
    bool CompletelyDownload;
    const char* LogFileName;
  } Cases[] = {
      // The defaults as the driver writes them.
      {"<slot_options log_file_name=\"\"/>\r\n", true, ""},
      {"<slot_options completely_download=\"false\" log_file_name=\"/tmp/slot.log\"/>\r\n", false,
       "/tmp/slot.log"},
      {"<slot_options completely_download=\"FALSE\" log_file_name=\"a\"/>", false, "a"},
      {"<slot_options completely_download=\"0\"/>", false, ""},
      {"<slot_options completely_download=\"7\"/>", true, ""},
      // Not a Boolean: the default.
      {"<slot_options completely_download=\"no\"/>", true, ""},
      {"<slot_options/>", true, ""},
      {"<slot_options></slot_options>", true, ""},
      // Escaped values, single quotes, line breaks turned into spaces.
      {"<slot_options log_file_name=\"a &quot;b&quot; &amp; &lt;c&gt; &apos;d&apos;\"/>", true,
       "a \"b\" & <c> 'd'"},
      {"<slot_options log_file_name='x\"y'/>", true, "x\"y"},
      {"<slot_options log_file_name=\"a\tb\r\nc\"/>", true, "a b  c"},
      {"<slot_options log_file_name=\"&#65;&#x42;&#X43;\"/>", true, "ABC"},
      // A reference's result is not read again.
      {"<slot_options log_file_name=\"&amp;#65;\"/>", true, "&#65;"},
      // What may come before the element, and unknown attributes.
      {"\xEF\xBB\xBF<?xml version=\"1.0\"?>\n<!-- options -->\n<slot_options\n  other=\"1\" "
       "log_file_name=\"b\" />",
       true, "b"},
      // Of a repeated attribute the first counts.
      {"<slot_options log_file_name=\"first\" log_file_name=\"second\"/>", true, "first"},
      // Bytes above 127 pass unchanged.
      {"<slot_options log_file_name=\"/tmp/\xD0\x9B.log\"/>", true, "/tmp/\xD0\x9B.log"},
  };
  for (const auto& Case : Cases) {
    const TSlotSettings Settings = ReadSlotSettings(Case.Text);
    EXPECT_EQ(Settings.CompletelyDownload, Case.CompletelyDownload) << "text: " << Case.Text;
    EXPECT_EQ(Settings.LogFileName, Case.LogFileName) << "text: " << Case.Text;
  }
}

TEST(SlotSettingsTest, RefusesWhatIsNotTheElement) {
  const std::string Cases[] = {
      "",
      "   \r\n",
      "slot_options",
      "<options log_file_name=\"\"/>",
      "<slot_optionsx/>",
      "<slot_options log_file_name=\"\"",     // not closed
      "<slot_options log_file_name=\"abc/>",  // value not closed
      "<slot_options log_file_name=abc/>",    // value not quoted
      "<slot_options log_file_name/>",        // no value
      "<slot_options 1a=\"\"/>",              // malformed name
      "<!-- never closed <slot_options/>",
      "<?xml never closed <slot_options/>",
      "<slot_options log_file_name=\"a<b\"/>",
      "<slot_options log_file_name=\"&unknown;\"/>",
      "<slot_options log_file_name=\"&amp\"/>",
      "<slot_options log_file_name=\"&#;\"/>",
      "<slot_options log_file_name=\"&#0;\"/>",
      "<slot_options log_file_name=\"&#256;\"/>",
      "<slot_options log_file_name=\"&#x1G;\"/>",
      "<slot_options log_file_name=\"&#99999999999;\"/>",
      WithNul("<slot_options log_file_name=\"a\0b\"/>"),
  };
  for (const std::string& Text : Cases)
    EXPECT_THROW(ReadSlotSettings(Text), ESlotSettingsError) << "text: " << Text;
}

}  // namespace
