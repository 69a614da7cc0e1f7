/*
 * Holds an ordered list of name-value text properties and reads them back as strings, booleans,
 * integers and UTF-16 text. Names compare without case, for ASCII letters only. Values are kept as
 * written; each Read method parses at read time and falls back to its default when the name is
 * missing or the text does not parse. UTF8Encode and UTF8Decode treat each UTF-16 unit on its own,
 * while TextToWide and WideToText pair surrogates and so carry characters above U+FFFF.
 */
#include "uPropertySuite.h"

namespace {

// Upper-cases ASCII only, whatever the locale; other bytes pass through, so non-ASCII letters must
// match exactly.
char UpperAZ(char C) { return C >= 'a' && C <= 'z' ? static_cast<char>(C - 'a' + 'A') : C; }

bool IsDigit(char C) { return C >= '0' && C <= '9'; }


// A number in the floating-point text form: optional spaces, an optional
// sign, digits with an optional decimal point (at least one digit), an
// optional exponent, optional trailing spaces. IsZero tells whether every
// digit before the exponent is 0.
bool IsFloatText(std::string_view T, bool& IsZero) {
  size_t I = 0;
  while (I < T.size() && T[I] == ' ')
    ++I;
  if (I < T.size() && (T[I] == '+' || T[I] == '-'))
    ++I;
  IsZero = true;
  bool AnyDigit = false;
  // Digits on either side of the point count: "5." and ".5" pass, while "." alone fails the
  // AnyDigit test.
  for (; I < T.size() && IsDigit(T[I]); ++I)
    AnyDigit = true, IsZero = IsZero && T[I] == '0';
  if (I < T.size() && T[I] == '.')
    for (++I; I < T.size() && IsDigit(T[I]); ++I)
      AnyDigit = true, IsZero = IsZero && T[I] == '0';
  if (!AnyDigit)
    return false;
  // The exponent does not take part in IsZero: "0e9" is zero, "1e-99" is not.
  if (I < T.size() && (T[I] == 'e' || T[I] == 'E')) {
    ++I;
    if (I < T.size() && (T[I] == '+' || T[I] == '-'))
      ++I;
    if (I >= T.size() || !IsDigit(T[I]))
      return false;
    while (I < T.size() && IsDigit(T[I]))
      ++I;
  }
  while (I < T.size() && T[I] == ' ')
    ++I;
  return I == T.size();
}

bool TryReadInt(std::string_view T, int32_t& Result) {
  size_t I = 0;
  while (I < T.size() && T[I] == ' ')
    ++I;
  bool Negative = false;
  if (I < T.size() && (T[I] == '+' || T[I] == '-'))
    Negative = T[I++] == '-';
  bool Hex = false;
  // Accepts "$", a bare "x" or "X", or "0x" as the hex mark, and a sign may come before it.
  if (I < T.size() && (T[I] == '$' || T[I] == 'x' || T[I] == 'X')) {
    Hex = true;
    ++I;
  } else if (I + 1 < T.size() && T[I] == '0' && (T[I + 1] == 'x' || T[I + 1] == 'X')) {
    Hex = true;
    I += 2;
  }
  // An empty text, or a sign or mark with nothing after it, fails. Trailing spaces fail too, at
  // the digit test, unlike in IsFloatText.
  if (I == T.size())
    return false;
  uint64_t Value = 0;
  // Hexadecimal covers all 32 bits (and wraps to negative numbers), decimal
  // the range of the signed type.
  const uint64_t Limit = Hex ? 0xFFFFFFFFu : (Negative ? 0x80000000u : 0x7FFFFFFFu);
  for (; I < T.size(); ++I) {
    const int Digit = Hex ? HexDigitValue(T[I]) : (IsDigit(T[I]) ? T[I] - '0' : -1);
    if (Digit < 0)
      return false;
    Value = Value * (Hex ? 16 : 10) + static_cast<uint64_t>(Digit);
    // The check after every digit keeps Value below 2^36, so the uint64_t never overflows.
    if (Value > Limit)
      return false;
  }
  uint32_t Bits = static_cast<uint32_t>(Value);
  // Negation is done unsigned: 0x80000000 stays 0x80000000, the most negative int32_t, and "-$1"
  // gives 0xFFFFFFFF, that is -1.
  if (Negative)
    Bits = 0u - Bits;
  Result = static_cast<int32_t>(Bits);
  return true;
}

void AppendUTF8(std::string& Out, uint32_t Code) {
  // The length follows the code: one byte below 0x80, two below 0x800, three below 0x10000, else
  // four. For example 0xE9 gives C3 A9.
  if (Code < 0x80) {
    Out += static_cast<char>(Code);
  } else if (Code < 0x800) {
    Out += static_cast<char>(0xC0 | (Code >> 6));
    Out += static_cast<char>(0x80 | (Code & 0x3F));
  } else if (Code < 0x10000) {
    Out += static_cast<char>(0xE0 | (Code >> 12));
    Out += static_cast<char>(0x80 | ((Code >> 6) & 0x3F));
    Out += static_cast<char>(0x80 | (Code & 0x3F));
  } else {
    Out += static_cast<char>(0xF0 | (Code >> 18));
    Out += static_cast<char>(0x80 | ((Code >> 12) & 0x3F));
    Out += static_cast<char>(0x80 | ((Code >> 6) & 0x3F));
    Out += static_cast<char>(0x80 | (Code & 0x3F));
  }
}

// A continuation byte has the form 10xxxxxx.
bool IsTrail(unsigned char C) { return (C & 0xC0) == 0x80; }

}  // namespace

