#include "fuModalForm.h"

#include <QApplication>

#include "uVCLUtilsGui.h"

TfmModalForm::TfmModalForm(QWidget* Owner, int HelpContext) : QDialog(Owner), FHelpContext(HelpContext) {
  // Qt scales for the screen's pixel density by itself and centres a dialog
  // on its parent window.
  resize(445, 243);
  setBackgroundRole(QPalette::Button);
  // Tahoma at 11 pixels until the visual style replaces it when the form is
  // shown; where Tahoma is missing, the desktop's own family.
  QFont Font = font();
  Font.setFamilies({"Tahoma", QApplication::font().family()});
  Font.setPixelSize(11);
  setFont(Font);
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
