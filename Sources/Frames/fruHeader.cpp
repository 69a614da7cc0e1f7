/*
 * Builds a header strip: a fixed-height painted bar holding an indent image, a caption that takes
 * the spare width, a hidden link and a two-space filler, laid out left to right. AddSpacer adds
 * gaps above or below the bar and grows the frame's fixed height to match. The frame filters its
 * own link and caption events and turns a left-button release on the link, or a double click on
 * the caption while the link is not hidden, into the OnLinkClick callback. AddHeader builds one
 * inside a panel and inserts it at the top or bottom of the panel's box layout.
 */
#include "fruHeader.h"

#include <QBoxLayout>
#include <QEvent>
#include <QLabel>
#include <QMouseEvent>

#include "uExPanel.h"
#include "uMainThread.h"

namespace {
// FHeight in the header also starts at 21, so the frame's height begins as the bar alone and each
// AddSpacer adds SpacerHeight to it.
constexpr int BarHeight = 21;
constexpr int SpacerHeight = 4;
}  // namespace

TfrmHeader::TfrmHeader(QWidget* Parent) : QWidget(Parent) {
  setObjectName("frmHeader");
  auto* Layout = new QVBoxLayout(this);
  Layout->setContentsMargins(0, 0, 0, 0);
  Layout->setSpacing(0);

  FBackground = new TBackground(QColor(224, 224, 224), this);
  FBackground->setFixedHeight(BarHeight);
  Layout->addWidget(FBackground);

  auto* Bar = new QHBoxLayout(FBackground);
  Bar->setContentsMargins(0, 0, 0, 0);
  Bar->setSpacing(0);

  // Without a bitmap the image only indents the caption.
  FImage = new QLabel(FBackground);
  FImage->setObjectName("imgHeader");
  FImage->setFixedWidth(4);
  FImage->setAlignment(Qt::AlignCenter);

  FCaption = new QLabel(FBackground);
  FCaption->setObjectName("laCaption");
  FCaption->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
  FCaption->setLayoutDirection(Qt::LeftToRight);
  // An ignored horizontal policy lets the caption shrink below its text width, so a long caption
  // is cut off instead of widening the strip; the stretch factor given when it is added hands it
  // all spare width and pushes the link to the right edge.
  FCaption->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
  QFont CaptionFont = FCaption->font();
  CaptionFont.setPointSize(8);
  CaptionFont.setBold(false);
  CaptionFont.setItalic(false);
  FCaption->setFont(CaptionFont);
  FCaption->setForegroundRole(QPalette::WindowText);

  FLink = new QLabel(FBackground);
  FLink->setObjectName("laLink");
  QFont LinkFont = FLink->font();
  LinkFont.setUnderline(true);
  FLink->setFont(LinkFont);
  FLink->setForegroundRole(QPalette::Link);
  FLink->setCursor(Qt::PointingHandCursor);
  FLink->setVisible(false);

  FLinkSpace = new QLabel("  ", FBackground);
  FLinkSpace->setObjectName("laLinkSpace");

  Bar->addWidget(FImage);
  Bar->addWidget(FCaption, 1);
  Bar->addWidget(FLink);
  Bar->addWidget(FLinkSpace);

  // QLabel has no click signal, so both labels route their mouse events through eventFilter.
  FLink->installEventFilter(this);
  FCaption->installEventFilter(this);
  setFixedHeight(FHeight);
}

void TfrmHeader::AddSpacer(bool Top) {
  auto* Spacer = new QWidget(this);
  Spacer->setObjectName(Top ? "spTop" : "spBottom");
  Spacer->setFixedHeight(SpacerHeight);
  // The static_cast relies on the layout still being the QVBoxLayout made in the constructor.
  auto* Layout = static_cast<QVBoxLayout*>(layout());
  if (Top)
    Layout->insertWidget(0, Spacer);
  else
    Layout->addWidget(Spacer);
  // With both gaps the frame is 21 + 4 + 4 = 29 pixels high.
  FHeight += SpacerHeight;
  setFixedHeight(FHeight);
}

bool TfrmHeader::eventFilter(QObject* Watched, QEvent* Event) {
  // After calling LinkClick the filter still returns the base filter's answer, so the event also
  // reaches the label as usual.
  if (Watched == FLink && Event->type() == QEvent::MouseButtonRelease &&
      static_cast<QMouseEvent*>(Event)->button() == Qt::LeftButton)
    LinkClick();
  else if (Watched == FCaption && Event->type() == QEvent::MouseButtonDblClick && !FLink->isHidden())
    LinkClick();
  return QWidget::eventFilter(Watched, Event);
}

// CallGuarded keeps an exception raised by the handler from propagating out of Qt's event
// delivery.
void TfrmHeader::LinkClick() {
  if (FOnLinkClick)
    CallGuarded([this] { FOnLinkClick(this); });
}

TfrmHeader* AddHeader(const QString& Caption, QWidget* Panel, bool TopGap, THeaderAlign Align) {
  auto* Header = new TfrmHeader(Panel);
  Header->setObjectName(QString());
  Header->laCaption()->setText(Caption);
  // The top gap goes in at index 0, above the bar; the bottom gap is always appended below it.
  if (TopGap)
    Header->AddSpacer(true);
  Header->AddSpacer(false);

  // A panel without a box layout gets a margin-free vertical one.
  auto* Layout = qobject_cast<QBoxLayout*>(Panel->layout());
  if (!Layout) {
    Layout = new QVBoxLayout(Panel);
    Layout->setContentsMargins(0, 0, 0, 0);
    Layout->setSpacing(0);
  }
  // Top inserts at index 0, so a header added later with Top lands above one added earlier.
  if (Align == THeaderAlign::Top)
    Layout->insertWidget(0, Header);
  else
    Layout->addWidget(Header);
  return Header;
}
