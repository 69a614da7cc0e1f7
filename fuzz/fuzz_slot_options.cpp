// The slot_options reader: no input may crash it or read out of bounds.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "uSlotSettings.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  try {
    const TSlotSettings Settings =
        ReadSlotSettings(std::string_view(reinterpret_cast<const char*>(Data), Size));
    if (Settings.LogFileName.find('\0') != std::string::npos)
      __builtin_trap();
  } catch (const ESlotSettingsError&) {
  }
  return 0;
}
