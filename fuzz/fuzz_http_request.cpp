// The reader of requests that reach the internal check server from any
// client. The first byte sets the size of the pieces the bytes arrive in.

#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "uInternet.h"

namespace {

class TPieceSource : public THTTPByteSource {
public:
  TPieceSource(const uint8_t* Data, size_t Size, size_t Step) : FData(Data), FSize(Size), FStep(Step) {}
  size_t Read(char* Buffer, size_t Size) override {
    const size_t Count = std::min({Size, FStep, FSize - FPosition});
    std::copy(FData + FPosition, FData + FPosition + Count, Buffer);
    FPosition += Count;
    return Count;
  }

private:
  const uint8_t* FData;
  size_t FSize;
  size_t FStep;
  size_t FPosition = 0;
};

}  // namespace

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
