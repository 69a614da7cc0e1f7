// proxychecker-cli: checks proxies without a window.

#include <QCoreApplication>

#include <cstdio>
#include <new>

#include "uCliRun.h"
#include "uFileUtils.h"

int main(int argc, char** argv) {
  QCoreApplication Application(argc, argv);
  int Result;
  try {
    Result = RunCommandLine(std::vector<std::string>(argv + 1, argv + argc));
  } catch (const std::bad_alloc&) {
    std::fprintf(stderr, "proxychecker-cli: out of memory\n");
    Result = 2;
  }
  DeleteTempFiles();
  return Result;
}
