#pragma once

// A dialog around a multi-line text area, with a title and an optional
// header strip above the text.

#include <QStringList>

#include "fuCoreDialog.h"

class QPlainTextEdit;

class TfmTextEditor : public TfmCoreDialog {
public:
  // Header empty: no header strip.
  TfmTextEditor(QWidget* Owner, const QString& Title, const QString& Header);

  // The text area's lines: a final line break ends the last line rather than
  // starting an empty one, and an empty area has no lines.
  QStringList Lines() const;
  void SetLines(const QStringList& Lines);

  QPlainTextEdit* edText() const { return FText; }

protected:
  QWidget* GetFocusControl() override;
  // The panel holding the text area.
  QWidget* pnlContent() const { return FContent; }

private:
  QWidget* FContent;
  QPlainTextEdit* FText;
};
