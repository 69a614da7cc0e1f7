// What comes back through a proxy in judge mode, over any bytes: reading it
// never fails otherwise than by nullopt, and what reads as an echo is judged
// and written back to an echo that reads the same.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "uJudge.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  const std::string_view Body(reinterpret_cast<const char*>(Data), Size);
  const std::optional<TJudgeEcho> Echo = ParseJudgeEcho(Body);
  JudgeToken(Body);
  if (!Echo)
    return 0;
  JudgeAnonymity(*Echo, {"127.0.0.1", "::1", "192.0.2.10"}, {{"Host", "127.0.0.1:1234"}});
  const std::optional<TJudgeEcho> Again = ParseJudgeEcho(FormatJudgeEcho(*Echo));
  if (!Again || Again->Token != Echo->Token || Again->Address != Echo->Address ||
      Again->Headers.size() != Echo->Headers.size())
    std::abort();
  return 0;
}
