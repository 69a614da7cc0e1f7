/*
 * Catches any exception escaping event delivery and passes it to HandleException.
 */
#include "uApplication.h"

#include "uMainThread.h"

bool TApplication::notify(QObject* Receiver, QEvent* Event) {
  try {
    return QApplication::notify(Receiver, Event);
  } catch (...) {
    HandleException(std::current_exception());
    // The failed event then counts as unhandled.
    return false;
  }
}
