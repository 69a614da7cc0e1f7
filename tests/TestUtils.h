#pragma once

// Helpers shared by the tests.

#include <functional>

#include "uMainThread.h"
#include "uOSUtils.h"

// Processes main-thread messages until Condition holds; false when it still
// does not after TimeoutMs (a guard against hanging, not a timing check).
inline bool ProcessMessagesUntil(const std::function<bool()>& Condition, uint32_t TimeoutMs = 10000) {
  const uint32_t Start = GetTickCount();
  while (!Condition()) {
    if (GetTickCount() - Start > TimeoutMs)
      return false;
    ProcessMessages();
    SleepMs(1);
  }
  return true;
}
