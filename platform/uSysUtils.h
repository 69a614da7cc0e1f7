#pragma once

// The runtime every unit stands on: the base object, the exception classes,
// assertions and a few text helpers.

#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <string>
#include <string_view>
#include <vector>

#include "uMethod.h"

// Common base of the program's objects: gives events a sender type and error
// messages a class name.
class TObject {
public:
  virtual ~TObject() = default;
  // The class name as declared ("TProxyListProvider").
  std::string ClassName() const;
};

using TNotifyEvent = TMethod<void(TObject* Sender)>;
// Receives one line of text for a log.
using TLogEvent = TMethod<void(const std::string& Text)>;

// The general exception class: carries a message text. Own exception classes
// derive from it and add only their type.
class Exception : public std::exception {
public:
  explicit Exception(std::string Message) : FMessage(std::move(Message)) {}
  const std::string& Message() const { return FMessage; }
  const char* what() const noexcept override { return FMessage.c_str(); }

private:
  std::string FMessage;
};

// A failed assertion: a programming error, never a user error.
class EAssertionFailed : public Exception {
  using Exception::Exception;
};

// An index outside a list's bounds.
class EListError : public Exception {
  using Exception::Exception;
};

// A file could not be opened, read or written.
class EInOutError : public Exception {
  using Exception::Exception;
};

// An object is not of the class its user expects.
class EInvalidCast : public Exception {
  using Exception::Exception;
};

// A text is not a valid number.
class EConvertError : public Exception {
  using Exception::Exception;
};

// Raises EAssertionFailed with "Assertion failure (Source, line Line)" unless
// Condition holds. Source is the unit's path as the program names it
// ("Sources/uWorkThread"); Line defaults to the caller's line.
void Assert(bool Condition, const char* Source, int Line = __builtin_LINE());

// printf-style formatting into a std::string.
std::string Format(const char* Pattern, ...) __attribute__((format(printf, 1, 2)));
std::string FormatV(const char* Pattern, va_list Args);

// Removes leading and trailing characters whose code is 32 or less.
std::string Trim(std::string_view Text);

// Equal texts with ASCII letters compared without regard to case; other bytes
// must match exactly.
bool SameText(std::string_view A, std::string_view B);
// True when Text begins with Prefix, compared as SameText compares.
bool StartsText(std::string_view Prefix, std::string_view Text);

// True for a non-empty text of the digits 0 to 9 only.
bool IsDigits(std::string_view Text);

// The fields between the separators: one more than there are separators, so
// "" gives one empty field and "a:" gives "a" and "". The views point into Text.
std::vector<std::string_view> SplitFields(std::string_view Text, char Separator);

// Decodes the UTF-8 sequence that starts at Text[At]: its length in bytes and
// its code point, or 0 when no well-formed sequence of at most 4 bytes starts
// there (overlong forms and codes above U+10FFFF included). Encoded surrogate
// halves (ED A0 80 to ED BF BF) are decoded like any other code point.
size_t DecodeUTF8(std::string_view Text, size_t At, uint32_t& Code);

// What ForEachUTF8Code hands on for a byte that starts no well-formed
// sequence: above every code point.
inline constexpr uint32_t NotUTF8 = 0xFFFFFFFF;

// Calls Visit(Code) for each character of Text in order, as DecodeUTF8 reads
// them; a byte that starts no well-formed sequence is handed on as NotUTF8,
// and the walk goes on at the next byte.
template <typename TVisit>
void ForEachUTF8Code(std::string_view Text, TVisit&& Visit) {
  for (size_t At = 0; At < Text.size();) {
    uint32_t Code = 0;
    const size_t Length = DecodeUTF8(Text, At, Code);
    Visit(Length == 0 ? NotUTF8 : Code);
    At += Length == 0 ? 1 : Length;
  }
}

// Text from outside (a peer's reply, a page, a list) made safe to show on a
// terminal, in a log, a table or a file: every control character (C0, DEL
// and C1), every encoded surrogate half and every byte that starts no
// well-formed UTF-8 sequence becomes '?'. PrintableLines keeps TAB, CR and
// LF, for texts that are shown as lines.
std::string PrintableText(std::string_view Text);
std::string PrintableLines(std::string_view Text);

// Text with the password of every URL in it ("scheme://user:password@host")
// replaced by "***"; the user name stays, so the URL can still be told apart.
std::string MaskURLPasswords(std::string_view Text);

// The value of one hexadecimal digit (0-9, a-f, A-F); -1 for any other character.
int HexDigitValue(char C);

// Decimal text to a 32-bit integer; raises EConvertError with
// "'%s' is not a valid integer value" when the text is not one.
int StrToInt(std::string_view Text);
