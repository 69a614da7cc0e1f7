#pragma once

// Window-side helpers shared by the forms and frames: the visual style pass,
// tab order by position, and actions whose state is computed when the
// application is idle.

#include <QObject>
#include <functional>

#include "uMainThread.h"

class QAction;
class QString;
class QWidget;

// Makes Parent the frame's parent, filling it, with an empty object name.
// Frame must be given (assertion). Returns Frame.
QWidget* EmbedFrame(QWidget* Frame, QWidget* Parent);

// Caption, the hint (Caption when Hint is empty) and, with Ellipsis, "…"
// after the caption. Action must be given (assertion).
void SetActionCaption(QAction* Action, const QString& Caption, bool Ellipsis, const QString& Hint = {});

// Fonts of windows and frames become "Segoe UI" 9 points, edit boxes and text
// areas "Calibri" 10 points, each falling back to the desktop's own family
// where the face is not installed. Controls are visited depth first.
void ApplyVisualStyle(QWidget* Root);

// Orders every container's focusable children by top, then left coordinate
// (stable for equal positions) and chains the tab order that way.
void ArrangeTabOrder(QWidget* Root);

// A handler for Qt's signals that hands its exceptions to the application's
// error display, so that none unwinds through Qt's own code.
template <class F>
auto Guarded(F Handler) {
  return [Handler = std::move(Handler)](auto&&...) { CallGuarded(Handler); };
}

// Runs Update each time the main thread's event loop is about to wait for
// input: the moment the original platform computes action states.
class TIdleUpdater : public QObject {
public:
  explicit TIdleUpdater(std::function<void()> Update, QObject* Parent = nullptr);

private:
  std::function<void()> FUpdate;
};
