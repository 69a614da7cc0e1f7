/*
 * Splits incoming text pieces into kept definition lines. A partial line, a pending CR and the
 * over-long flag carry over between Feed calls. EndLine decides each finished line's fate, and
 * Finish flushes the last one.
 */
#include "uProxyListReader.h"

#include "uSysUtils.h"

bool TProxyListReader::Feed(std::string_view Piece) {
  if (FNotText)
    return false;
  for (const char C : Piece) {
    if (C == '\0') {
      FNotText = true;
      FNulOffset = FOffset;
      return false;
    }
    ++FOffset;
    // The LF of a CR LF pair ends nothing new.
    if (FAfterCR && C == '\n') {
      FAfterCR = false;
      continue;
    }
    FAfterCR = C == '\r';
    if (C == '\r' || C == '\n') {
      EndLine();
      continue;
    }
    if (FOverlong)
      continue;
    // Fires on the first character beyond MaxLineLength, so a line of exactly 4096 characters is
    // kept; the partial line's memory is released at once.
    if (FLine.size() == MaxLineLength) {
      FOverlong = true;
      FLine.clear();
      FLine.shrink_to_fit();
      continue;
    }
    FLine += C;
  }
  return true;
}

void TProxyListReader::Finish() {
  if (!FNotText && (FOverlong || !FLine.empty()))
    EndLine();
}

void TProxyListReader::EndLine() {
  if (FOverlong) {
    if (FOverlongLines.size() < MaxReportedLines)
      FOverlongLines.push_back(FLineNumber);
    ++FOverlongCount;
  } else if (!Trim(FLine).empty()) {
    FLines.push_back(std::move(FLine));
  }
  FLine.clear();
  FOverlong = false;
  ++FLineNumber;
}
