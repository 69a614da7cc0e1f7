/*
 * Paints a widget's background from one base colour and the palette's Button colour. The whole
 * rect is first filled with the panel colour. A 1-pixel inset then gets a white gradient. A
 * further inset gets an upper and a lower gradient, and the edges get a border of tints of the
 * darkened base. Colour blends round each channel to an integer, and FillGradient lays out its
 * horizontal bands with MulDiv. TBackground keeps its base colour and repaints through
 * PaintBackground on every paint event.
 */
#include "uExPanel.h"

#include <QPainter>
#include <QPalette>

#include <cstdint>
#include <cstdlib>

namespace {

// Numerator / Denominator (both not negative) to the nearest integer, halves to even.
int RoundHalfEven(int64_t Numerator, int64_t Denominator) {
  // Denominator must be nonzero. For example, 250/100 gives quotient 2 with twice the remainder
  // equal to 100, and 2 is even, so the result is 2; 350/100 gives 4.
  const int64_t Quotient = Numerator / Denominator;
  const int64_t Twice = 2 * (Numerator % Denominator);
  if (Twice > Denominator || (Twice == Denominator && Quotient % 2 != 0))
    return static_cast<int>(Quotient + 1);
  return static_cast<int>(Quotient);
}

int LightenChannel(int Channel, int Percent) {
  // The two parts are rounded separately. For Channel 100 and Percent 30: 3000/100 = 30, plus
  // 17850/100 = 178.5, which rounds to the even 178, giving 208.
  return RoundHalfEven(int64_t{Percent} * Channel, 100) + RoundHalfEven(25500 - 255 * int64_t{Percent}, 100);
}

int DarkenChannel(int Channel, int Percent) {
  // For Channel 255 and Percent 80: 20400/100 = 204.
  return RoundHalfEven(int64_t{Percent} * Channel, 100);
}

}  // namespace

QColor LightenColor(const QColor& Color, int Percent) {
  return QColor(LightenChannel(Color.red(), Percent), LightenChannel(Color.green(), Percent),
                LightenChannel(Color.blue(), Percent));
}

QColor DarkenColor(const QColor& Color, int Percent) {
  return QColor(DarkenChannel(Color.red(), Percent), DarkenChannel(Color.green(), Percent),
                DarkenChannel(Color.blue(), Percent));
}

int MulDiv(int A, int B, int C) {
  const int64_t Product = int64_t{A} * B;
  const int64_t Quotient = Product / C;
  // The division truncates toward zero, so the remainder takes the product's sign. C must be
  // nonzero.
  const int64_t Remainder = Product % C;
  if (2 * std::llabs(Remainder) >= std::llabs(int64_t{C}))
    return static_cast<int>(Quotient + ((Product < 0) != (C < 0) ? -1 : 1));
  return static_cast<int>(Quotient);
}

void FillGradient(QPainter& Painter, const QRect& Rect, const QColor& From, const QColor& To) {
  const int Height = Rect.height();
  if (Height <= 0)
    return;
  if (From == To) {
    Painter.fillRect(Rect, From);
    return;
  }
  // Heights of 256 or less get one band per row. Taller rects share 256 bands.
  const int Bands = Height > 256 ? 256 : Height;
  // One band takes From; MulDiv by zero is left alone there.
  const int Steps = Bands > 1 ? Bands - 1 : 1;
  int Top = Rect.top();
  for (int Band = 0; Band < Bands; ++Band) {
    // Each band's bottom is computed from the rect's top rather than by adding to the last bottom,
    // so rounding never drifts and the last band ends exactly at the rect's bottom. For Height
    // 300: band 0 ends at 300/256 → 1, and band 255 ends at 300.
    const int Bottom = Rect.top() + MulDiv(Band + 1, Height, Bands);
    // Band 0 takes From exactly, and the last band (Band == Steps) takes To exactly.
    const QColor Color(From.red() + MulDiv(Band, To.red() - From.red(), Steps),
                       From.green() + MulDiv(Band, To.green() - From.green(), Steps),
                       From.blue() + MulDiv(Band, To.blue() - From.blue(), Steps));
    Painter.fillRect(QRect(Rect.left(), Top, Rect.width(), Bottom - Top), Color);
    Top = Bottom;
  }
}

void PaintBackground(QPainter& Painter, const QRect& Rect, const QColor& Base, const QColor& Panel) {
  // Edges as exclusive coordinates.
  const int L = Rect.left(), T = Rect.top(), Rt = Rect.left() + Rect.width(), B = Rect.top() + Rect.height();
  const QColor White(255, 255, 255);

  Painter.fillRect(Rect, Panel);
  const QRect Inner = Rect.adjusted(1, 1, -1, -1);
  FillGradient(Painter, Inner, White, LightenColor(Base, 30));

  const int Half = Inner.height() / 2;
  const QRect Inner2 = Inner.adjusted(1, 1, -1, -1);
  const int Inner2Bottom = Inner2.top() + Inner2.height();
  // Upper ends where Lower begins when Inner's height is even. For Inner height 20 (Half 10),
  // Inner2 spans rows 2..19, so Upper covers rows 2..10 and Lower covers rows 11..19. With an odd
  // height the two share one row, which Lower paints last.
  const QRect Upper(Inner2.left(), Inner2.top(), Inner2.width(), Inner2Bottom - Half + 1 - Inner2.top());
  const QRect Lower(Inner2.left(), Inner2.top() + Half - 1, Inner2.width(), Inner2Bottom - (Inner2.top() + Half - 1));
  FillGradient(Painter, Upper, White, LightenColor(Base, 80));
  FillGradient(Painter, Lower, Base, LightenColor(Base, 70));

  const QColor K = DarkenColor(Base, 80);
  const QColor A = LightenColor(K, 90);
  const QColor Z = LightenColor(K, 60);
  // The top and bottom lines skip the outermost corner pixels, which keep the panel colour from
  // the first fill. This is what gives the border its rounded look.
  Painter.fillRect(QRect(L + 1, T, Rt - 1 - (L + 1), 1), A);
  Painter.fillRect(QRect(L + 1, B - 1, Rt - 1 - (L + 1), 1), Z);
  FillGradient(Painter, QRect(L, T + 1, 1, B - 1 - (T + 1)), A, Z);
  FillGradient(Painter, QRect(Rt - 1, T + 1, 1, B - 1 - (T + 1)), A, Z);
  const QColor TopCorner = LightenColor(Z, 60);
  const QColor BottomCorner = LightenColor(Z, 70);
  // The pixels just inside the corners get lighter tints of the bottom border colour.
  Painter.fillRect(QRect(L + 1, T + 1, 1, 1), TopCorner);
  Painter.fillRect(QRect(Rt - 2, T + 1, 1, 1), TopCorner);
  Painter.fillRect(QRect(L + 1, B - 2, 1, 1), BottomCorner);
  Painter.fillRect(QRect(Rt - 2, B - 2, 1, 1), BottomCorner);
}

TBackground::TBackground(const QColor& BaseColor, QWidget* Parent) : QWidget(Parent), FBaseColor(BaseColor) {
  // paintEvent covers every pixel.
  setAttribute(Qt::WA_OpaquePaintEvent);
}

void TBackground::paintEvent(QPaintEvent*) {
  QPainter Painter(this);
  // The Button colour is what shows through at the four outer corner pixels.
  PaintBackground(Painter, rect(), FBaseColor, palette().color(QPalette::Button));
}
