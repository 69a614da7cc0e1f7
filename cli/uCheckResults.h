#pragma once

// The results of a command-line run as a script reads them: one definition a
// line, CSV with a header, or one JSON object a line.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "uCommandLine.h"

// One checked definition.
struct TCheckRecord {
  std::string Definition;
  std::string Protocol;  // "http", "socks4", "socks5"; empty when none was found
  bool Working = false;
  uint32_t ResponseTime = 0;  // working ones: milliseconds of the check
  std::string Reason;         // failed ones: why
  std::string JudgedBy;       // "port", "page", "judge", or empty for a definition that cannot be read
  // Working ones of a judge run.
  struct TJudged {
    std::string Anonymity;  // "transparent", "anonymous" or "elite"
    std::string Reason;     // the header that decided it
    std::string ExitAddress;
    std::string Country;  // of the exit address, from the location database
    uint32_t ASNumber = 0;
    std::string ASName;
  } Judge = {};
};

// "port", "internal", "public" or "judge".
const char* CheckModeName(TCliMode Mode);

// Records in the order given; plain gives the working ones only. The judge
// mode's lines have the judge's fields after the others.
std::string FormatCheckRecords(TCliFormat Format, TCliMode Mode, const std::vector<TCheckRecord>& Records);
