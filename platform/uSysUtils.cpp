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

int HexDigitValue(char C) {
  if (C >= '0' && C <= '9')
    return C - '0';
  if (C >= 'a' && C <= 'f')
    return C - 'a' + 10;
  if (C >= 'A' && C <= 'F')
    return C - 'A' + 10;
  return -1;
}
