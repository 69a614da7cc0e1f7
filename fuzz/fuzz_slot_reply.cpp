// What the slot sends the driver: reply lines, hexadecimal result blocks and
// the reply file with its secret.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "uSlotDriver.h"
#include "uSlotHandshake.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  const std::string Input(reinterpret_cast<const char*>(Data), Size);
  std::string_view Rest = Input;
  while (!Rest.empty()) {
    const size_t End = Rest.find('\n');
    const std::string_view Line = Rest.substr(0, End);
    int Code = 0;
    std::string Text;
    try {
      // A line that parses must carry a code in 0..999 and text no longer than the line itself.
      // Lines that raise ESlotReplyError are accepted.
      if (ParseSlotReplyLine(Line, Code, Text) && (Code < 0 || Code > 999 || Text.size() > Line.size()))
        __builtin_trap();
    } catch (const ESlotReplyError&) {
    }
    // A last line without a line feed ends the loop by leaving Rest empty.
    Rest = End == std::string_view::npos ? std::string_view() : Rest.substr(End + 1);
  }
  std::string Secret;
  const std::string PortText = SplitSlotReplyFile(Input, Secret);
  // The last test traps when an empty input matches itself or a non-empty one does not.
  if (PortText.size() > Input.size() || Secret.size() > Input.size() ||
      SlotSecretsMatch(Input, Input) == Input.empty())
    __builtin_trap();
  try {
    // Two hex digits make one byte, so the bytes can number at most half the input's length.
    if (HexToBytes(Input).size() > Input.size() / 2)
      __builtin_trap();
  } catch (const EConvertError&) {
  }
  return 0;
}
