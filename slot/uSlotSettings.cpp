/*
 * Parses the slot's options text into TSlotSettings. ReadSlotSettings walks the text with one
 * TScanner cursor: it skips a byte-order mark, blanks, XML declarations and comments, checks that
 * the first tag is exactly slot_options, then reads quoted name=value attributes until "/>" or
 * ">". DecodeValue turns each raw attribute value into its text, and ReadBoolean turns the
 * completely_download value into a flag. Nothing after the start tag is looked at, so neither an
 * end tag nor content is required.
 */
#include "uSlotSettings.h"

#include <algorithm>
#include <set>

namespace {

bool IsBlank(char C) { return C == ' ' || C == '\t' || C == '\r' || C == '\n'; }

// An attribute name must start with a letter, "_" or ":"; digits, "-" and "." may only follow, so
// an attribute such as 1x="a" is refused as malformed.
bool IsNameStart(char C) { return (C >= 'A' && C <= 'Z') || (C >= 'a' && C <= 'z') || C == '_' || C == ':'; }

bool IsNameChar(char C) { return IsNameStart(C) || (C >= '0' && C <= '9') || C == '-' || C == '.'; }

std::string Lower(std::string_view Text) {
  std::string Result(Text);
  for (char& C : Result)
    if (C >= 'A' && C <= 'Z')
      C = static_cast<char>(C - 'A' + 'a');
  return Result;
}

// A cursor over the options text that never reads past its end.
class TScanner {
 public:
  explicit TScanner(std::string_view Text) : FText(Text) {}

  bool AtEnd() const { return FPos >= FText.size(); }
  // Returning NUL at the end makes every comparison with "<", "=" or a quote fail, instead of
  // reading past the text.
  char Peek() const { return AtEnd() ? '\0' : FText[FPos]; }
  bool LookingAt(std::string_view Prefix) const {
    // FPos never goes past the text's size (Skip clamps it, and the other moves land at most on
    // the end), so substr(FPos) cannot throw.
    return FText.substr(FPos).substr(0, Prefix.size()) == Prefix;
  }
  void Skip(size_t Count) { FPos = std::min(FText.size(), FPos + Count); }
  void SkipBlanks() {
    while (!AtEnd() && IsBlank(FText[FPos]))
      ++FPos;
  }
  // Moves past the next occurrence of Terminator; false when there is none.
  bool SkipPast(std::string_view Terminator) {
    const size_t Found = FText.find(Terminator, FPos);
    if (Found == std::string_view::npos)
      return false;
    FPos = Found + Terminator.size();
    return true;
  }
  std::string_view TakeWhile(bool (*Accept)(char)) {
    const size_t Start = FPos;
    while (!AtEnd() && Accept(FText[FPos]))
      ++FPos;
    return FText.substr(Start, FPos - Start);
  }
  // The text up to the next Quote, which is consumed; false when unclosed.
  bool TakeQuoted(char Quote, std::string_view& Value) {
    // There is no escape inside a value: it ends at the first matching quote, and the other kind
    // of quote may stand in it.
    const size_t End = FText.find(Quote, FPos);
    if (End == std::string_view::npos)
      return false;
    Value = FText.substr(FPos, End - FPos);
    FPos = End + 1;
    return true;
  }

 private:
  std::string_view FText;
  size_t FPos = 0;
};

// Replaces references and turns tabs and line breaks into spaces.
std::string DecodeValue(std::string_view Raw) {
  std::string Result;
  size_t Pos = 0;
  while (Pos < Raw.size()) {
    const char C = Raw[Pos];
    if (C == '\t' || C == '\r' || C == '\n') {
      Result += ' ';
      ++Pos;
      continue;
    }
    if (C == '<')
      throw ESlotSettingsError("An attribute value holds \"<\"");
    if (C != '&') {
      Result += C;
      ++Pos;
      continue;
    }
    // A reference runs from "&" to the first ";" after it. More than 10 characters between them is
    // refused, so a name has at most nine characters.
    const size_t End = Raw.find(';', Pos);
    if (End == std::string_view::npos || End - Pos > 10)
      throw ESlotSettingsError("An attribute value holds an unfinished reference");
    const std::string_view Name = Raw.substr(Pos + 1, End - Pos - 1);
    if (Name == "lt")
      Result += '<';
    else if (Name == "gt")
      Result += '>';
    else if (Name == "amp")
      Result += '&';
    else if (Name == "apos")
      Result += '\'';
    else if (Name == "quot")
      Result += '"';
    else if (Name.size() >= 2 && Name[0] == '#') {
      // A name of just "#" fails the size check and is refused as unknown; "#x" passes it but has
      // no digits.
      const bool Hex = Name[1] == 'x' || Name[1] == 'X';
      const std::string_view Digits = Name.substr(Hex ? 2 : 1);
      if (Digits.empty())
        throw ESlotSettingsError("An attribute value holds a character reference without digits");
      unsigned Code = 0;
      for (const char D : Digits) {
        unsigned Digit;
        if (D >= '0' && D <= '9')
          Digit = static_cast<unsigned>(D - '0');
        else if (Hex && D >= 'a' && D <= 'f')
          Digit = static_cast<unsigned>(D - 'a' + 10);
        else if (Hex && D >= 'A' && D <= 'F')
          Digit = static_cast<unsigned>(D - 'A' + 10);
        else
          throw ESlotSettingsError("An attribute value holds a malformed character reference");
        // At most eight digits fit the 10-character bound, so no overflow.
        Code = Code * (Hex ? 16 : 10) + Digit;
      }
      // Each code becomes exactly one byte, so "&#xE9;" gives the single byte with value 233, not
      // a two-byte UTF-8 sequence. Refusing 0 keeps references from putting a NUL in a value.
      if (Code == 0 || Code > 255)
        throw ESlotSettingsError("An attribute value refers to a character outside 1 to 255");
      Result += static_cast<char>(Code);
    } else {
      throw ESlotSettingsError("An attribute value holds an unknown reference");
    }
    Pos = End + 1;
  }
  return Result;
}

bool ReadBoolean(const std::string& Text, bool Default) {
  const std::string Value = Lower(Text);
  if (Value == "true")
    return true;
  if (Value == "false")
    return false;
  try {
    // Any text that StrToInt does not take, such as "yes", gives Default. The only caller passes
    // true.
    return StrToInt(Value) != 0;
  } catch (const EConvertError&) {
    return Default;
  }
}

}  // namespace

