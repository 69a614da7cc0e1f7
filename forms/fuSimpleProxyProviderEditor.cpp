/*
 * Adds a fixed-height description panel, holding a labelled one-line edit, above the text area of
 * the text editor dialog. GetDescription and SetDescription read and write that edit. LoadCaptions
 * sets the label's translated text after the base captions.
 */
#include "fuSimpleProxyProviderEditor.h"

#include <QBoxLayout>
#include <QCoreApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>

TfmSimpleProxyProviderEditor::TfmSimpleProxyProviderEditor(QWidget* Owner, const QString& Title,
                                                           const QString& Header)
    : TfmTextEditor(Owner, Title, Header) {
  FDescription = new QWidget(ClientArea());
  FDescription->setObjectName("pnlProviderDescription");
  FDescription->setFixedHeight(49);
  auto* Layout = new QVBoxLayout(FDescription);
  Layout->setContentsMargins(8, 8, 5, 0);
  Layout->setSpacing(2);
  FCaptionLabel = new QLabel(FDescription);
  FCaptionLabel->setObjectName("laCaption");
  FCaptionEdit = new QLineEdit(FDescription);
  FCaptionEdit->setObjectName("edCaption");
  FCaptionLabel->setBuddy(FCaptionEdit);
  Layout->addWidget(FCaptionLabel);
  Layout->addWidget(FCaptionEdit);
  Layout->addStretch(1);
  // Index 0 puts the panel above the content panel that the base constructor already added. The
  // cast works only because TfmTextEditor's constructor gives ClientArea a QVBoxLayout.
  static_cast<QBoxLayout*>(ClientArea()->layout())->insertWidget(0, FDescription);

  // With no wrapping, each list line stays on one row, and the vertical scroll bar keeps its room
  // whatever the line count.
  edText()->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  edText()->setLineWrapMode(QPlainTextEdit::NoWrap);
}

QString TfmSimpleProxyProviderEditor::GetDescription() const { return FCaptionEdit->text(); }

void TfmSimpleProxyProviderEditor::SetDescription(const QString& Text) { FCaptionEdit->setText(Text); }

void TfmSimpleProxyProviderEditor::LoadCaptions() {
  TfmTextEditor::LoadCaptions();
  FCaptionLabel->setText(QCoreApplication::translate("TfmSimpleProxyProviderEditor", "Description"));
}
