#pragma once

// The caption strip placed across the top of a panel: a 21-pixel painted bar
// with a caption, an optional link at its right edge, and 4-pixel gaps.

#include <QWidget>

#include "uMethod.h"

class QLabel;
class TBackground;

class TfrmHeader : public QWidget {
  Q_OBJECT

public:
  explicit TfrmHeader(QWidget* Parent = nullptr);

  QLabel* laCaption() const { return FCaption; }
  QLabel* laLink() const { return FLink; }
  TBackground* Background() const { return FBackground; }

  // Adds a 4-pixel gap above (Top) or below the bar; the frame grows with it.
  void AddSpacer(bool Top);

  // Raised by a click on the link, or a double click on the caption while
  // the link shows; sender: this frame.
  using TLinkClickEvent = TMethod<void(TfrmHeader* Sender)>;
  void SetOnLinkClick(TLinkClickEvent Handler) { FOnLinkClick = Handler; }

protected:
  bool eventFilter(QObject* Watched, QEvent* Event) override;

private:
  void LinkClick();

  TBackground* FBackground;
  QLabel* FImage;
  QLabel* FCaption;
  QLabel* FLink;
  QLabel* FLinkSpace;
  TLinkClickEvent FOnLinkClick;
  int FHeight = 21;
};

enum class THeaderAlign { Top, Bottom };

// Places a header strip showing Caption in Panel (at its top or bottom), with
// a gap above the bar when TopGap and always one below it. Panel owns it.
TfrmHeader* AddHeader(const QString& Caption, QWidget* Panel, bool TopGap, THeaderAlign Align = THeaderAlign::Top);
