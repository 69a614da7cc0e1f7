// The program entry: creates the main window and runs the message loop.

#include <QApplication>
#include <QMessageBox>

#include "fuMain.h"
#include "uFileUtils.h"
#include "uMainThread.h"

int main(int argc, char** argv) {
  QApplication Application(argc, argv);
  SetExceptionHandler([](const std::string& Message) {
    QMessageBox::critical(QApplication::activeWindow(), QApplication::applicationName(),
                          QString::fromStdString(Message));
  });
  TfmMain Main;
  Main.show();
  const int Result = QApplication::exec();
  DeleteTempFiles();
  return Result;
}