bool SameName(std::string_view A, std::string_view B) {
  // Equal names must have equal lengths and match byte for byte once a-z is upper-cased.
  if (A.size() != B.size())
    return false;
  for (size_t I = 0; I < A.size(); ++I)
    if (UpperAZ(A[I]) != UpperAZ(B[I]))
      return false;
  return true;
}

TStorageItemProperty& TPropertySuite::Add(std::string Name, std::string Value) {
  // A duplicate name is appended, not replaced. Find returns the first match, so a later one of
  // the same name is never read.
  return FItems.emplace_back(std::move(Name), std::move(Value));
}

TStorageItemProperty& TPropertySuite::AddBool(std::string Name, bool B) {
  return Add(std::move(Name), B ? "true" : "false");
}

TStorageItemProperty& TPropertySuite::AddInt(std::string Name, int32_t N) {
  return Add(std::move(Name), std::to_string(N));
}

void TPropertySuite::AddIfNotDefault(std::string Name, std::string Value, std::string_view Default) {
  // Compares exact text, so a Value that differs from Default only in case is still added.
  if (Value != Default)
    Add(std::move(Name), std::move(Value));
}

void TPropertySuite::AddBoolIfNotDefault(std::string Name, bool B, bool Default) {
  if (B != Default)
    AddBool(std::move(Name), B);
}

const TStorageItemProperty& TPropertySuite::Items(int Index) const {
  // Both overloads of Items go through this check, so both raise EListError alike.
  if (Index < 0 || Index >= Count())
    throw EListError(Format("List index out of bounds (%d)", Index));
  return FItems[static_cast<size_t>(Index)];
}

TStorageItemProperty& TPropertySuite::Items(int Index) {
  return const_cast<TStorageItemProperty&>(std::as_const(*this).Items(Index));
}

const TStorageItemProperty* TPropertySuite::Find(std::string_view Name) const {
  for (const TStorageItemProperty& Item : FItems)
    if (SameName(Item.Name(), Name))
      return &Item;
  return nullptr;
}

std::string TPropertySuite::ReadString(std::string_view Name, std::string_view Default) const {
  const TStorageItemProperty* Found = Find(Name);
  // A stored empty value is returned as found, not replaced by Default.
  return std::string(Found ? std::string_view(Found->Value()) : Default);
}

bool TPropertySuite::ReadBool(std::string_view Name, bool Default) const {
  const TStorageItemProperty* Found = Find(Name);
  if (!Found)
    return Default;
  const std::string& T = Found->Value();
  bool IsZero = false;
  // Numbers are tried first: "0" and "0.0" read false, "2" and "-1e3" true. Then comes "true" or
  // "false" in any case; any other text gives Default.
  if (IsFloatText(T, IsZero))
    return !IsZero;
  if (SameName(T, "True"))
    return true;
  if (SameName(T, "False"))
    return false;
  return Default;
}