TSlotSettings ReadSlotSettings(std::string_view Text) {
  TScanner Scanner(Text);
  // The mark is recognised only at the very first byte, before any blank.
  if (Scanner.LookingAt("\xEF\xBB\xBF"))
    Scanner.Skip(3);
  for (;;) {
    Scanner.SkipBlanks();
    // Declarations and comments may come in any number and order, with blanks between them.
    if (Scanner.LookingAt("<?")) {
      if (!Scanner.SkipPast("?>"))
        throw ESlotSettingsError("An XML declaration is not closed");
    } else if (Scanner.LookingAt("<!--")) {
      if (!Scanner.SkipPast("-->"))
        throw ESlotSettingsError("A comment is not closed");
    } else {
      break;
    }
  }
  if (Scanner.Peek() != '<')
    throw ESlotSettingsError("The options hold no slot_options element");
  Scanner.Skip(1);
  if (Scanner.TakeWhile(IsNameChar) != "slot_options")
    throw ESlotSettingsError("The options hold no slot_options element");
  // Catches a name followed directly by a character such as "=" or a quote. At the end of the text
  // the check passes, and the attribute loop then reports that the element is not closed.
  if (!Scanner.AtEnd() && !IsBlank(Scanner.Peek()) && Scanner.Peek() != '/' && Scanner.Peek() != '>')
    throw ESlotSettingsError("The options hold no slot_options element");

  TSlotSettings Settings;
  std::set<std::string, std::less<>> Seen;
  for (;;) {
    Scanner.SkipBlanks();
    // A "/" not followed by ">" fails both tests and is refused as a malformed attribute.
    if (Scanner.LookingAt("/>") || Scanner.LookingAt(">"))
      break;
    if (Scanner.AtEnd())
      throw ESlotSettingsError("The slot_options element is not closed");
    if (!IsNameStart(Scanner.Peek()))
      throw ESlotSettingsError("The slot_options element holds a malformed attribute");
    const std::string_view Name = Scanner.TakeWhile(IsNameChar);
    Scanner.SkipBlanks();
    if (Scanner.Peek() != '=')
      throw ESlotSettingsError("An attribute of slot_options has no value");
    Scanner.Skip(1);
    Scanner.SkipBlanks();
    const char Quote = Scanner.Peek();
    if (Quote != '"' && Quote != '\'')
      throw ESlotSettingsError("An attribute value of slot_options is not quoted");
    Scanner.Skip(1);
    std::string_view Raw;
    if (!Scanner.TakeQuoted(Quote, Raw))
      throw ESlotSettingsError("An attribute value of slot_options is not closed");
    // The value is decoded before the duplicate check, so a malformed value in a repeated
    // attribute still raises.
    const std::string Value = DecodeValue(Raw);
    // Names are compared exactly as written, so Completely_Download is a different attribute and
    // is ignored.
    if (!Seen.insert(std::string(Name)).second)
      continue;
    if (Name == "completely_download") {
      Settings.CompletelyDownload = ReadBoolean(Value, true);
    } else if (Name == "log_file_name") {
      // A NUL byte can only come from the raw text, since references cannot produce one.
      if (Value.find('\0') != std::string::npos)
        throw ESlotSettingsError("The log file name holds a NUL byte");
      Settings.LogFileName = Value;
    }
  }
  // Attributes that are missing keep their defaults: CompletelyDownload true and an empty
  // LogFileName.
  return Settings;
}
