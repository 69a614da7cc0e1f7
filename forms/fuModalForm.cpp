#include "fuModalForm.h"

#include "uVCLUtilsGui.h"

TfmModalForm::TfmModalForm(QWidget* Owner, int HelpContext) : QDialog(Owner), FHelpContext(HelpContext) {
  // Qt scales for the screen's pixel density by itself and centres a dialog
  // on its parent window.
  resize(445, 243);
  setBackgroundRole(QPalette::Button);
}

void TfmModalForm::showEvent(QShowEvent* Event) {
  QDialog::showEvent(Event);
  ApplyVisualStyle(this);
  ArrangeTabOrder(this);
  QWidget* Focus = GetFocusControl();
  bool Reachable = Focus != nullptr;
  for (QWidget* Widget = Focus; Widget && Reachable; Widget = Widget->parentWidget())
    Reachable = !Widget->isHidden() && Widget->isEnabled();
  if (Reachable)
    Focus->setFocus(Qt::OtherFocusReason);
}
