/*
 * Paints the tile, then the four viewfinder brackets, then the dot, each over the one before.
 * setRecording stores a flag and asks for a repaint, and paintEvent reads the flag to choose the
 * dot's colour.
 */
#include "recorder/app/widgets/brand_mark.h"

#include <QPainter>
#include <QPainterPath>

#include "recorder/app/widgets/accessibility_hidden.h"
#include "recorder/app/widgets/appearance.h"

namespace recorder {

namespace {

constexpr double tileRadius = 9;
// In the 30 by 30 size hint this leaves a 14 by 14 finder; two brackets of 4.5 on a side leave a
// gap of 5.
constexpr double viewfinderInset = 8;
constexpr double bracketLength = 4.5;
constexpr double bracketWidth = 1.8;
constexpr double dotDiameter = 7;

}  // namespace

BrandMark::BrandMark(QWidget* parent) : QWidget(parent) {
  setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
  // The heading beside it names the window; the mark only decorates it.
  hideFromAccessibility(*this);
}

void BrandMark::setRecording(bool recording) {
  recording_ = recording;
  update();
}

void BrandMark::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  const QRectF bounds = rect();

  QPainterPath tile;
  // Half a point inwards, so that the 1-point stroke centred on this path stays inside the widget.
  tile.addRoundedRect(bounds.adjusted(0.5, 0.5, -0.5, -0.5), tileRadius, tileRadius);
  painter.fillPath(tile, Qt::black);
  painter.strokePath(tile, QPen(QColor::fromRgbF(1, 1, 1, 0.16f), 1));

  const QRectF finder = bounds.adjusted(viewfinderInset, viewfinderInset, -viewfinderInset, -viewfinderInset);
  QPainterPath brackets;
  for (const QPointF corner : {finder.topLeft(), finder.topRight(), finder.bottomLeft(), finder.bottomRight()}) {
    // Each arm points into the finder. For the top right corner (22, 8) the path runs from (17.5,
    // 8) through the corner to (22, 12.5).
    const double towardsX = corner.x() == finder.left() ? bracketLength : -bracketLength;
    const double towardsY = corner.y() == finder.top() ? bracketLength : -bracketLength;
    brackets.moveTo(corner.x() + towardsX, corner.y());
    brackets.lineTo(corner);
    brackets.lineTo(corner.x(), corner.y() + towardsY);
  }
  QPen pen(Qt::white, bracketWidth, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
  painter.strokePath(brackets, pen);

  const QColor dot = recording_ ? systemRed(palette()) : systemOrange(palette());
  painter.setPen(Qt::NoPen);
  painter.setBrush(dot);
  painter.drawEllipse(bounds.center(), dotDiameter / 2, dotDiameter / 2);
}

}  // namespace recorder
