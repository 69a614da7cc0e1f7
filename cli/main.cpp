// proxychecker-cli: checks proxies without a window.

#include <QCoreApplication>

#include "uCliRun.h"
#include "uFileUtils.h"

int main(int argc, char** argv) {
  QCoreApplication Application(argc, argv);
  const int Result = RunCommandLine(std::vector<std::string>(argv + 1, argv + argc));
  DeleteTempFiles();
  return Result;
}
