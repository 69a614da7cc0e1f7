/*
 * Builds a fixed-size dialog from three stacked parts: a client area for subclasses, a sunken
 * rule, and a right-aligned OK and Cancel row. OK is routed through a QAction: the button triggers
 * the action, the action runs DoOk, and the action's text and enabled state are copied back onto
 * the button. alFormUpdate feeds CanOk into that enabled state. Execute reports whether the dialog
 * ended accepted.
 */
#include "fuCoreDialog.h"

#include <QAction>
#include <QBoxLayout>
#include <QCoreApplication>
#include <QFrame>
#include <QPushButton>

#include "uVCLUtilsGui.h"

TfmCoreDialog::TfmCoreDialog(QWidget* Owner, int HelpContext) : TfmModalForm(Owner, HelpContext) {
  // A dialog border: the user cannot resize it.
  setFixedSize(391, 226);
  auto* Layout = new QVBoxLayout(this);
  Layout->setContentsMargins(0, 0, 0, 0);
  Layout->setSpacing(0);

  FClient = new QWidget(this);
  FClient->setObjectName("pnlClient");
  Layout->addWidget(FClient, 1);

  FBottomBevel = new QFrame(this);
  FBottomBevel->setObjectName("bvBottom");
  FBottomBevel->setFrameShape(QFrame::HLine);
  FBottomBevel->setFrameShadow(QFrame::Sunken);
  FBottomBevel->setFixedHeight(4);
  Layout->addWidget(FBottomBevel);

  FButtons = new QWidget(this);
  FButtons->setObjectName("pnlButtons");
  FButtons->setFixedHeight(41);
  auto* ButtonRow = new QHBoxLayout(FButtons);
  ButtonRow->setContentsMargins(8, 8, 8, 8);
  ButtonRow->addStretch(1);
  FOkButton = new QPushButton(FButtons);
  FOkButton->setObjectName("buOk");
  FOkButton->setFixedSize(75, 25);
  FOkButton->setDefault(true);
  FCancelButton = new QPushButton(FButtons);
  FCancelButton->setObjectName("buCancel");
  FCancelButton->setFixedSize(75, 25);
  ButtonRow->addWidget(FOkButton);
  ButtonRow->addWidget(FCancelButton);
  Layout->addWidget(FButtons);

  FOk = new QAction(this);
  FOk->setObjectName("aOk");
  connect(FOk, &QAction::triggered, this, Guarded([this] { aOkExecute(); }));
  // QAction::changed fires on text and enabled changes, so LoadCaptions and alFormUpdate, which
  // touch only the action, reach the button through here.
  connect(FOk, &QAction::changed, this, [this] {
    FOkButton->setText(FOk->text());
    FOkButton->setEnabled(FOk->isEnabled());
  });
  connect(FOkButton, &QPushButton::clicked, FOk, &QAction::trigger);
  // Cancel bypasses the action, so CanOk never blocks it, and Execute then returns false.
  connect(FCancelButton, &QPushButton::clicked, this, &QDialog::reject);
  FActionUpdater = new TIdleUpdater([this] { alFormUpdate(); }, this);
  FActionUpdater->setObjectName("alForm");
}

bool TfmCoreDialog::Execute() { return exec() == QDialog::Accepted; }

void TfmCoreDialog::DoOk() { accept(); }

void TfmCoreDialog::LoadCaptions() {
  TfmModalForm::LoadCaptions();
  FOk->setText(QCoreApplication::translate("TfmCoreDialog", "OK"));
  FCancelButton->setText(QCoreApplication::translate("TfmCoreDialog", "Cancel"));
}

void TfmCoreDialog::aOkExecute() { DoOk(); }

void TfmCoreDialog::alFormUpdate() { FOk->setEnabled(CanOk()); }
