#include "uSysUtils.h"

#include <cxxabi.h>

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <typeinfo>
#include <vector>

std::string TObject::ClassName() const {
  const char* Mangled = typeid(*this).name();
  int Status = 0;
  std::unique_ptr<char, void (*)(void*)> Demangled(
      abi::__cxa_demangle(Mangled, nullptr, nullptr, &Status), std::free);
  return Status == 0 && Demangled ? std::string(Demangled.get()) : std::string(Mangled);
}

void Assert(bool Condition, const char* Source, int Line) {
  if (!Condition)
    throw EAssertionFailed(Format("%s (%s, line %d)", "Assertion failure", Source, Line));
}

std::string FormatV(const char* Pattern, va_list Args) {
  va_list Copy;
  va_copy(Copy, Args);
  const int Length = std::vsnprintf(nullptr, 0, Pattern, Copy);
  va_end(Copy);
  if (Length <= 0)
    return {};
  std::string Result(static_cast<size_t>(Length), '\0');
  std::vsnprintf(Result.data(), Result.size() + 1, Pattern, Args);
  return Result;
}

std::string Format(const char* Pattern, ...) {
  va_list Args;
  va_start(Args, Pattern);
  std::string Result = FormatV(Pattern, Args);
  va_end(Args);
  return Result;
}

std::string Trim(std::string_view Text) {
  auto IsBlank = [](char C) { return static_cast<unsigned char>(C) <= 32; };
  size_t First = 0;
  size_t Last = Text.size();
  while (First < Last && IsBlank(Text[First]))
    ++First;
  while (Last > First && IsBlank(Text[Last - 1]))
    --Last;
  return std::string(Text.substr(First, Last - First));
}

namespace {

char LowerASCII(char C) { return C >= 'A' && C <= 'Z' ? static_cast<char>(C - 'A' + 'a') : C; }

}  // namespace

bool SameText(std::string_view A, std::string_view B) {
  return A.size() == B.size() && std::equal(A.begin(), A.end(), B.begin(),
                                            [](char X, char Y) { return LowerASCII(X) == LowerASCII(Y); });
}

bool StartsText(std::string_view Prefix, std::string_view Text) {
  return Text.size() >= Prefix.size() && SameText(Text.substr(0, Prefix.size()), Prefix);
}

bool IsDigits(std::string_view Text) {
  return !Text.empty() && std::all_of(Text.begin(), Text.end(), [](char C) { return C >= '0' && C <= '9'; });
}

std::vector<std::string_view> SplitFields(std::string_view Text, char Separator) {
  std::vector<std::string_view> Fields;
  for (;;) {
    const size_t At = Text.find(Separator);
    Fields.push_back(Text.substr(0, At));
    if (At == std::string_view::npos)
      return Fields;
    Text.remove_prefix(At + 1);
  }
}

int StrToInt(std::string_view Text) {
  std::string_view Digits = Text;
  if (Digits.size() > 1 && Digits.front() == '+' && Digits[1] != '-')
    Digits.remove_prefix(1);
  int Value = 0;
  const auto [End, Error] = std::from_chars(Digits.data(), Digits.data() + Digits.size(), Value);
  if (Digits.empty() || Error != std::errc() || End != Digits.data() + Digits.size())
    throw EConvertError(Format("'%.*s' is not a valid integer value", static_cast<int>(Text.size()), Text.data()));
  return Value;
}

size_t DecodeUTF8(std::string_view Text, size_t At, uint32_t& Code) {
  const auto Byte = [&](size_t I) { return static_cast<unsigned char>(Text[I]); };
  const unsigned char Lead = Byte(At);
  size_t Length = 0;
  uint32_t Minimum = 0;
  if (Lead < 0x80)
    Length = 1, Code = Lead;
  else if (Lead >= 0xC2 && Lead <= 0xDF)
    Length = 2, Code = Lead & 0x1F, Minimum = 0x80;
  else if (Lead >= 0xE0 && Lead <= 0xEF)
    Length = 3, Code = Lead & 0x0F, Minimum = 0x800;
  else if (Lead >= 0xF0 && Lead <= 0xF4)
    Length = 4, Code = Lead & 0x07, Minimum = 0x10000;
  if (Length == 0 || Text.size() - At < Length)
    return 0;
  for (size_t K = 1; K < Length; ++K) {
    if ((Byte(At + K) & 0xC0) != 0x80)
      return 0;
    Code = (Code << 6) | (Byte(At + K) & 0x3F);
  }
  return Code < Minimum || Code > 0x10FFFF ? 0 : Length;
}

namespace {

std::string ReplaceUnprintable(std::string_view Text, bool KeepLayout) {
  std::string Result;
  Result.reserve(Text.size());
  for (size_t At = 0; At < Text.size();) {
    uint32_t Code = 0;
    const size_t Length = DecodeUTF8(Text, At, Code);
    const bool Layout = Code == '\t' || Code == '\r' || Code == '\n';
    const bool Control = Code < 0x20 || (Code >= 0x7F && Code < 0xA0);
    const bool Surrogate = Code >= 0xD800 && Code <= 0xDFFF;
    if (Length == 0 || Surrogate || (Control && !(KeepLayout && Layout)))
      Result += '?';
    else
      Result.append(Text.substr(At, Length));
    At += Length == 0 ? 1 : Length;
  }
  return Result;
}

}  // namespace

std::string PrintableText(std::string_view Text) { return ReplaceUnprintable(Text, false); }

std::string PrintableLines(std::string_view Text) { return ReplaceUnprintable(Text, true); }

std::string MaskURLPasswords(std::string_view Text) {
  std::string Result;
  size_t Done = 0;
  for (size_t Scheme = Text.find("://"); Scheme != std::string_view::npos; Scheme = Text.find("://", Scheme + 3)) {
    // The authority ends where the path, query or fragment begins, or where
    // the text around the URL goes on.
    const size_t Start = Scheme + 3;
    const size_t End = std::min(Text.find_first_of("/?#", Start), Text.find_first_of(" \t\r\n\"'<>", Start));
    const std::string_view Authority = Text.substr(Start, End - Start);
    const size_t At = Authority.rfind('@');
    const size_t Colon = Authority.substr(0, At == std::string_view::npos ? 0 : At).find(':');
    if (At == std::string_view::npos || Colon == std::string_view::npos)
      continue;
    Result.append(Text.substr(Done, Start + Colon + 1 - Done));
    Result += "***";
    Done = Start + At;
  }
  Result.append(Text.substr(Done));
  return Result;
}

int HexDigitValue(char C) {
  if (C >= '0' && C <= '9')
    return C - '0';
  if (C >= 'a' && C <= 'f')
    return C - 'a' + 10;
  if (C >= 'A' && C <= 'F')
    return C - 'A' + 10;
  return -1;
}
