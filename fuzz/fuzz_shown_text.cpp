// What the program shows of outside text, over any bytes: PrintableText
// leaves no control character and no byte that is not UTF-8, is idempotent,
// and MaskURLPasswords never lets a URL's password through.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "uSysUtils.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  const std::string Text(reinterpret_cast<const char*>(Data), Size);
  const std::string Shown = PrintableText(Text);
  ForEachUTF8Code(Shown, [](uint32_t Code) {
    if (Code == NotUTF8 || Code < 0x20 || (Code >= 0x7F && Code < 0xA0) || (Code >= 0xD800 && Code <= 0xDFFF))
      std::abort();
  });
  if (PrintableText(Shown) != Shown || PrintableLines(Shown) != Shown)
    std::abort();

  // One URL with a password the input cannot contain, inside the input.
  const std::string Secret = "\x01secret\x01";
  const std::string Masked = MaskURLPasswords(Text + " http://u:" + Secret + "@127.0.0.1/ " + Text);
  if (Masked.find(Secret) != std::string::npos && Text.find(Secret) == std::string::npos)
    std::abort();
  return 0;
}
