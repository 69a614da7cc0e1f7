#include "uSysUtils.h"

#include <gtest/gtest.h>

#include <vector>

class TClassNameSample : public TObject {};

namespace {

struct TListener {
  int Calls = 0;
  int Last = 0;
  void Handle(int Value) { ++Calls, Last = Value; }
  void Other(int) {}
};

TEST(TMethod, CallsTheBoundMethodAndComparesByObjectAndMethod) {
  TListener A, B;
  using TIntMethod = TMethod<void(int)>;
  const TIntMethod Handle = TIntMethod::Bind<&TListener::Handle>(&A);
  Handle(7);
  EXPECT_EQ(A.Calls, 1);
  EXPECT_EQ(A.Last, 7);

  EXPECT_EQ(Handle, TIntMethod::Bind<&TListener::Handle>(&A));
  EXPECT_NE(Handle, TIntMethod::Bind<&TListener::Handle>(&B));
  EXPECT_NE(Handle, TIntMethod::Bind<&TListener::Other>(&A));
  EXPECT_FALSE(TIntMethod().Assigned());
  EXPECT_TRUE(Handle.Assigned());
}

TEST(Assert, RaisesWithSourceAndLine) {
  EXPECT_NO_THROW(Assert(true, "Sources/uProxyChecker", 115));
  try {
    Assert(false, "Sources/uProxyChecker", 115);
    FAIL() << "no exception";
  } catch (const EAssertionFailed& E) {
    EXPECT_EQ(E.Message(), "Assertion failure (Sources/uProxyChecker, line 115)");
  }
  // Without a line, the caller's own line is reported.
  const int Line = __LINE__ + 2;
  try {
    Assert(false, "Sources/uWorkThread");
  } catch (const EAssertionFailed& E) {
    EXPECT_EQ(E.Message(), Format("Assertion failure (Sources/uWorkThread, line %d)", Line));
  }
}

TEST(Trim, RemovesControlCharactersAndSpacesAtBothEnds) {
  EXPECT_EQ(Trim(" \t\r\n a b \x01\x1f "), "a b");
  EXPECT_EQ(Trim("   "), "");
  EXPECT_EQ(Trim(""), "");
  // 0xA0 and other bytes above 32 stay.
  EXPECT_EQ(Trim("\xA0x\xA0"), "\xA0x\xA0");
}

TEST(StrToInt, AcceptsDecimalAndRejectsTheRest) {
  EXPECT_EQ(StrToInt("500"), 500);
  EXPECT_EQ(StrToInt("-12"), -12);
  EXPECT_EQ(StrToInt("+7"), 7);
  for (const char* Bad : {"", "abc", "12a", "+-1", "99999999999", " "}) {
    try {
      StrToInt(Bad);
      ADD_FAILURE() << "accepted: '" << Bad << "'";
    } catch (const EConvertError& E) {
      EXPECT_EQ(E.Message(), Format("'%s' is not a valid integer value", Bad));
    }
  }
}

TEST(SameText, IgnoresTheCaseOfASCIILettersOnly) {
  const struct {
    const char* A;
    const char* B;
    bool Same;
    bool Starts;  // StartsText(A, B)
  } Cases[] = {
      {"Content-Length", "content-LENGTH", true, true},
      {"http", "HTTP://host", false, true},
      {"https://", "http://x", false, false},
      {"", "", true, true},
      {"", "x", false, true},
      {"\xC0", "\xE0", false, false},  // not ASCII: bytes compare exactly
      {"[", "{", false, false},        // 0x5B and 0x7B differ by the case bit only
  };
  for (const auto& Case : Cases) {
    EXPECT_EQ(SameText(Case.A, Case.B), Case.Same) << Case.A << " / " << Case.B;
    EXPECT_EQ(SameText(Case.B, Case.A), Case.Same) << Case.B << " / " << Case.A;
    EXPECT_EQ(StartsText(Case.A, Case.B), Case.Starts) << Case.A << " / " << Case.B;
  }
}

TEST(ForEachUTF8Code, HandsOnEachCharacterAndEachBadByteAlone) {
  std::vector<uint32_t> Codes;
  ForEachUTF8Code("a\xC3\xA9\xFF\xE2\x82\xAC\xF0\x9F\x98\x80\xE2\x82",
                  [&Codes](uint32_t Code) { Codes.push_back(Code); });
  EXPECT_EQ(Codes, (std::vector<uint32_t>{'a', 0xE9, NotUTF8, 0x20AC, 0x1F600, NotUTF8, NotUTF8}));
}

TEST(PrintableText, ReplacesWhatATerminalWouldObey) {
  const struct {
    std::string Text, OneLine, Lines;
  } Cases[] = {
      {"HTTP/1.1 403 Forbidden", "HTTP/1.1 403 Forbidden", "HTTP/1.1 403 Forbidden"},
      // Title change, bell, screen cleared.
      {"\x1b]0;owned\x07 \x1b[2J", "?]0;owned? ?[2J", "?]0;owned? ?[2J"},
      {"a\tb\r\nc\x7f", "a?b??c?", "a\tb\r\nc?"},
      {"\xc2\x9b" "31m", "?31m", "?31m"},   // CSI as a C1 character
      {"\x9b" "31m", "?31m", "?31m"},        // ... and as a lone byte
      {"\xed\xa0\x80", "?", "?"},          // a surrogate half
      {"Прокси \xe2\x80\x94 ok", "Прокси \xe2\x80\x94 ok", "Прокси \xe2\x80\x94 ok"},
      {std::string("nul\0", 4), "nul?", "nul?"},
  };
  for (const auto& Case : Cases) {
    EXPECT_EQ(PrintableText(Case.Text), Case.OneLine) << Case.Text;
    EXPECT_EQ(PrintableLines(Case.Text), Case.Lines) << Case.Text;
  }
}

TEST(MaskURLPasswords, HidesEveryPasswordAndNothingElse) {
  const struct {
    const char* Text;
    const char* Masked;
  } Cases[] = {
      {"http://alice:secret@127.0.0.1:8080/list", "http://alice:***@127.0.0.1:8080/list"},
      {"Page https://a:b@x/ and ftp://c:d:e@y could not be read", "Page https://a:***@x/ and ftp://c:***@y could not be read"},
      {"https://p@ss:w@rd@host/", "https://p@ss:***@host/"},
      {"http://alice@host/", "http://alice@host/"},
      {"http://host/a:b@c", "http://host/a:b@c"},
      {"http://host:8080/", "http://host:8080/"},
      {"no address at all: a:b@c", "no address at all: a:b@c"},
      {"http://", "http://"},
  };
  for (const auto& Case : Cases)
    EXPECT_EQ(MaskURLPasswords(Case.Text), Case.Masked) << Case.Text;
}

TEST(TObject, ClassNameIsTheDeclaredName) {
  const TClassNameSample Sample;
  const TObject& Base = Sample;
  EXPECT_EQ(Base.ClassName(), "TClassNameSample");
}

TEST(Format, GrowsBeyondAnyFixedBuffer) {
  const std::string Long(5000, 'x');
  EXPECT_EQ(Format("[%s]", Long.c_str()), "[" + Long + "]");
  EXPECT_EQ(Format("%.7d", 42), "0000042");
}

}  // namespace
