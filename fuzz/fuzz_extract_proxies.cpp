// Feeds arbitrary page text to the address extraction and checks the shape
// of every entry it adds.

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "uProxyProviderListRetriever.h"

namespace {

bool IsDigit(char C) {
  return C >= '0' && C <= '9';
}

// d{1,3}.d{1,3}.d{1,3}.d{1,3}:d+ with a non-zero digit in the port.
bool IsEntry(std::string_view Entry) {
  size_t At = 0;
  for (int Octet = 0; Octet < 4; ++Octet) {
    size_t Digits = 0;
    while (At < Entry.size() && IsDigit(Entry[At]))
      ++At, ++Digits;
    if (Digits < 1 || Digits > 3)
      return false;
    if (At >= Entry.size() || Entry[At] != (Octet < 3 ? '.' : ':'))
      return false;
    ++At;
  }
  bool NonZero = false;
  for (; At < Entry.size(); ++At) {
    if (!IsDigit(Entry[At]))
      return false;
    NonZero = NonZero || Entry[At] != '0';
  }
  return NonZero;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  const std::string_view Text(reinterpret_cast<const char*>(Data), Size);
  std::vector<std::string> List;
  ExtractProxies(Text, &List);
  size_t Length = 0;
  for (const std::string& Entry : List) {
    if (!IsEntry(Entry))
      std::abort();
    Length += Entry.size();
  }
  // Matches do not overlap, so the entries never hold more than the text.
  if (Length > Size + List.size())
    std::abort();
  return 0;
}
