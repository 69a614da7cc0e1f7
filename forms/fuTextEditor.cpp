/*
 * Builds a fixed-size dialog whose client area holds a padded content panel filled by a plain text
 * edit, with a header added only for a non-empty Header. Lines and SetLines convert between the
 * edit's text and a list of lines joined by line feeds.
 */
#include "fuTextEditor.h"

#include <QBoxLayout>
#include <QPlainTextEdit>

#include "fruHeader.h"

TfmTextEditor::TfmTextEditor(QWidget* Owner, const QString& Title, const QString& Header)
    : TfmCoreDialog(Owner, 0) {
  setFixedSize(630, 505);
  setWindowTitle(Title);

  auto* ClientLayout = new QVBoxLayout(ClientArea());
  ClientLayout->setContentsMargins(0, 0, 0, 0);
  ClientLayout->setSpacing(0);
  FContent = new QWidget(ClientArea());
  FContent->setObjectName("pnlContent");
  ClientLayout->addWidget(FContent, 1);

  auto* ContentLayout = new QVBoxLayout(FContent);
  ContentLayout->setContentsMargins(4, 4, 4, 4);
  ContentLayout->setSpacing(0);
  FText = new QPlainTextEdit(FContent);
  FText->setObjectName("edText");
  ContentLayout->addWidget(FText, 1);

  if (!Header.isEmpty())
    AddHeader(Header, FContent, true);
}

QStringList TfmTextEditor::Lines() const {
  QString Text = FText->toPlainText();
  if (Text.isEmpty())
    return {};
  // For example, "a\nb\n" becomes "a\nb" and splits into two lines, not three with an empty last
  // one.
  if (Text.endsWith('\n'))
    Text.chop(1);
  return Text.split('\n');
}

void TfmTextEditor::SetLines(const QStringList& Lines) { FText->setPlainText(Lines.join('\n')); }

QWidget* TfmTextEditor::GetFocusControl() { return FText; }
