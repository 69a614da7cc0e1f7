// The command line's list reader over any bytes, fed in pieces of the sizes
// the input's first byte chooses: no crash, no read out of bounds, and what it
// keeps obeys its own limits.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "uProxyListReader.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  if (Size == 0)
    return 0;
  const size_t Step = 1 + Data[0] % 64;
  const std::string_view Text(reinterpret_cast<const char*>(Data) + 1, Size - 1);
  TProxyListReader Reader;
  for (size_t At = 0; At < Text.size(); At += Step)
    if (!Reader.Feed(Text.substr(At, Step)))
      break;
  Reader.Finish();
  for (const auto& Line : Reader.Lines())
    if (Line.empty() || Line.size() > TProxyListReader::MaxLineLength ||
        Line.find_first_of("\r\n") != std::string::npos)
      std::abort();
  if (Reader.OverlongLines().size() > TProxyListReader::MaxReportedLines)
    std::abort();
  return 0;
}
