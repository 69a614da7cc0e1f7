// The reader of replies that proxies and sites send: the answer to CONNECT,
// then the reply to the GET, as the check client reads them. The first byte
// sets the size of the pieces the bytes arrive in.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>

#include "FuzzByteSource.h"
#include "uHTTPMessages.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  if (Size == 0)
    return 0;
  const size_t Step = Data[0] % 17 + 1;
  TPieceSource Source(Data + 1, Size - 1, Step);
  THTTPLimits Limits;
  Limits.MaxLineLength = 1024;
  Limits.MaxHeaderLines = 64;
  Limits.MaxBodySize = 1 << 16;
  THTTPReader Reader(Source, Limits);
  try {
    ReadTunnelReply(Reader);
    const THTTPReply Reply = ReadHTTPReply(Reader);
    if (Reply.Body.size() > Limits.MaxBodySize || Reply.StatusCode < 100 || Reply.StatusCode > 999)
      __builtin_trap();
  } catch (const Exception&) {
  }
  return 0;
}
