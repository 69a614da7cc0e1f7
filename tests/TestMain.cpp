// Runs the tests inside a QtCore application, so timers and calls handed to
// the main thread work as in the program. A test that leaves the environment
// or the working folder changed fails.

#include <QCoreApplication>

#include <gtest/gtest.h>

#include "ScopedEnvironment.h"

int main(int argc, char** argv) {
  QCoreApplication Application(argc, argv);
  testing::InitGoogleTest(&argc, argv);
  InstallProcessStateGuard();
  return RUN_ALL_TESTS();
}
