// The program entry: creates the main window and runs the message loop.

#include <QApplication>
#include <QMessageBox>

#include <csignal>
#include <memory>

#include "fuMain.h"
#include "uFileUtils.h"
#include "uMainThread.h"
#include "uSignals.h"

namespace {

// Qt does not let exceptions cross its event loop: every event handler's
// exception stops here and goes to the application's error display.
class TApplication : public QApplication {
public:
  using QApplication::QApplication;

  bool notify(QObject* Receiver, QEvent* Event) override {
    try {
      return QApplication::notify(Receiver, Event);
    } catch (...) {
      HandleException(std::current_exception());
      return false;
    }
  }
};

void ShowError(const std::string& Message) {
  QMessageBox::critical(QApplication::activeWindow(), "Proxy checker", QString::fromStdString(Message));
}

}  // namespace

int main(int argc, char** argv) {
  TApplication Application(argc, argv);
  SetExceptionHandler(ShowError);

  std::unique_ptr<TfmMain> Main;
  try {
    Main = std::make_unique<TfmMain>();
  } catch (const std::exception& E) {
    ShowError(E.what());
    return 1;
  }
  // Closing by the desktop's means takes the window's own close path: the
  // providers are saved and the run is stopped.
  WatchSignals({SIGTERM, SIGINT, SIGHUP}, [&Main](int) { Main->close(); }, false);
  Main->show();
  const int Result = QApplication::exec();
  Main.reset();
  DeleteTempFiles();
  return Result;
}
