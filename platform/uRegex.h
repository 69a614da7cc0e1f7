#pragma once

// Perl-compatible regular expressions over byte strings (PCRE2, 8-bit code
// units, no UTF or Unicode properties), compiled once and matched from any
// number of threads at the same time.

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

class TRegex {
public:
  // Raises Exception with PCRE2's message when Pattern does not compile.
  // Uses the JIT compiler where the machine has it.
  explicit TRegex(const std::string& Pattern);
  ~TRegex();
  TRegex(const TRegex&) = delete;
  TRegex& operator=(const TRegex&) = delete;

  // Offsets of one match: Groups[2 * N] and Groups[2 * N + 1] delimit group N
  // (group 0 is the whole match); an unset group has both at npos.
  struct TMatch {
    std::vector<size_t> Groups;
    size_t Start(int Group) const { return Groups[2 * static_cast<size_t>(Group)]; }
    size_t End(int Group) const { return Groups[2 * static_cast<size_t>(Group) + 1]; }
  };

  // Searches Subject from Offset on; false when there is no further match.
  // Safe to call from several threads at once.
  bool Search(std::string_view Subject, size_t Offset, TMatch& Match) const;

private:
  struct TCode;
  std::unique_ptr<TCode> FCode;
};
