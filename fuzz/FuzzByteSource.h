#pragma once

// A byte source for the HTTP reader that hands out the fuzz input in pieces
// of a chosen size, so message boundaries fall anywhere.

#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "uHTTPMessages.h"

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
