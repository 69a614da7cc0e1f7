#pragma once

// A modal dialog with OK and Cancel; OK's state comes from CanOk.

#include "fuModalForm.h"

class QAction;
class QFrame;
class QPushButton;
class TIdleUpdater;

class TfmCoreDialog : public TfmModalForm {
public:
  TfmCoreDialog(QWidget* Owner, int HelpContext);

  // Shows the dialog modally; true when it was closed with OK.
  bool Execute();

  QAction* aOk() const { return FOk; }
  QPushButton* buOk() const { return FOkButton; }
  QPushButton* buCancel() const { return FCancelButton; }

protected:
  // The area above the buttons, for the subclasses' controls.
  QWidget* ClientArea() const { return FClient; }

  virtual void DoOk();
  virtual bool CanOk() { return true; }
  void LoadCaptions() override;

private:
  void aOkExecute();
  void alFormUpdate();

  QWidget* FClient;
  QFrame* FBottomBevel;
  QWidget* FButtons;
  QPushButton* FOkButton;
  QPushButton* FCancelButton;
  QAction* FOk;
  TIdleUpdater* FActionUpdater;
};
