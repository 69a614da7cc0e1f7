/*
 * Turns slot protocol text to and from its wire form: ParseSlotCommand splits a command line into
 * a lower-cased name and arguments, QuoteSlotArgument writes an argument in the quoted form it
 * reads, and FormatSlotReply and FormatDataBlock build CRLF-ended replies and dot-ended data
 * blocks. HexEncode and IsPageAddress are standalone helpers for bytes and page addresses.
 */
#include "uSlotProtocol.h"

namespace {

// Only ASCII letters are lowered, so the bytes of UTF-8 text pass unchanged.
char LowerAscii(char C) { return (C >= 'A' && C <= 'Z') ? static_cast<char>(C - 'A' + 'a') : C; }

// Prefix must already be lower case; only Text is lowered.
bool StartsWithNoCase(std::string_view Text, std::string_view Prefix) {
  if (Text.size() < Prefix.size())
    return false;
  for (size_t I = 0; I < Prefix.size(); ++I)
    if (LowerAscii(Text[I]) != Prefix[I])
      return false;
  return true;
}

}  // namespace

// The name is lowered and the arguments keep their case. Example: GET "a ""b""" c gives the name
// "get" and the arguments a "b" and c.
TSlotCommand ParseSlotCommand(std::string_view Line) {
  if (Line.find('\0') != std::string_view::npos)
    throw ESlotCommandError("The command holds a NUL byte");
  TSlotCommand Command;
  size_t Pos = 0;
  const size_t Size = Line.size();
  while (Pos < Size && Line[Pos] != ' ')
    Command.Name += LowerAscii(Line[Pos++]);
  if (Command.Name.empty())
    throw ESlotCommandError("The command is empty");
  while (Pos < Size) {
    // Arguments are separated by spaces; runs of them are tolerated.
    while (Pos < Size && Line[Pos] == ' ')
      ++Pos;
    if (Pos == Size)
      break;
    std::string Argument;
    if (Line[Pos] == '"') {
      ++Pos;
      bool Closed = false;
      while (Pos < Size) {
        if (Line[Pos] != '"') {
          Argument += Line[Pos++];
          continue;
        }
        // A doubled quote stands for one quote in the argument; a lone quote closes it.
        if (Pos + 1 < Size && Line[Pos + 1] == '"') {
          Argument += '"';
          Pos += 2;
          continue;
        }
        ++Pos;
        Closed = true;
        break;
      }
      if (!Closed)
        throw ESlotCommandError("A quoted argument is not closed");
      if (Pos < Size && Line[Pos] != ' ')
        throw ESlotCommandError("A quoted argument is followed by text");
    } else {
      while (Pos < Size && Line[Pos] != ' ')
        Argument += Line[Pos++];
    }
    Command.Arguments.push_back(std::move(Argument));
  }
  return Command;
}

// Every quote is doubled, which is the form ParseSlotCommand reads back as one quote.
std::string QuoteSlotArgument(std::string_view Value) {
  std::string Result = "\"";
  for (const char C : Value) {
    if (C == '"')
      Result += '"';
    Result += C;
  }
  return Result + '"';
}

// Line breaks become spaces, so a reply is always exactly one line.
std::string FormatSlotReply(int Code, std::string_view Text) {
  std::string Result = std::to_string(Code) + " ";
  for (const char C : Text)
    Result += (C == '\r' || C == '\n') ? ' ' : C;
  return Result + "\r\n";
}

// Each line ends with CRLF, whether CR, LF or CRLF ended it, and a line starting with a dot gets
// another dot. Example: "a\n.b" gives "a\r\n..b\r\n.\r\n"; empty text gives only ".\r\n".
std::string FormatDataBlock(std::string_view Text) {
  std::string Result;
  size_t Pos = 0;
  while (Pos < Text.size()) {
    size_t End = Text.find_first_of("\r\n", Pos);
    if (End == std::string_view::npos)
      End = Text.size();
    const std::string_view Line = Text.substr(Pos, End - Pos);
    if (!Line.empty() && Line.front() == '.')
      Result += '.';
    Result.append(Line);
    Result += "\r\n";
    if (End == Text.size())
      break;
    Pos = End + 1;
    if (Text[End] == '\r' && Pos < Text.size() && Text[Pos] == '\n')
      ++Pos;
  }
  return Result + ".\r\n";
}

// Two upper-case digits per byte, high half first: "A" gives "41".
std::string HexEncode(std::string_view Bytes) {
  static const char Digits[] = "0123456789ABCDEF";
  std::string Result;
  Result.reserve(Bytes.size() * 2);
  for (const char C : Bytes) {
    const auto Byte = static_cast<unsigned char>(C);
    Result += Digits[Byte >> 4];
    Result += Digits[Byte & 15];
  }
  return Result;
}

bool IsPageAddress(std::string_view Address) {
  size_t Rest;
  if (StartsWithNoCase(Address, "http://"))
    Rest = 7;
  else if (StartsWithNoCase(Address, "https://"))
    Rest = 8;
  else
    return false;
  // The host is what comes before the path, query or fragment; it must not
  // be empty.
  const size_t HostEnd = Address.find_first_of("/?#", Rest);
  const std::string_view Authority =
      Address.substr(Rest, HostEnd == std::string_view::npos ? std::string_view::npos : HostEnd - Rest);
  // The host follows the last '@'; a host that starts with ':' holds only a port.
  const size_t At = Authority.rfind('@');
  const std::string_view Host = At == std::string_view::npos ? Authority : Authority.substr(At + 1);
  if (Host.empty() || Host.front() == ':')
    return false;
  // A space, a control byte or DEL anywhere in the address refuses it.
  for (const char C : Address)
    if (static_cast<unsigned char>(C) <= 32 || C == 127)
      return false;
  return true;
}
