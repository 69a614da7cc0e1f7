/*
 * Tests a name/value property suite and two pairs of text conversions. Lookups ignore letter case
 * only for A to Z and return the first item with a matching name. The typed readers parse the
 * stored text and return the caller's default when the name is absent or, for booleans and
 * integers, when the text does not parse. The writers store only values that differ from their
 * default. UTF8Encode and UTF8Decode handle each UTF-16 unit on its own and reject a whole value
 * on any fault, while WideToText and TextToWide convert losslessly and put a replacement character
 * for each bad byte.
 */
#include "uPropertySuite.h"

#include <gtest/gtest.h>

#include "uStorage.h"

namespace {

// Three things are checked here. "ENABLED" matches the first of the two names that differ only in
// case, so the result is the earlier "first". Folding stops at Z. A prefix such as "enable"
// matches nothing, so whole names are compared.
TEST(TPropertySuite, FindIgnoresTheCaseOfAToZAndTakesTheFirst) {
  TPropertySuite Suite;
  Suite.Add("enabled", "first");
  Suite.Add("Enabled", "second");
  Suite.Add("\xC4", "upper A-umlaut");  // bytes above Z are compared exactly
  ASSERT_NE(Suite.Find("ENABLED"), nullptr);
  EXPECT_EQ(Suite.Find("ENABLED")->Value(), "first");
  // The byte 0xE4 is 0x20 above the stored 0xC4, the same gap as between 'A' and 'a', yet the
  // lookup finds nothing, because only A to Z are folded.
  EXPECT_EQ(Suite.Find("\xE4"), nullptr);
  EXPECT_EQ(Suite.Find("enable"), nullptr);
  EXPECT_TRUE(Suite.Exists("eNaBlEd"));
}

// An empty stored value still counts as present, so the default comes back only for a name that
// was never added.
TEST(TPropertySuite, ReadStringTellsAnEmptyValueFromAMissingOne) {
  TPropertySuite Suite;
  Suite.Add("empty", "");
  EXPECT_EQ(Suite.ReadString("empty", "default"), "");
  EXPECT_EQ(Suite.ReadString("missing", "default"), "default");
}

// "true" and "false" are read in any case. Any other text is read as a number: nonzero is true
// (for example "-1", ".5" or "1e3") and zero is false ("0.0", "0e5"), with spaces around the
// number allowed. "yes" shows the default coming back under both defaults. The rows "", "1x", "
// true" and "e5" expect their default too.
TEST(TPropertySuite, ReadBool) {
  const struct {
    const char* Text;  // nullptr: no property
    bool Default;
    bool Expected;
  } Cases[] = {
      {"true", false, true},   {"TRUE", false, true}, {"False", true, false}, {"FALSE", true, false},
      {"0", true, false},      {"2", false, true},    {"-1", false, true},    {"0.0", true, false},
      {" 1.5 ", false, true},  {"1e3", false, true},  {"0e5", true, false},   {".5", false, true},
      {"yes", true, true},     {"yes", false, false}, {"", true, true},       {"1x", false, false},
      {" true", false, false}, {"e5", false, false},  {nullptr, true, true},  {nullptr, false, false},
  };
  for (const auto& Case : Cases) {
    // A fresh suite for each row, so the rows with a null text really have no property.
    TPropertySuite Suite;
    if (Case.Text)
      Suite.Add("flag", Case.Text);
    EXPECT_EQ(Suite.ReadBool("flag", Case.Default), Case.Expected)
        << "text: " << (Case.Text ? Case.Text : "(missing)") << ", default " << Case.Default;
  }
}

// Decimal text may carry a sign and leading spaces. The prefixes "$", "x", "0x" and "0X" mark hex,
// and a sign may come before "$" ("-$10" gives -16). Hex "$1F" gives 1*16+15 = 31. Hex wraps
// within 32 bits, so "$FFFFFFFF" gives -1. Decimal text outside the int32 range gives the default
// of 99, as do trailing spaces, a leading tab, fractions, and a lone sign or prefix.
TEST(TPropertySuite, ReadInt) {
  const struct {
    const char* Text;
    int32_t Expected;  // the default is 99
  } Cases[] = {
      {"42", 42},
      {"-7", -7},
      {"+7", 7},
      {"  12", 12},
      {"$1F", 31},
      {"x1f", 31},
      {"0x1F", 31},
      {"0X10", 16},
      {"-$10", -16},
      {"$FFFFFFFF", -1},
      {"2147483647", 2147483647},
      {"-2147483648", INT32_MIN},
      {"2147483648", 99},
      {"$100000000", 99},
      {"12abc", 99},
      {"12 ", 99},
      {"", 99},
      {"$", 99},
      {"-", 99},
      {"1.0", 99},
      {"\t12", 99},
      {"256", 256},
  };
  for (const auto& Case : Cases) {
    TPropertySuite Suite;
    Suite.Add("n", Case.Text);
    EXPECT_EQ(Suite.ReadInt("n", 99), Case.Expected) << "text: '" << Case.Text << "'";
  }
  // An empty suite returns the default for any name.
  EXPECT_EQ(TPropertySuite().ReadInt("n", 99), 99);
}

// AddIfNotDefault compares exactly, so "same" against "Same" is stored while the equal pairs are
// skipped. AddBoolIfNotDefault stores false against a default of true as "false". AddBool and
// AddInt store in every case. The four survivors keep the order in which they were added.
TEST(TPropertySuite, WritesSkipDefaults) {
  TPropertySuite Suite;
  Suite.AddIfNotDefault("caption", "", "");
  Suite.AddIfNotDefault("caption", "Same", "Same");
  Suite.AddIfNotDefault("caption", "same", "Same");
  Suite.AddBoolIfNotDefault("enabled", true, true);
  Suite.AddBoolIfNotDefault("enabled", false, true);
  Suite.AddBool("on", true);
  Suite.AddInt("n", -15);
  ASSERT_EQ(Suite.Count(), 4);
  const std::pair<const char*, const char*> Expected[] = {
      {"caption", "same"}, {"enabled", "false"}, {"on", "true"}, {"n", "-15"}};
  for (int I = 0; I < 4; ++I) {
    EXPECT_EQ(Suite.Items(I).Name(), Expected[I].first);
    EXPECT_EQ(Suite.Items(I).Value(), Expected[I].second);
  }
}

// Assign replaces the target's items: "old" is gone. Duplicate names are copied in their order, so
// the second "a" still holds "2".
TEST(TPropertySuite, AssignCopiesInOrderAndRefusesOtherClasses) {
  TPropertySuite Source, Target;
  Source.Add("a", "1");
  Source.Add("a", "2");
  Target.Add("old", "x");
  Target.Assign(&Source);
  ASSERT_EQ(Target.Count(), 2);
  EXPECT_EQ(Target.Items(1).Value(), "2");

  // Assigning the suite to itself keeps both items rather than emptying it.
  Target.Assign(&Target);
  EXPECT_EQ(Target.Count(), 2);

  TStorageItem Item("node");
  // ADD_FAILURE is reached only if Assign returns instead of throwing.
  try {
    Target.Assign(&Item);
    ADD_FAILURE() << "accepted a node";
  } catch (const EConvertError& E) {
    EXPECT_EQ(E.Message(), "Cannot assign a TStorageItem to a TPropertySuite");
  }
}

// The stored form of user texts: UTF-16 code units encoded one by one.
TEST(UTF8, EncodesEachCodeUnitOnItsOwnAndDecodesBack) {
  // Each UTF-16 unit becomes one, two or three bytes by its own value. 0x07FF and 0x0800 sit on
  // the two sides of the two-to-three-byte boundary. A surrogate pair becomes two separate
  // three-byte sequences, and the zero unit becomes a single zero byte.
  const struct {
    std::u16string Wide;
    std::string Bytes;
  } Cases[] = {
      {u"", ""},
      {u"My list", "My list"},
      {u"\u041F\u0440\u043E\u043A\u0441\u0438", "\xD0\x9F\xD1\x80\xD0\xBE\xD0\xBA\xD1\x81\xD0\xB8"},
      {u"\u20AC", "\xE2\x82\xAC"},
      {u"\u07FF\u0800", "\xDF\xBF\xE0\xA0\x80"},
      // U+1F600 as a surrogate pair: two three-byte sequences.
      {u"\U0001F600", "\xED\xA0\xBD\xED\xB8\x80"},
      {std::u16string(1, u'\0'), std::string(1, '\0')},
  };
  for (const auto& Case : Cases) {
    // The bytes are printed escaped so that a failing row can be read.
    EXPECT_EQ(UTF8Encode(Case.Wide), Case.Bytes) << "bytes: " << testing::PrintToString(Case.Bytes);
    EXPECT_TRUE(UTF8Decode(Case.Bytes) == Case.Wide) << "bytes: " << testing::PrintToString(Case.Bytes);
  }
}

// The lead byte alone chooses the length, even when it falls in the continuation range. 0x9F has
// bit 0x20 clear, so it takes one more byte: its low five bits 0x1F shifted left by six, plus 0x3F
// from 0xBF, give 0x7FF. Any fault, such as running out of bytes or a further byte without the 10
// top bits, empties the whole result, including the "ab" decoded before the fault.
TEST(UTF8, DecodingFollowsTheLeadByteAndRejectsTheWholeValueOnAFault) {
  const struct {
    std::string Bytes;
    std::u16string Expected;
  } Cases[] = {
      {"ab\xD0", u""},              // cut short by the end
      {"\xE2\x82", u""},            // cut short by the end
      {"\xD0\x41", u""},            // further byte of another form
      {"\xE2\x82\xC0", u""},        //
      {"\xBF\xBF\xBF", u"\uFFFF"},  // bit 32 set: three bytes
      {"\x9F\xBF", u"\u07FF"},      // bit 32 clear: two bytes
      {"\xF0\x9F\x98", u"\u07D8"},  // a four-byte lead counts as three bytes
      {"\xC0\x80", std::u16string(1, u'\0')},
  };
  for (const auto& Case : Cases)
    EXPECT_TRUE(UTF8Decode(Case.Bytes) == Case.Expected) << "bytes: " << testing::PrintToString(Case.Bytes);
}

// ReadWideString decodes the stored bytes. A broken value gives the empty string rather than the
// default, which is kept for a missing name.
TEST(UTF8, ReadWideStringDecodesAndFallsBackToTheDefault) {
  TPropertySuite Suite;
  Suite.Add("caption", "\xD0\x9F");
  Suite.Add("broken", "\xD0");
  EXPECT_TRUE(Suite.ReadWideString("caption", u"x") == u"\u041F");
  EXPECT_TRUE(Suite.ReadWideString("broken", u"x") == u"");
  EXPECT_TRUE(Suite.ReadWideString("missing", u"\u0416") == u"\u0416");
}

// Texts in memory are UTF-8; the conversion to and from UTF-16 loses nothing.
TEST(TextToWide, RoundTripsEveryUTF16StringThroughMemory) {
  // Unpaired high and low surrogates, and a lone surrogate followed by U+FFFF, must survive the
  // round trip unchanged.
  const std::u16string Cases[] = {
      u"plain",
      u"\u041A\u0438\u0440\u0438\u043B\u043B\u0438\u0446\u0430",
      u"\U0001F600 smile",
      std::u16string{u'a', static_cast<char16_t>(0xD800), u'b'},  // unpaired high surrogate
      std::u16string{static_cast<char16_t>(0xDC00)},              // unpaired low surrogate
      std::u16string{static_cast<char16_t>(0xDBFF)} + u"\uFFFF",
  };
  for (const std::u16string& Wide : Cases)
    EXPECT_TRUE(TextToWide(WideToText(Wide)) == Wide) << "units: " << Wide.size();
  // Here a surrogate pair becomes one four-byte sequence, unlike UTF8Encode's two three-byte ones.
  EXPECT_EQ(WideToText(u"\U0001F600"), "\xF0\x9F\x98\x80");
  EXPECT_EQ(WideToText(u"\u041F"), "\xD0\x9F");
}

TEST(TextToWide, BytesThatAreNoUTF8BecomeReplacementCharacters) {
  // The literal is split because a following 'b' would otherwise be read as another hex digit of
  // the escape.
  EXPECT_TRUE(TextToWide("a\xFF"
                         "b") ==
              u"a\uFFFD"
              "b");
  // Each byte of an invalid sequence becomes its own U+FFFD, so four bad bytes give four
  // replacement characters.
  EXPECT_TRUE(TextToWide("\xC0\x80") == u"\uFFFD\uFFFD");                      // overlong
  EXPECT_TRUE(TextToWide("\xE2\x82") == u"\uFFFD\uFFFD");                      // cut short
  EXPECT_TRUE(TextToWide("\xF4\x90\x80\x80") == u"\uFFFD\uFFFD\uFFFD\uFFFD");  // above U+10FFFF
}

}  // namespace
