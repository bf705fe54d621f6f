/*
 * Strokes a rounded outline along the inside of the widget's bounds and leaves the painter's state
 * as it was.
 */
#include "recorder/app/widgets/focus_ring.h"

#include <QPainter>
#include <QPainterPath>
#include <QWidget>

namespace recorder {

namespace {
constexpr double ringRadius = 10;
constexpr double ringWidth = 2;
}  // namespace

void drawFocusRing(QPainter& painter, const QWidget& widget) {
  painter.save();
  painter.setOpacity(1);
  QPainterPath ring;
  // A stroke is centred on its path, so a path 1 inside with radius 9 gives an outer edge of
  // radius 10.
  const double inset = ringWidth / 2;
  ring.addRoundedRect(QRectF(widget.rect()).adjusted(inset, inset, -inset, -inset), ringRadius - inset,
                      ringRadius - inset);
  painter.strokePath(ring, QPen(widget.palette().color(QPalette::Highlight), ringWidth));
  painter.restore();
}

}  // namespace recorder
