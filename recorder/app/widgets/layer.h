// Layer: what a layer-backed view draws behind its content: its bounds as a
// rounded rectangle filled with a colour, and a border that lies inside the
// bounds, as a platform layer's border does.
//
// Threading: main thread, inside a paint event.
#pragma once

#include <QColor>
#include <QPainterPath>
#include <QRectF>

class QPainter;

namespace recorder {

struct Layer {
  QColor background = Qt::transparent;
  double cornerRadius = 0;
  double borderWidth = 0;
  QColor border = Qt::transparent;

  // The bounds rounded by the corner radius: the fill, and the clip of a
  // layer that masks its content to its bounds.
  QPainterPath outline(const QRectF& bounds) const;
  void drawBackground(QPainter& painter, const QRectF& bounds) const;
  void drawBorder(QPainter& painter, const QRectF& bounds) const;
};

}  // namespace recorder
