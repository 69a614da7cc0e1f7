#pragma once

// The slot's text protocol, both ways: command lines as the program sends
// them (a command word, then arguments separated by one space, each either
// bare or in double quotes with inner quotes doubled), and replies in the
// numeric form of RFC 959 followed by data blocks that end with a line
// holding one "." (lines starting with "." get a second one, as in RFC 5321).

#include <string>
#include <string_view>
#include <vector>

#include "uSysUtils.h"

// A command line that cannot be split into a command and its arguments.
class ESlotCommandError : public Exception {
  using Exception::Exception;
};

struct TSlotCommand {
  // The command word in lower case ("navigate").
  std::string Name;
  std::vector<std::string> Arguments;
};

// Splits one command line (without its line end). Raises ESlotCommandError
// for an empty line, a quote left open, text glued to a closing quote, or a
// NUL byte.
TSlotCommand ParseSlotCommand(std::string_view Line);

// Value in double quotes, each double quote inside doubled.
std::string QuoteSlotArgument(std::string_view Value);

// "Code Text" and CR LF; line breaks in Text become spaces so that the reply
// stays one line.
std::string FormatSlotReply(int Code, std::string_view Text);

// Text as a data block: each of its lines (split at CR LF, LF or CR) with a
// leading "." doubled and CR LF after it, then ".", CR LF. An empty text is
// a block without lines.
std::string FormatDataBlock(std::string_view Text);

// Two upper-case hexadecimal digits per byte.
std::string HexEncode(std::string_view Bytes);

// True for an absolute http or https address with a host: the only pages the
// slot loads.
bool IsPageAddress(std::string_view Address);
