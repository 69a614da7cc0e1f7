#pragma once

// The base of the program's modal forms: centred on its owner, styled, tab
// order by position and initial focus when shown.

#include <QDialog>
#include <memory>
#include <utility>

class TfmModalForm : public QDialog {
public:
  TfmModalForm(QWidget* Owner, int HelpContext);

  int HelpContext() const { return FHelpContext; }

  // Constructs a form, then lets it load its texts.
  template <class T, class... Args>
  static std::unique_ptr<T> Create(Args&&... A) {
    std::unique_ptr<T> Form(new T(std::forward<Args>(A)...));
    static_cast<TfmModalForm*>(Form.get())->LoadCaptions();
    return Form;
  }

protected:
  // Sets the form's texts; runs once, right after construction.
  virtual void LoadCaptions() {}
  // The control that takes the focus when the form shows; none here.
  virtual QWidget* GetFocusControl() { return nullptr; }

  void showEvent(QShowEvent* Event) override;

private:
  int FHelpContext;
};
