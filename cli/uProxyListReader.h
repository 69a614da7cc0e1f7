#pragma once

// Proxy definitions read from a text, one a line, with memory bounded by
// what is kept: the text arrives in pieces (a file or standard input of any
// size), blank lines are dropped, an over-long line is counted instead of
// kept, and a NUL byte marks input that is no text at all.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

class TProxyListReader {
 public:
  // Longer lines are wrong definitions: no definition comes near this.
  static constexpr size_t MaxLineLength = 4096;

  // The next piece of the text. A line ends at CR LF, CR or LF, also across
  // pieces. Returns false, and takes no more, once a NUL byte was met.
  bool Feed(std::string_view Piece);
  // The text has ended: a last line without a break is taken too.
  void Finish();

  // The definitions in their order, as typed (blank ones left out).
  const std::vector<std::string>& Lines() const { return FLines; }
  std::vector<std::string>& Lines() { return FLines; }
  // The numbers (from 1) of the lines that were too long, the first
  // MaxReportedLines of them, and how many there were in all.
  static constexpr size_t MaxReportedLines = 10;
  const std::vector<size_t>& OverlongLines() const { return FOverlongLines; }
  size_t OverlongCount() const { return FOverlongCount; }
  // Where the NUL byte was (its offset in the text), if one was met.
  bool NotText() const { return FNotText; }
  size_t NulOffset() const { return FNulOffset; }

 private:
  void EndLine();

  std::vector<std::string> FLines;
  std::string FLine;
  bool FOverlong = false;
  bool FAfterCR = false;
  size_t FLineNumber = 1;
  size_t FOffset = 0;
  std::vector<size_t> FOverlongLines;
  size_t FOverlongCount = 0;
  bool FNotText = false;
  size_t FNulOffset = 0;
};
