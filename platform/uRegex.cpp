/*
 * Wraps PCRE2 for TRegex. The constructor compiles the pattern once into a TCode, tries the JIT on
 * it and reads the capture count. Search matches against that shared code, using match data kept
 * per thread, since the compiled code can be used by many threads while match data cannot. It then
 * turns PCRE2's offset vector into TMatch offsets, with npos for every group that took no part in
 * the match.
 */
#include "uRegex.h"

#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include "uSysUtils.h"

// Owns the compiled pattern. Groups is the capture count without group 0, and it sizes the match
// data.
struct TRegex::TCode {
  pcre2_code* Code = nullptr;
  bool Jit = false;
  uint32_t Groups = 0;
  ~TCode() { pcre2_code_free(Code); }
};

namespace {

// Match data sized for the pattern, one per thread and reused between calls.
struct TMatchData {
  pcre2_match_data* Data = nullptr;
  uint32_t Pairs = 0;
  ~TMatchData() { pcre2_match_data_free(Data); }
  // The block only grows: a thread that last matched a pattern with more groups keeps its larger
  // one. When creation fails, Pairs drops to 0, and the null result makes Search raise.
  pcre2_match_data* For(uint32_t Needed) {
    if (Pairs < Needed) {
      pcre2_match_data_free(Data);
      Data = pcre2_match_data_create(Needed, nullptr);
      Pairs = Data ? Needed : 0;
    }
    return Data;
  }
};

// PCRE2 writes a zero-terminated message, cut to fit the buffer when it is longer.
std::string ErrorText(int Code) {
  PCRE2_UCHAR Buffer[256];
  pcre2_get_error_message(Code, Buffer, sizeof Buffer);
  return reinterpret_cast<const char*>(Buffer);
}

}  // namespace

TRegex::TRegex(const std::string& Pattern) : FCode(std::make_unique<TCode>()) {
  int Error = 0;
  PCRE2_SIZE ErrorOffset = 0;
  FCode->Code = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(Pattern.data()), Pattern.size(), 0, &Error,
                              &ErrorOffset, nullptr);
  if (!FCode->Code)
    throw Exception(Format("Regular expression error at %zu: %s", static_cast<size_t>(ErrorOffset),
                           ErrorText(Error).c_str()));
  // A failed JIT compile is not an error: Search then uses the interpreter.
  FCode->Jit = pcre2_jit_compile(FCode->Code, PCRE2_JIT_COMPLETE) == 0;
  pcre2_pattern_info(FCode->Code, PCRE2_INFO_CAPTURECOUNT, &FCode->Groups);
}

TRegex::~TRegex() = default;

bool TRegex::Search(std::string_view Subject, size_t Offset, TMatch& Match) const {
  thread_local TMatchData MatchData;
  // One pair for each capture group plus one for group 0, the whole match.
  pcre2_match_data* Data = MatchData.For(FCode->Groups + 1);
  if (!Data)
    throw Exception("Out of memory for a regular expression match");
  const auto* Text = reinterpret_cast<PCRE2_SPTR>(Subject.data());
  const int Result = FCode->Jit ? pcre2_jit_match(FCode->Code, Text, Subject.size(), Offset, 0, Data, nullptr)
                                : pcre2_match(FCode->Code, Text, Subject.size(), Offset, 0, Data, nullptr);
  if (Result == PCRE2_ERROR_NOMATCH)
    return false;
  if (Result < 0)
    throw Exception("Regular expression match failed: " + ErrorText(Result));
  const PCRE2_SIZE* Vector = pcre2_get_ovector_pointer(Data);
  // Example: for "(a)(b)?" Groups is 2, so Count is 6; matching "a" returns 2, and the loop below
  // sets entries 4 and 5 to npos.
  const size_t Count = 2 * (static_cast<size_t>(FCode->Groups) + 1);
  Match.Groups.assign(Vector, Vector + Count);
  // Groups beyond the highest one set are left over from earlier matches.
  for (size_t I = 2 * static_cast<size_t>(Result); I < Count; ++I)
    Match.Groups[I] = std::string_view::npos;
  // Groups below the highest set one that did not take part hold PCRE2_UNSET; mapping them lets
  // callers test only against npos.
  for (size_t& Position : Match.Groups)
    if (Position == PCRE2_UNSET)
      Position = std::string_view::npos;
  return true;
}
