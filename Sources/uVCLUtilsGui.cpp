/*
 * Widget helpers for forms. A recursive visit restyles fonts. Tab order is rebuilt from a
 * position-sorted pre-order walk of each container's children. An idle hook runs a callback
 * whenever the event loop is about to block. EmbedFrame and SetActionCaption are small setup
 * helpers that assert their first argument. The style pass and the tab pass walk the whole widget
 * tree from Root, so they belong after a form's children exist.
 */
#include "uVCLUtilsGui.h"

#include <QAbstractEventDispatcher>
#include <QAction>
#include <QBoxLayout>
#include <QApplication>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTextEdit>
#include <QWidget>

#include <algorithm>
#include <vector>

#include "uSysUtils.h"

namespace {

QFont StyledFont(const QFont& Base, const QString& Family, int PointSize) {
  QFont Font = Base;
  // The desktop's family is listed second as the fallback when the face is missing.
  Font.setFamilies({Family, QApplication::font().family()});
  Font.setPointSize(PointSize);
  return Font;
}

bool IsTextControl(const QWidget* Widget) {
  return qobject_cast<const QLineEdit*>(Widget) || qobject_cast<const QPlainTextEdit*>(Widget) ||
         qobject_cast<const QTextEdit*>(Widget);
}

void Visit(QWidget* Widget, const std::function<void(QWidget*)>& Apply) {
  // A parent is styled before its children, so children without their own font inherit the window
  // font set here.
  Apply(Widget);
  for (QObject* Child : Widget->children())
    if (auto* ChildWidget = qobject_cast<QWidget*>(Child))
      Visit(ChildWidget, Apply);
}

}  // namespace

void ApplyVisualStyle(QWidget* Root) {
  // A window's font reaches every child that has none of its own, frames
  // and labels included.
  Visit(Root, [](QWidget* Widget) {
    // Text controls are tested first, so a text control that is itself a window gets Calibri.
    if (IsTextControl(Widget))
      Widget->setFont(StyledFont(Widget->font(), "Calibri", 10));
    else if (Widget->isWindow())
      Widget->setFont(StyledFont(Widget->font(), "Segoe UI", 9));
  });
}

namespace {

void CollectByPosition(QWidget* Container, std::vector<QWidget*>& Order) {
  std::vector<QWidget*> Children;
  for (QObject* Child : Container->children())
    if (auto* Widget = qobject_cast<QWidget*>(Child); Widget && !Widget->isWindow())
      Children.push_back(Widget);
  std::stable_sort(Children.begin(), Children.end(), [](const QWidget* A, const QWidget* B) {
    // For example, a widget at (x 10, y 0) precedes one at (x 0, y 5), because the top coordinate
    // is compared first.
    return A->y() != B->y() ? A->y() < B->y() : A->x() < B->x();
  });
  for (QWidget* Child : Children) {
    if (Child->focusPolicy() & Qt::TabFocus)
      Order.push_back(Child);
    // Recursion runs whether or not the child is focusable, so controls inside a plain frame still
    // follow it in order.
    CollectByPosition(Child, Order);
  }
}

}  // namespace

void ArrangeTabOrder(QWidget* Root) {
  std::vector<QWidget*> Order;
  CollectByPosition(Root, Order);
  // Each widget is chained to the next. With fewer than two focusable widgets, nothing changes.
  for (size_t I = 1; I < Order.size(); ++I)
    QWidget::setTabOrder(Order[I - 1], Order[I]);
}

TIdleUpdater::TIdleUpdater(std::function<void()> Update, QObject* Parent)
    : QObject(Parent), FUpdate(std::move(Update)) {
  // This uses the dispatcher of the constructing thread. Using this as the connection context
  // disconnects the handler when the updater is destroyed, and CallGuarded keeps exceptions from
  // Update out of Qt.
  connect(QAbstractEventDispatcher::instance(), &QAbstractEventDispatcher::aboutToBlock, this,
          [this] { CallGuarded(FUpdate); });
}

QWidget* EmbedFrame(QWidget* Frame, QWidget* Parent) {
  Assert(Frame != nullptr, "Sources/uVCLUtils", 511);
  Frame->setParent(Parent);
  Frame->setObjectName(QString());
  auto* Layout = qobject_cast<QBoxLayout*>(Parent->layout());
  // A parent without a box layout gets a margin-free, spacing-free vertical layout.
  if (!Layout) {
    Layout = new QVBoxLayout(Parent);
    Layout->setContentsMargins(0, 0, 0, 0);
    Layout->setSpacing(0);
  }
  // Stretch factor 1 lets the frame take the free space.
  Layout->addWidget(Frame, 1);
  return Frame;
}

void SetActionCaption(QAction* Action, const QString& Caption, bool Ellipsis, const QString& Hint) {
  Assert(Action != nullptr, "Sources/uVCLUtils", 257);
  Action->setText(Caption);
  // Tooltip and status tip show the caption without the ellipsis added below.
  const QString ShownHint = Hint.isEmpty() ? Caption : Hint;
  Action->setToolTip(ShownHint);
  Action->setStatusTip(ShownHint);
  if (Ellipsis)
    Action->setText(Caption + QString(QChar(0x2026)));
}
