// proxychecker-cli: checks proxies without a window.

#include <QCoreApplication>

#include <cstdio>
#include <new>

#include "uCliRun.h"
#include "uFileUtils.h"
#include "uMainThread.h"
#include "uOSUtils.h"
#include "uSysUtils.h"
#include "uUILanguage.h"

int main(int argc, char** argv) {
  RaiseOpenFileLimit();
  QCoreApplication Application(argc, argv);
  // What goes wrong outside the run's own reports (the check server cannot
  // start, say) is said on standard error like everything else.
  SetExceptionHandler([](const std::string& Message) {
    std::fprintf(stderr, "proxychecker-cli: %s\n", PrintableText(Message).c_str());
  });
  int Result;
  try {
    // The counters and the summary speak the user's language.
    const TUITranslation Translation(SystemUILanguage());
    Result = RunCommandLine(std::vector<std::string>(argv + 1, argv + argc));
  } catch (const std::bad_alloc&) {
    std::fprintf(stderr, "proxychecker-cli: out of memory\n");
    Result = 2;
  } catch (const Exception& E) {
    std::fprintf(stderr, "proxychecker-cli: %s\n", E.Message().c_str());
    Result = 2;
  }
  DeleteTempFiles();
  return Result;
}
