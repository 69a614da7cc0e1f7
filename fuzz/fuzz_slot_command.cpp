// The slot's command-line parser and its data blocks: no input may crash
// them; quoted arguments and data blocks must read back as they were.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "uSlotDriver.h"
#include "uSlotProtocol.h"

namespace {

// Reads a data block as the program does: lines up to ".", dot-stuffing
// undone, joined by CR LF.
std::string ReadBlock(const std::string& Block) {
  size_t Pos = 0;
  std::string Text = ReadSlotDataBlock([&] {
    const size_t End = Block.find("\r\n", Pos);
    if (End == std::string::npos)
      __builtin_trap();  // the block must end with its "." line
    std::string Line = Block.substr(Pos, End - Pos);
    Pos = End + 2;
    return Line;
  });
  if (Pos != Block.size())
    __builtin_trap();  // nothing may follow the end of the block
  return Text;
}

// Text with every line end as CR LF and one line end at the very end dropped:
// what a data block carries.
std::string BlockText(std::string_view Text) {
  std::string Result;
  for (size_t I = 0; I < Text.size(); ++I) {
    if (Text[I] == '\r' || Text[I] == '\n') {
      if (Text[I] == '\r' && I + 1 < Text.size() && Text[I + 1] == '\n')
        ++I;
      Result += "\r\n";
    } else {
      Result += Text[I];
    }
  }
  if (Result.size() >= 2 && Result.compare(Result.size() - 2, 2, "\r\n") == 0)
    Result.resize(Result.size() - 2);
  return Result;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  const std::string_view Input(reinterpret_cast<const char*>(Data), Size);
  try {
    const TSlotCommand Command = ParseSlotCommand(Input);
    std::string Again = Command.Name;
    for (const std::string& Argument : Command.Arguments)
      Again += " " + QuoteSlotArgument(Argument);
    const TSlotCommand Back = ParseSlotCommand(Again);
    if (Back.Name != Command.Name || Back.Arguments != Command.Arguments)
      __builtin_trap();
  } catch (const ESlotCommandError&) {
  }
  if (ReadBlock(FormatDataBlock(Input)) != BlockText(Input))
    __builtin_trap();
  const std::string Reply = FormatSlotReply(200, Input);
  if (Reply.find_first_of("\r\n") != Reply.size() - 2)
    __builtin_trap();
  IsPageAddress(Input);
  return 0;
}
