/*
 * Tests the header strip's drawing helpers and widget. LightenColor, DarkenColor and MulDiv are
 * checked against worked numbers. FillGradient and PaintBackground are read back pixel by pixel
 * from images that Paint renders. AddHeader's strip is checked for height, placement and link
 * clicks.
 */
#include "fruHeader.h"

#include <QImage>
#include <QLabel>
#include <QPainter>
#include <QTest>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include "uExPanel.h"

namespace {

// One grey case: the same Channel goes into all three components, and each expected result is a
// grey too.
struct TBlendCase {
  const char* Name;
  int Channel;
  int Percent;
  int Lightened;
  int Darkened;
};

// Darkened is the channel times Percent; Lightened adds white times the rest. For border 60%, 179
// × 0.6 = 107.4 gives 107, and 107.4 + 102 gives 209.
const TBlendCase BlendCases[] = {
    {"base 30%", 224, 30, 245, 67},  // 67.2 + 178.5 (half to even: 178)
    {"base 80%", 224, 80, 230, 179},
    {"base 70%", 224, 70, 233, 157},  // 156.8 + 76.5 (to 76)
    {"border 90%", 179, 90, 187, 161},  // 161.1 + 25.5 (to 26)
    {"border 60%", 179, 60, 209, 107},
    {"black 50%", 0, 50, 128, 0},  // 0 + 127.5 (to 128)
    {"white 0%", 255, 0, 255, 0},
    {"white 100%", 255, 100, 255, 255},
};

TEST(ColorBlends, Table) {
  for (const TBlendCase& C : BlendCases) {
    const QColor Color(C.Channel, C.Channel, C.Channel);
    EXPECT_EQ(LightenColor(Color, C.Percent), QColor(C.Lightened, C.Lightened, C.Lightened)) << C.Name;
    EXPECT_EQ(DarkenColor(Color, C.Percent), QColor(C.Darkened, C.Darkened, C.Darkened)) << C.Name;
  }
  // The border of the strip's grey: K 179 and the bottom row Z 209.
  const QColor K = DarkenColor(QColor(224, 224, 224), 80);
  EXPECT_EQ(K, QColor(179, 179, 179));
  EXPECT_EQ(LightenColor(K, 60), QColor(209, 209, 209));
}

TEST(ColorBlends, MulDivRoundsHalvesAwayFromZero) {
  EXPECT_EQ(MulDiv(1, 3, 2), 2);
  EXPECT_EQ(MulDiv(-1, 3, 2), -2);
  EXPECT_EQ(MulDiv(1, -3, 2), -2);
  EXPECT_EQ(MulDiv(7, 10, 3), 23);
  EXPECT_EQ(MulDiv(2, -10, 3), -7);
  EXPECT_EQ(MulDiv(100000, 100000, 100000), 100000);  // no 32-bit overflow
}

// Starts black, so any pixel left unpainted reads as black.
QImage Paint(int Width, int Height, const std::function<void(QPainter&)>& Draw) {
  QImage Image(Width, Height, QImage::Format_RGB32);
  Image.fill(Qt::black);
  QPainter Painter(&Image);
  Draw(Painter);
  return Image;
}

TEST(FillGradient, BandsRunFromFirstToLastColour) {
  const QImage Image = Paint(2, 10, [](QPainter& P) {
    FillGradient(P, QRect(0, 0, 2, 10), QColor(0, 0, 0), QColor(90, 180, 9));
  });
  EXPECT_EQ(QColor(Image.pixel(0, 0)), QColor(0, 0, 0));
  EXPECT_EQ(QColor(Image.pixel(1, 9)), QColor(90, 180, 9));
  // 90·5/9 = 50, 180·5/9 = 100 and 9·5/9 = 5.
  EXPECT_EQ(QColor(Image.pixel(0, 5)), QColor(50, 100, 5));  // band 5 of 9 steps

  // 300 rows take 256 bands; empty and negative heights paint nothing.
  const QImage Tall = Paint(1, 300, [](QPainter& P) {
    FillGradient(P, QRect(0, 0, 1, 300), QColor(0, 0, 0), QColor(255, 255, 255));
    // Drawn over the tall gradient; if it painted, row 0 would read 9,9,9.
    FillGradient(P, QRect(0, 0, 1, 0), QColor(9, 9, 9), QColor(1, 1, 1));
  });
  EXPECT_EQ(QColor(Tall.pixel(0, 0)), QColor(0, 0, 0));
  EXPECT_EQ(QColor(Tall.pixel(0, 299)), QColor(255, 255, 255));
  // Band i ends at MulDiv(i + 1, 300, 256): band 1 is row 1, band 2 rows 2 and 3.
  EXPECT_EQ(QColor(Tall.pixel(0, 1)), QColor(1, 1, 1));
  // MulDiv(2, 300, 256) = 2.34 gives 2 and MulDiv(3, 300, 256) = 3.52 gives 4, so band 2 covers
  // rows 2 and 3.
  EXPECT_EQ(QColor(Tall.pixel(0, 2)), QColor(2, 2, 2));
  EXPECT_EQ(QColor(Tall.pixel(0, 3)), QColor(2, 2, 2));
}

TEST(PaintBackground, CornersBorderAndHalvesOfTheBar) {
  const QColor Base(224, 224, 224), Panel(10, 20, 30);
  const int W = 100, H = 21;
  const QImage Image = Paint(W, H, [&](QPainter& P) { PaintBackground(P, QRect(0, 0, W, H), Base, Panel); });
  auto At = [&Image](int X, int Y) { return QColor(Image.pixel(X, Y)); };

  // The four corner pixels are left in the panel colour.
  for (const QPoint Corner : {QPoint(0, 0), QPoint(W - 1, 0), QPoint(0, H - 1), QPoint(W - 1, H - 1)})
    EXPECT_EQ(At(Corner.x(), Corner.y()), Panel) << Corner.x() << "," << Corner.y();
  // A is 187, from the border 90% case: 161.1 + 25.5.
  const QColor K(179, 179, 179), A = LightenColor(K, 90), Z(209, 209, 209);
  EXPECT_EQ(At(1, 0), A);
  EXPECT_EQ(At(W - 2, 0), A);
  EXPECT_EQ(At(50, H - 1), Z);
  EXPECT_EQ(At(0, 1), A);       // the side columns run from A ...
  EXPECT_EQ(At(W - 1, H - 2), Z);  // ... to Z
  // The inner ring's corners: lighter at top left, less light at bottom right.
  EXPECT_EQ(At(1, 1), LightenColor(Z, 60));
  EXPECT_EQ(At(W - 2, H - 2), LightenColor(Z, 70));
  // Upper half starts white, lower half starts at the base colour on the
  // shared middle row and ends lightened by 70 percent.
  EXPECT_EQ(At(50, 2), QColor(255, 255, 255));
  // Row 10 is the middle of rows 0 to 20, where both halves meet.
  EXPECT_EQ(At(50, 10), Base);
  EXPECT_EQ(At(50, H - 3), LightenColor(Base, 70));
  // The one-pixel ring inside the border belongs to the first gradient.
  EXPECT_EQ(At(50, 1), QColor(255, 255, 255));
}

TEST(TfrmHeader, StripHeightsAndPlacement) {
  QWidget Panel;
  auto* Content = new QLabel("content", &Panel);
  (new QVBoxLayout(&Panel))->addWidget(Content);
  // Passing true makes the taller strip, 29 against 25; the strip goes first in the panel's
  // layout.
  TfrmHeader* Header = AddHeader("Источники прокси", &Panel, true);
  EXPECT_EQ(Header->height(), 29);
  EXPECT_EQ(Header->laCaption()->text(), "Источники прокси");
  EXPECT_TRUE(Header->objectName().isEmpty());
  EXPECT_EQ(Panel.layout()->indexOf(Header), 0);  // above what the panel held

  QWidget Other;
  EXPECT_EQ(AddHeader("x", &Other, false)->height(), 25);
}

// Counts link-click events.
struct TClicks {
  int Count = 0;
  void Clicked(TfrmHeader*) { ++Count; }
};

TEST(TfrmHeader, LinkClicksOnlyWhileTheLinkShows) {
  QWidget Panel;
  TfrmHeader* Header = AddHeader("caption", &Panel, true);
  TClicks Clicks;
  Header->SetOnLinkClick(TfrmHeader::TLinkClickEvent::Bind<&TClicks::Clicked>(&Clicks));
  Panel.resize(300, 40);
  Panel.show();

  // While the link is hidden, a double click on the caption fires nothing; once it shows, that
  // double click and a click on the link each fire once.
  QTest::mouseDClick(Header->laCaption(), Qt::LeftButton);
  EXPECT_EQ(Clicks.Count, 0);

  Header->laLink()->setText("more");
  Header->laLink()->show();
  QTest::mouseDClick(Header->laCaption(), Qt::LeftButton);
  EXPECT_EQ(Clicks.Count, 1);
  QTest::mouseClick(Header->laLink(), Qt::LeftButton);
  EXPECT_EQ(Clicks.Count, 2);
}

}  // namespace
