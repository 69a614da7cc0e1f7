#include "uVCLUtils.h"

#include "uMainThread.h"
#include "uOSUtils.h"

void Delay(uint32_t Milliseconds) {
  const uint32_t Start = GetTickCount();
  while (GetTickCount() - Start <= Milliseconds) {
    SleepMs(100);
    ProcessMessages();
  }
}

void WaitUntil(const std::function<bool()>& Condition) {
  Assert(static_cast<bool>(Condition), "Sources/uVCLUtils");
  while (!Condition())
    Delay(100);
}