int32_t TPropertySuite::ReadInt(std::string_view Name, int32_t Default) const {
  const TStorageItemProperty* Found = Find(Name);
  int32_t Result = 0;
  // Text that TryReadInt refuses, such as "12 " or "3.5", gives Default, as does a missing name.
  return Found && TryReadInt(Found->Value(), Result) ? Result : Default;
}

std::u16string TPropertySuite::ReadWideString(std::string_view Name, std::u16string_view Default) const {
  const TStorageItemProperty* Found = Find(Name);
  // Default goes through UTF8Encode and back, so it comes out as UTF8Decode reads it.
  return UTF8Decode(Found ? Found->Value() : UTF8Encode(Default));
}

void TPropertySuite::Assign(const TPersistent* Source) {
  // A Source that is no TPropertySuite, null included, goes to AssignError.
  const auto* Suite = dynamic_cast<const TPropertySuite*>(Source);
  if (!Suite)
    AssignError(Source);
  // Self-assignment is skipped; otherwise the whole list becomes a copy of Suite's.
  if (Suite != this)
    FItems = Suite->FItems;
}

std::string UTF8Encode(std::u16string_view Text) {
  std::string Result;
  Result.reserve(Text.size());
  for (const char16_t Unit : Text)
    AppendUTF8(Result, Unit);
  return Result;
}

std::u16string UTF8Decode(std::string_view Bytes) {
  std::u16string Result;
  Result.reserve(Bytes.size());
  for (size_t I = 0; I < Bytes.size();) {
    const auto Lead = static_cast<unsigned char>(Bytes[I++]);
    if (Lead < 0x80) {
      Result += static_cast<char16_t>(Lead);
      continue;
    }
    // Lead bit 0x20 chooses three bytes (1110xxxx) over two (110xxxxx). A truncated or malformed
    // sequence empties the whole result, not just that character.
    const size_t Trail = (Lead & 0x20) ? 2 : 1;
    if (Bytes.size() - I < Trail)
      return {};
    // For C3 A9, 0xC3 & 0x1F is 3, and (3 << 6) | 0x29 gives 0xE9.
    uint32_t Unit = Trail == 2 ? (Lead & 0x0F) : (Lead & 0x1F);
    for (size_t K = 0; K < Trail; ++K) {
      const auto C = static_cast<unsigned char>(Bytes[I++]);
      if (!IsTrail(C))
        return {};
      Unit = (Unit << 6) | (C & 0x3F);
    }
    Result += static_cast<char16_t>(Unit);
  }
  return Result;
}

std::u16string TextToWide(std::string_view Text) {
  std::u16string Result;
  Result.reserve(Text.size());
  // A character above U+FFFF becomes a surrogate pair: U+1F600 less 0x10000 is 0xF600, which gives
  // D83D DE00. Bytes reported as NotUTF8 become U+FFFD.
  ForEachUTF8Code(Text, [&Result](uint32_t Code) {
    if (Code == NotUTF8) {
      Result += u'\uFFFD';
    } else if (Code >= 0x10000) {
      Code -= 0x10000;
      Result += static_cast<char16_t>(0xD800 | (Code >> 10));
      Result += static_cast<char16_t>(0xDC00 | (Code & 0x3FF));
    } else {
      Result += static_cast<char16_t>(Code);
    }
  });
  return Result;
}

std::string WideToText(std::u16string_view Text) {
  std::string Result;
  Result.reserve(Text.size());
  for (size_t I = 0; I < Text.size(); ++I) {
    const uint32_t Unit = Text[I];
    // A high surrogate directly followed by a low one is joined: D83D DE00 gives 0x10000 + (0x3D
    // << 10) + 0x200 = 0x1F600, written as four bytes. A lone surrogate is written as its own
    // three-byte form.
    if (Unit >= 0xD800 && Unit <= 0xDBFF && I + 1 < Text.size() && Text[I + 1] >= 0xDC00 &&
        Text[I + 1] <= 0xDFFF) {
      AppendUTF8(Result, 0x10000 + ((Unit - 0xD800) << 10) + (Text[I + 1] - 0xDC00));
      ++I;
    } else {
      AppendUTF8(Result, Unit);
    }
  }
  return Result;
}
