#pragma once

// The slot's options as the program sends them: a file holding one XML
// element "slot_options" whose attributes "completely_download" and
// "log_file_name" carry the two options.

#include <string>
#include <string_view>

#include "uSysUtils.h"

// An options text that does not hold a readable "slot_options" element.
class ESlotSettingsError : public Exception {
  using Exception::Exception;
};

struct TSlotSettings {
  // True: a page counts as loaded at its load event (images, frames and
  // scripts done); false: once its document is parsed (DOMContentLoaded).
  bool CompletelyDownload = true;
  // Non-empty: every command and its reply is appended to this file.
  std::string LogFileName;
};

// Reads the element. Before it may stand blanks, a byte-order mark, an XML
// declaration and comments; after its start tag nothing is read. Attribute
// values have the five named references and decimal or hexadecimal character
// references (1 to 255, one byte each) replaced, and tabs and line breaks
// turned into spaces. A "completely_download" that is not a Boolean ("true",
// "false" in any letter case, or an integer, 0 being false) counts as true;
// unknown attributes are ignored; of a repeated attribute the first counts.
// Raises ESlotSettingsError naming what is wrong, in fixed words that never
// quote the text.
TSlotSettings ReadSlotSettings(std::string_view Text);
