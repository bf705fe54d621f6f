/*
 * Draws the preview picture in a rounded frame and turns key presses into bubble placements. The
 * setters store a value and ask for a repaint, and painting works from the stored state alone. A
 * key press goes through the same placement setter and then tells the owner through the callback;
 * a placement set from outside is not reported back, so the owner can set one without hearing its
 * own change.
 */
#include "recorder/app/framing_view.h"

#include <QKeyEvent>
#include <QPainter>
#include <QPainterPath>
#include <algorithm>

namespace recorder {

namespace {

constexpr double moveStep = 0.02;  // of the free room, per arrow key
constexpr double sizeStep = 0.02;  // of the shorter side, per plus or minus

}  // namespace

FramingView::FramingView(QWidget* parent) : QWidget(parent) {
  // Lets the view take focus by click or Tab; without focus no arrow key would reach it.
  setFocusPolicy(Qt::StrongFocus);
  setAutoFillBackground(false);
}

void FramingView::setShape(CameraShape shape) {
  shape_ = shape;
  update();
}

void FramingView::setPlacement(const CameraPlacement& placement) {
  placement_ = placement;
  update();
}

void FramingView::setHasFace(bool hasFace) {
  hasFace_ = hasFace;
  update();
}

void FramingView::setImage(std::optional<QImage> image) {
  image_ = std::move(image);
  update();
}

QRectF FramingView::pictureRect() const {
  if (!image_ || image_->isNull()) return rect();
  // A 1600x900 image in a 400x400 view becomes 400x225, centred with its top at 87.5.
  QSizeF size = QSizeF(image_->size()).scaled(QSizeF(this->size()), Qt::KeepAspectRatio);
  return QRectF(QPointF((width() - size.width()) / 2, (height() - size.height()) / 2), size);
}

void FramingView::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  QPainterPath frame;
  // The half-pixel inset keeps the one-pixel border stroke inside the widget.
  frame.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 14, 14);
  painter.fillPath(frame, QColor::fromRgbF(0.09, 0.09, 0.09));
  painter.setClipPath(frame);
  const QRectF picture = pictureRect();
  if (image_) painter.drawImage(picture, *image_);
  // The preview images already carry the bubble; the outline shows where it
  // can be dragged before any picture has come.
  if (hasFace_ && !image_) {
    // Position is a share of the room the bubble leaves free, so 0 and 1 touch the edges without
    // crossing them. In an 800x450 picture, size 0.2 gives a side of 90, and x 0.5 puts the left
    // edge at 355.
    const double side = std::min(picture.width(), picture.height()) * placement_.size;
    const double x = picture.left() + (picture.width() - side) * placement_.position.x;
    const double y = picture.top() + (picture.height() - side) * placement_.position.y;
    painter.setPen(QPen(QColor(255, 255, 255, 200), 2));
    painter.setBrush(Qt::NoBrush);
    if (shape_ == CameraShape::circle) {
      painter.drawEllipse(QRectF(x, y, side, side));
    } else {
      painter.drawRoundedRect(QRectF(x, y, side, side), side * 0.2, side * 0.2);
    }
  }
  // The clip follows the middle of the border line, so it has to go before the border is drawn or
  // the outer half would be cut off.
  painter.setClipping(false);
  painter.setPen(QPen(QColor(255, 255, 255, 36), 1));
  painter.setBrush(Qt::NoBrush);
  painter.drawPath(frame);
}

void FramingView::keyPressEvent(QKeyEvent* event) {
  CameraPlacement next = placement_;
  switch (event->key()) {
    case Qt::Key_Left: next.position.x -= moveStep; break;
    case Qt::Key_Right: next.position.x += moveStep; break;
    case Qt::Key_Up: next.position.y -= moveStep; break;
    case Qt::Key_Down: next.position.y += moveStep; break;
    case Qt::Key_Plus:
    // Many layouts have plus on the shifted equals key; taking both makes Shift unnecessary.
    case Qt::Key_Equal: next.size += sizeStep; break;
    case Qt::Key_Minus: next.size -= sizeStep; break;
    default: QWidget::keyPressEvent(event); return;
  }
  // A step past a limit lands on it: 0.99 plus 0.02 becomes 1.
  next.position.x = std::clamp(next.position.x, 0.0, 1.0);
  next.position.y = std::clamp(next.position.y, 0.0, 1.0);
  next.size = std::clamp(next.size, CameraPlacement::sizeRangeMin, CameraPlacement::sizeRangeMax);
  // At a limit the clamped placement equals the old one, so the owner is not told of a change.
  if (next == placement_) return;
  setPlacement(next);
  if (changed) changed(next);
}

}  // namespace recorder
