/*
 * Fills a rounded rectangle and strokes a border whose outer edge meets the same bounds.
 */
#include "recorder/app/widgets/layer.h"

#include <QPainter>
#include <algorithm>

namespace recorder {

QPainterPath Layer::outline(const QRectF& bounds) const {
  QPainterPath path;
  path.addRoundedRect(bounds, cornerRadius, cornerRadius);
  return path;
}

void Layer::drawBackground(QPainter& painter, const QRectF& bounds) const {
  painter.fillPath(outline(bounds), background);
}

void Layer::drawBorder(QPainter& painter, const QRectF& bounds) const {
  if (borderWidth <= 0) return;
  // A stroke is centred on its path, so the path moves in by half the width: width 1 and radius 12
  // give inset 0.5 and radius 11.5.
  const double half = borderWidth / 2;
  const double radius = std::max(cornerRadius - half, 0.0);
  QPainterPath border;
  border.addRoundedRect(bounds.adjusted(half, half, -half, -half), radius, radius);
  painter.strokePath(border, QPen(this->border, borderWidth));
}

}  // namespace recorder
