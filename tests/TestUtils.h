#pragma once

// Helpers shared by the tests.

#include <QLocale>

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

// Makes Locale the process's default locale until it goes; the previous
// default comes back then. Only while no other thread reads the default.
class TDefaultLocale {
 public:
  explicit TDefaultLocale(const QLocale& Locale) { QLocale::setDefault(Locale); }
  ~TDefaultLocale() { QLocale::setDefault(FPrevious); }
  TDefaultLocale(const TDefaultLocale&) = delete;
  TDefaultLocale& operator=(const TDefaultLocale&) = delete;

 private:
  const QLocale FPrevious;
};
