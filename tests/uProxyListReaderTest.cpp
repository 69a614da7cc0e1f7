// The command line's list reader: line breaks of every kind, also split
// between pieces, blank and over-long lines, and input that is no text.

#include "uProxyListReader.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using TLines = std::vector<std::string>;

// Reads Text in pieces of Step bytes.
TProxyListReader Read(const std::string& Text, size_t Step) {
  TProxyListReader Reader;
  for (size_t At = 0; At < Text.size(); At += Step)
    if (!Reader.Feed(std::string_view(Text).substr(At, Step)))
      break;
  Reader.Finish();
  return Reader;
}

TEST(ProxyListReader, LinesEndAtEveryKindOfBreakWhereverThePiecesEnd) {
  struct TCase {
    const char* Name;
    std::string Text;
    TLines Lines;
  };
  const TCase Cases[] = {
      {"LF", "1.1.1.1:80\n2.2.2.2:80\n", {"1.1.1.1:80", "2.2.2.2:80"}},
      {"CR LF, last line without a break", "1.1.1.1:80\r\n2.2.2.2:80", {"1.1.1.1:80", "2.2.2.2:80"}},
      {"CR alone", "1.1.1.1:80\r2.2.2.2:80\r", {"1.1.1.1:80", "2.2.2.2:80"}},
      {"blank lines, LF CR is two breaks", "\n \t\n1.1.1.1:80\n\r2.2.2.2:80", {"1.1.1.1:80", "2.2.2.2:80"}},
      {"kept as typed", " 1.1.1.1:80:u:p \n", {" 1.1.1.1:80:u:p "}},
      {"nothing", "", {}},
  };
  for (const TCase& C : Cases)
    for (const size_t Step : {size_t{1}, size_t{2}, size_t{3}, size_t{1000}}) {
      TProxyListReader Reader = Read(C.Text, Step);
      EXPECT_EQ(Reader.Lines(), C.Lines) << C.Name << ", pieces of " << Step;
      EXPECT_EQ(Reader.OverlongCount(), 0u) << C.Name;
      EXPECT_FALSE(Reader.NotText()) << C.Name;
    }
}

TEST(ProxyListReader, OverlongLinesAreCountedNotKept) {
  const std::string Long(TProxyListReader::MaxLineLength + 1, 'x');
  const std::string Longest(TProxyListReader::MaxLineLength, 'y');
  std::string Text = "1.1.1.1:80\n" + Long + "\r\n" + Longest + "\n";
  for (int I = 0; I < 12; ++I)
    Text += Long + "\n";
  Text += "2.2.2.2:80\n" + Long;  // the last one without a break
  const TProxyListReader Reader = Read(Text, 777);
  const TLines Expected{"1.1.1.1:80", Longest, "2.2.2.2:80"};
  EXPECT_EQ(Reader.Lines(), Expected);
  EXPECT_EQ(Reader.OverlongCount(), 14u);
  EXPECT_EQ(Reader.OverlongLines(), (std::vector<size_t>{2, 4, 5, 6, 7, 8, 9, 10, 11, 12}));
}

TEST(ProxyListReader, ANulByteMeansNoTextAndStopsTheReading) {
  TProxyListReader Reader;
  EXPECT_TRUE(Reader.Feed("1.1.1.1:80\n"));
  EXPECT_FALSE(Reader.Feed(std::string_view("2.2.2.2\0:80\n", 12)));
  EXPECT_FALSE(Reader.Feed("3.3.3.3:80\n"));
  Reader.Finish();
  EXPECT_TRUE(Reader.NotText());
  EXPECT_EQ(Reader.NulOffset(), 18u);
  EXPECT_EQ(Reader.Lines(), TLines{"1.1.1.1:80"});
}

}  // namespace
