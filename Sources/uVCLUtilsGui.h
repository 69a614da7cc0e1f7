#pragma once

// Window-side helpers shared by the forms and frames: the visual style pass,
// tab order by position, and actions whose state is computed when the
// application is idle.

#include <QObject>
#include <functional>

class QWidget;

// Fonts of windows and frames become "Segoe UI" 9 points, edit boxes and text
// areas "Calibri" 10 points, each falling back to the desktop's own family
// where the face is not installed. Controls are visited depth first.
void ApplyVisualStyle(QWidget* Root);

// Orders every container's focusable children by top, then left coordinate
// (stable for equal positions) and chains the tab order that way.
void ArrangeTabOrder(QWidget* Root);

// Runs Update each time the main thread's event loop is about to wait for
// input: the moment the original platform computes action states.
class TIdleUpdater : public QObject {
public:
  explicit TIdleUpdater(std::function<void()> Update, QObject* Parent = nullptr);

private:
  std::function<void()> FUpdate;
};
