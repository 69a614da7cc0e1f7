// The program entry: creates the main window and runs the message loop.

#include <QApplication>
#include <QMessageBox>

#include <csignal>
#include <memory>

#include "fuMain.h"
#include "uApplication.h"
#include "uFileUtils.h"
#include "uMainThread.h"
#include "uOSUtils.h"
#include "uSignalWatch.h"
#include "uUILanguage.h"

namespace {

void ShowError(const std::string& Message) {
  QMessageBox::critical(QApplication::activeWindow(), QCoreApplication::translate("TfmMain", "Proxy checker"),
                        QString::fromStdString(Message));
}

}  // namespace

int main(int argc, char** argv) {
  RaiseOpenFileLimit();
  TApplication Application(argc, argv);
  SetExceptionHandler(ShowError);

  std::unique_ptr<TUITranslation> Translation;
  std::unique_ptr<TfmMain> Main;
  try {
    Translation = std::make_unique<TUITranslation>(SystemUILanguage());
    Main = std::make_unique<TfmMain>();
  } catch (const std::exception& E) {
    ShowError(E.what());
    return 1;
  }
  // Closing by the desktop's means takes the window's own close path: the
  // providers are saved and the run is stopped.
  const TSignalWatch Closing(
      {SIGTERM, SIGINT, SIGHUP},
      [&Main](int) {
        if (Main)
          Main->RequestClose();
      },
      0);
  Main->show();
  const int Result = QApplication::exec();
  Main.reset();
  Translation.reset();
  DeleteTempFiles();
  return Result;
}
