// Runs widget tests inside a QApplication, on Qt's offscreen platform unless
// QT_QPA_PLATFORM names another: no display is needed. A test that leaves the
// environment or the working folder changed fails.

#include "uApplication.h"

#include <gtest/gtest.h>

#include "ScopedEnvironment.h"

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
    qputenv("QT_QPA_PLATFORM", "offscreen");
  TApplication Application(argc, argv);
  testing::InitGoogleTest(&argc, argv);
  InstallProcessStateGuard();
  return RUN_ALL_TESTS();
}
