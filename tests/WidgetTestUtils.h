#pragma once

// Helpers for widget tests: acting on a modal dialog while it runs.

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>
#include <QWidget>

#include <functional>

// Once a modal dialog shows, runs Act on it (from inside its event loop).
inline void WhenModalShows(std::function<void(QWidget* Dialog)> Act) {
  auto* Poll = new QTimer;
  QObject::connect(Poll, &QTimer::timeout, [Poll, Act] {
    if (QWidget* Dialog = QApplication::activeModalWidget(); Dialog && Dialog->isVisible()) {
      Poll->stop();
      Poll->deleteLater();
      Act(Dialog);
    }
  });
  Poll->start(10);
}

// Runs a real event loop for Milliseconds, so it goes idle (and the idle-time
// action updates run) as in the program.
inline void RunEventLoopFor(int Milliseconds) {
  QEventLoop Loop;
  QTimer::singleShot(Milliseconds, &Loop, &QEventLoop::quit);
  Loop.exec();
}

// Runs the event loop (going idle between events, as the program does) until
// Condition holds; false after TimeoutMs.
inline bool ProcessMessagesUntilIdle(const std::function<bool()>& Condition, int TimeoutMs = 30000) {
  QElapsedTimer Timer;
  Timer.start();
  while (!Condition()) {
    if (Timer.elapsed() > TimeoutMs)
      return false;
    RunEventLoopFor(10);
  }
  return true;
}
