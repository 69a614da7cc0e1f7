#pragma once

// The window program's application object.

#include <QApplication>

// Qt does not let exceptions cross its event loop: an exception from any
// event handler (an action, a click, a timer) stops here and goes to the
// application's error display (HandleException); the program goes on.
class TApplication : public QApplication {
public:
  using QApplication::QApplication;
  bool notify(QObject* Receiver, QEvent* Event) override;
};
