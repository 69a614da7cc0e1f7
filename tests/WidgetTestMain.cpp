// Runs widget tests inside a QApplication (on the offscreen platform under ctest).

#include <QApplication>

#include <gtest/gtest.h>

int main(int argc, char** argv) {
  QApplication Application(argc, argv);
  testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
