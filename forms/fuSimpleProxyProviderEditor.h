/*
 * Declares the provider editor dialog. It is a text editor with a description line above its text,
 * read and set through GetDescription and SetDescription, and it exposes the description's label
 * and edit.
 */
#pragma once

// The provider editor: a one-line description above the list's lines.

#include "fuTextEditor.h"

class QLabel;
class QLineEdit;

class TfmSimpleProxyProviderEditor : public TfmTextEditor {
public:
  TfmSimpleProxyProviderEditor(QWidget* Owner, const QString& Title, const QString& Header);

  QString GetDescription() const;
  void SetDescription(const QString& Text);

  QLabel* laCaption() const { return FCaptionLabel; }
  QLineEdit* edCaption() const { return FCaptionEdit; }

protected:
  void LoadCaptions() override;

private:
  QWidget* FDescription;
  QLabel* FCaptionLabel;
  QLineEdit* FCaptionEdit;
};
