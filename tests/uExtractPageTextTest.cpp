// The page-text script in a real page engine: which elements count as
// visible, how texts are joined, and a table that only the page's own
// script writes.

#include <gtest/gtest.h>

#include <set>

#include "SlotTestSupport.h"
#include "uExtractPageText.h"
#include "uHeadlessBrowser.h"

namespace {

class PageTextTest : public testing::Test {
 protected:
  std::string TextOf(const TSlotEndpoint& Port, const std::string& Address,
                     const std::string& Call = "getText") {
    const TSlotReply Loaded = NavigateSlot(Port, Address);
    EXPECT_EQ(Loaded.Code, 200) << Loaded.Text;
    const TFunctionResult Result = CallSlotFunction(Port, FFolder, Call, PageTextScript);
    EXPECT_EQ(Result.Reply.Code, 200) << Result.Reply.Text;
    return Result.Text;
  }

  TTestFolder FFolder;
  TPrivateFolders FPrivateFolders{FFolder};
};

bool IsDigit(char C) { return C >= '0' && C <= '9'; }

// Every "a.b.c.d" followed by blanks and a number in Text, as "a.b.c.d:port".
std::set<std::string> AddressPortPairs(const std::string& Text) {
  std::set<std::string> Pairs;
  for (size_t Start = 0; Start < Text.size(); ++Start) {
    if (!IsDigit(Text[Start]) || (Start > 0 && (IsDigit(Text[Start - 1]) || Text[Start - 1] == '.')))
      continue;
    size_t Pos = Start;
    int Dots = 0;
    while (Pos < Text.size() && (IsDigit(Text[Pos]) || (Text[Pos] == '.' && Dots < 3 && ++Dots)))
      ++Pos;
    if (Dots != 3 || !IsDigit(Text[Pos - 1]))
      continue;
    const size_t AddressEnd = Pos;
    while (Pos < Text.size() && static_cast<unsigned char>(Text[Pos]) <= ' ')
      ++Pos;
    const size_t PortStart = Pos;
    while (Pos < Text.size() && IsDigit(Text[Pos]))
      ++Pos;
    if (PortStart > AddressEnd && Pos > PortStart)
      Pairs.insert(Text.substr(Start, AddressEnd - Start) + ":" + Text.substr(PortStart, Pos - PortStart));
  }
  return Pairs;
}

std::string Page(const std::string& Body) {
  return "<!DOCTYPE html><html><head><style>body { margin: 8px; }</style></head><body>" + Body +
         "</body></html>";
}

// A box inside a 100 x 50 clipping parent, at Left/Top, 40 x 10 pixels.
std::string Box(const char* Text, int Left, int Top) {
  return "<div style=\"position:absolute;left:" + std::to_string(Left) + "px;top:" + std::to_string(Top) +
         "px;width:40px;height:10px\">" + Text + "</div>";
}

std::string Clipping(const char* Overflow, const std::string& Content) {
  return std::string("<div style=\"position:relative;overflow:") + Overflow + ";width:100px;height:50px\">" +
         Content + "</div>";
}

TEST_F(PageTextTest, VisibilityRules) {
  REQUIRE_BROWSER();
  const struct {
    const char* Name;
    std::string Body;
    const char* Text;
  } Cases[] = {
      {"empty body", "", ""},
      {"display none two levels below the body skips its whole content",
       "<div>A<div style=\"display:none\">B<span>C</span></div>D</div>", "A D"},
      {"display none on a child of the body is not tested; its children decide",
       "<div style=\"display:none\">A<span>B</span><span style=\"visibility:hidden\">C</span></div>", "A B"},
      {"visibility hidden and opacity 0 below the body",
       "<div>A<span style=\"visibility:hidden\">B</span><span style=\"opacity:0\">C</span>D</div>", "A D"},
      {"a child of the body is visible whatever its style", "<p style=\"visibility:hidden\">A</p>", "A"},
      // Each box reaches into the parent's area by exactly 2 pixels (kept) or
      // by 1 pixel (skipped), on the right, left, bottom and top.
      {"overflow hidden clips with 2 pixels of padding",
       Clipping("hidden", Box("R2", 98, 0) + Box("R1", 99, 0) + Box("L2", -38, 10) + Box("L1", -39, 10) +
                              Box("B2", 0, 48) + Box("B1", 0, 49) + Box("T2", 0, -8) + Box("T1", 0, -9)),
       "R2 L2 B2 T2"},
      {"overflow scroll clips too", Clipping("scroll", Box("R2", 98, 0) + Box("R1", 99, 0)), "R2"},
      {"overflow visible clips nothing", Clipping("visible", Box("R1", 99, 0) + Box("Far", 500, 0)),
       "R1 Far"},
      // The inner span lies outside the clipping grandparent although its
      // own parent reaches in: its box is carried upwards.
      {"a box is tested against every clipping ancestor",
       Clipping("hidden",
                "<div style=\"position:absolute;left:0;top:0;width:300px;height:20px\">In"
                "<span style=\"position:absolute;left:200px;top:0\">Out</span></div>"),
       "In"},
      {"whitespace text nodes are kept, nothing is trimmed", "<div>A</div>\n<div> B </div>", "A \n  B "},
      {"script elements are skipped below the body only",
       "<script>var y = 2;</script><div>A<script>var x = 1;</script></div>", "var y = 2; A"},
      {"neighbouring table cells are joined by a space",
       "<table><tr><td>127.0.0.1</td><td>8080</td></tr><tr><td>127.0.0.2</td><td>3128</td></tr></table>",
       "127.0.0.1 8080 127.0.0.2 3128"},
      {"UTF-8 text", "<p>\u041f\u0440\u043e\u043a\u0441\u0438: 127.0.0.2</p>",
       "\u041f\u0440\u043e\u043a\u0441\u0438: 127.0.0.2"},
  };
  TLoopbackPageServer::TPages Pages;
  for (size_t I = 0; I < std::size(Cases); ++I)
    Pages["/" + std::to_string(I)] = {Page(Cases[I].Body)};
  TLoopbackPageServer Server(Pages);
  TSlotProcess Slot;
  const TSlotEndpoint Port = Slot.Endpoint();
  for (size_t I = 0; I < std::size(Cases); ++I)
    EXPECT_EQ(TextOf(Port, Server.Url("/" + std::to_string(I))), Cases[I].Text) << "case: " << Cases[I].Name;

  // With a node given, only that node is read.
  TLoopbackPageServer Named(
      TLoopbackPageServer::TPages{{"/named", {Page("<div>A</div><div id=\"x\">B<i>C</i></div>")}}});
  EXPECT_EQ(TextOf(Port, Named.Url("/named"), "getText(document.getElementById('x'))"), "B C");
}

TEST_F(PageTextTest, TableWrittenByThePageScriptGivesItsPairs) {
  REQUIRE_BROWSER();
  // The raw page holds no address: the script assembles them.
  const std::string Body =
      "<table id=\"list\"></table><script>\n"
      "var table = document.getElementById('list');\n"
      "for (var i = 1; i <= 5; i++) {\n"
      "  var row = table.insertRow();\n"
      "  row.insertCell().textContent = [127, 0, i, i * 2].join('.');\n"
      "  row.insertCell().textContent = String(8000 + i);\n"
      "}\n"
      "</script>";
  EXPECT_EQ(AddressPortPairs(Page(Body)), std::set<std::string>());

  TLoopbackPageServer Server(TLoopbackPageServer::TPages{{"/list.html", {Page(Body)}}});
  TSlotProcess Slot;
  const std::string Text = TextOf(Slot.Endpoint(), Server.Url("/list.html"));
  EXPECT_EQ(AddressPortPairs(Text),
            (std::set<std::string>{"127.0.1.2:8001", "127.0.2.4:8002", "127.0.3.6:8003", "127.0.4.8:8004",
                                   "127.0.5.10:8005"}))
      << Text;
}

}  // namespace
