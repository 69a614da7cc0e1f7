// The reader of requests that reach the internal check server from any
// client. The first byte sets the size of the pieces the bytes arrive in.

#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "FuzzByteSource.h"
#include "uHTTPMessages.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  if (Size == 0)
    return 0;
  TPieceSource Source(Data + 1, Size - 1, Data[0] % 17 + 1);
  THTTPLimits Limits;
  Limits.MaxLineLength = 1024;
  Limits.MaxHeaderLines = 64;
  Limits.MaxBodySize = 1 << 16;
  THTTPReader Reader(Source, Limits);
  try {
    const THTTPRequest Request = ReadHTTPRequest(Reader);
    if (Request.Command.empty() || Request.Document.empty())
      __builtin_trap();
  } catch (const Exception&) {
  }
  return 0;
}
