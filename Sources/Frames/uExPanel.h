#pragma once

// The painted bar under a header strip, and the colour blends it is drawn with.

#include <QColor>
#include <QRect>
#include <QWidget>

class QPainter;

// P percent of Color mixed with white, per channel; halves round to even.
QColor LightenColor(const QColor& Color, int Percent);
// P percent of Color mixed with black, per channel; halves round to even.
QColor DarkenColor(const QColor& Color, int Percent);

// a * b / c rounded to the nearest integer, halves away from zero.
int MulDiv(int A, int B, int C);

// Paints Rect top to bottom in at most 256 bands from From to To.
void FillGradient(QPainter& Painter, const QRect& Rect, const QColor& From, const QColor& To);

// The whole bar: panel colour in the corners, a two-part gradient inside and
// a rounded border, all derived from the base colour.
void PaintBackground(QPainter& Painter, const QRect& Rect, const QColor& Base, const QColor& Panel);

class TBackground : public QWidget {
public:
  explicit TBackground(const QColor& BaseColor, QWidget* Parent = nullptr);
  const QColor& BaseColor() const { return FBaseColor; }

protected:
  void paintEvent(QPaintEvent* Event) override;

private:
  QColor FBaseColor;
};
