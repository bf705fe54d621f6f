/*
 * Shows a picture fitted into the widget and lets pointer and keys edit a camera bubble laid over
 * it. The bubble's frame is not stored: bubble() derives it from placement, shape and fitted
 * picture, and painting, hit testing and cursor regions all use that result. A press stores a Move
 * or Resize in `drag_`, later moves turn it into place() or setPlacement(), and the release drops
 * it. Both of these store the placement, schedule a redraw, call `changed` and then rebuild the
 * cursor regions.
 */
#include "recorder/app/widgets/framing_view.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <pixman.h>
#include <algorithm>
#include <cmath>

namespace recorder {

namespace {

// `source` scaled to `size` with bilinear filtering, in one pass on the
// calling thread.
QImage scaledBilinearly(const QImage& source, QSize size) {
  // Pixman is told the words are premultiplied ARGB, so other formats are converted first; an
  // image already in that format is shared, not copied.
  const QImage input = source.format() == QImage::Format_ARGB32_Premultiplied
                           ? source
                           : source.convertToFormat(QImage::Format_ARGB32_Premultiplied);
  // Both QImages must outlive the pixman handles, which borrow their pixels. The output starts
  // uninitialised, and the SRC composite below overwrites all of it.
  QImage output(size, QImage::Format_ARGB32_Premultiplied);
  // Premultiplied ARGB32 words are pixman's a8r8g8b8.
  pixman_image_t* from =
      pixman_image_create_bits(PIXMAN_a8r8g8b8, input.width(), input.height(),
                               reinterpret_cast<uint32_t*>(const_cast<uchar*>(input.constBits())),
                               static_cast<int>(input.bytesPerLine()));
  pixman_image_t* to = pixman_image_create_bits(PIXMAN_a8r8g8b8, size.width(), size.height(),
                                                reinterpret_cast<uint32_t*>(output.bits()),
                                                static_cast<int>(output.bytesPerLine()));
  pixman_transform_t scale;
  // A pixman transform maps destination to source, so the factors are source over target: 1280
  // pixels drawn at 640 give 2.0. An empty `size` would divide by zero; drawPicture() returns
  // before that.
  pixman_transform_init_scale(&scale, pixman_double_to_fixed(double(input.width()) / size.width()),
                              pixman_double_to_fixed(double(input.height()) / size.height()));
  pixman_image_set_transform(from, &scale);
  pixman_image_set_filter(from, PIXMAN_FILTER_BILINEAR, nullptr, 0);
  // The edge pixels repeat rather than blend with transparency outside.
  pixman_image_set_repeat(from, PIXMAN_REPEAT_PAD);
  pixman_image_composite32(PIXMAN_OP_SRC, from, nullptr, to, 0, 0, 0, 0, 0, 0, size.width(), size.height());
  pixman_image_unref(from);
  pixman_image_unref(to);
  return output;
}

}  // namespace

namespace {

constexpr double maximumHandleRadius = 9;
constexpr double handleSide = 7;
constexpr double handleCornerRadius = 2;
constexpr double sizeStep = 0.02;
constexpr double arrowStep = 0.01;
constexpr double shiftArrowStep = 0.1;

// NaN needs its own test, since std::clamp only compares and would hand it back unchanged.
double unitClamped(double value) { return std::isnan(value) ? 0 : std::clamp(value, 0.0, 1.0); }

geometry::Point pointOf(const QPointF& p) { return {p.x(), p.y()}; }
QRectF qrect(const geometry::Rect& r) { return {r.minX(), r.minY(), r.width(), r.height()}; }

}  // namespace

FramingView::FramingView(QWidget* parent) : QWidget(parent) {
  setFocusPolicy(Qt::StrongFocus);
  // Pointer moves without a button pressed pick the cursor of the region below.
  setMouseTracking(true);
}

// Stores the placement as given, with no clamping here, unlike place().
void FramingView::setPlacement(const CameraPlacement& placement) {
  placement_ = placement;
  update();
  if (changed) changed(placement_);
  rebuildCursorRegions();
}

void FramingView::setShape(CameraShape shape) {
  shape_ = shape;
  // Dropped before the rebuild below, which leaves the pointer shape alone while a drag is set.
  drag_.reset();
  update();
  rebuildCursorRegions();
}

void FramingView::setImage(std::optional<QImage> image) {
  // Must be worked out before the move replaces the old image. The size comparison is reached only
  // when both images exist, so neither dereference can hit an empty optional.
  const bool resized = image_.has_value() != image.has_value() ||
                       (image && image_->deviceIndependentSize() != image->deviceIndependentSize());
  image_ = std::move(image);
  update();
  if (resized) rebuildCursorRegions();
}

void FramingView::place(geometry::Point position) {
  placement_.position = {unitClamped(position.x), unitClamped(position.y)};
  update();
  if (changed) changed(placement_);
  rebuildCursorRegions();
}

void FramingView::setLayer(const Layer& layer) {
  layer_ = layer;
  update();
}

geometry::Rect FramingView::picture() const {
  const geometry::Rect bounds(0, 0, width(), height());
  if (!image_) return bounds;
  const QSizeF size = image_->deviceIndependentSize();
  if (size.width() <= 0 || size.height() <= 0) return bounds;
  // The smaller ratio makes the whole image fit. A 1920 by 1080 image in a 428 by 257 view takes
  // 428/1920, giving 428 by 240.75 with its top at 8.125.
  const double s = std::min(bounds.height() / size.height(), bounds.width() / size.width());
  const double w = size.width() * s, h = size.height() * s;
  return {bounds.midX() - w / 2, bounds.midY() - h / 2, w, h};
}

geometry::Rect FramingView::bubble() const { return shape_.frame(picture(), placement_, true); }

// Capping at a third of each side leaves at least the middle third of an edge free for moving: a
// bubble 18 wide and 60 high gets 6, one 60 by 60 gets 9.
double FramingView::handleRadius(const geometry::Rect& bubble) {
  return std::min({bubble.width() / 3, bubble.height() / 3, maximumHandleRadius});
}

geometry::Rect FramingView::hitBox(CameraCorner corner, const geometry::Rect& bubble) {
  const double r = handleRadius(bubble);
  const geometry::Point c = corner.point(bubble);
  return {c.x - r, c.y - r, 2 * r, 2 * r};
}

void FramingView::rebuildCursorRegions() {
  cursorRegions_.clear();
  if (hasFace_ && image_) {
    const geometry::Rect b = bubble();
    // The bubble goes in first and the corners after it, because showCursorAt() searches from the
    // back and a handle must win where it overlaps the bubble.
    cursorRegions_.push_back({b, Qt::OpenHandCursor});
    for (CameraCorner corner : CameraCorner::allCases) {
      cursorRegions_.push_back({hitBox(corner, b), Qt::CrossCursor});
    }
  }
  // As the platform does when it rebuilds cursor rectangles, the pointer
  // takes the shape of the region it is now over.
  if (underMouse() && !drag_) showCursorAt(pointOf(mapFromGlobal(QCursor::pos())));
}

void FramingView::showCursorAt(geometry::Point point) {
  for (auto region = cursorRegions_.rbegin(); region != cursorRegions_.rend(); ++region) {
    if (region->rect.contains(point)) {
      setCursor(region->shape);
      return;
    }
  }
  unsetCursor();
}

void FramingView::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setRenderHint(QPainter::SmoothPixmapTransform);
  const QRectF bounds = rect();
  layer_.drawBackground(painter, bounds);
  // The clip follows the background and holds for the picture and the bubble's outline, until it
  // is lifted for the border.
  if (layer_.cornerRadius > 0) painter.setClipPath(layer_.outline(bounds));

  if (image_) {
    const geometry::Rect picturedAt = picture();
    drawPicture(painter, qrect(picturedAt));

    // Half a pixel inwards centres the one-wide pen on the picture's edge pixels. The frame is
    // skipped when the picture fills the view to within a pixel on both axes.
    const QRectF inset = qrect(picturedAt).adjusted(0.5, 0.5, -0.5, -0.5);
    if (inset.width() < width() - 2 || inset.height() < height() - 2) {
      painter.setBrush(Qt::NoBrush);
      painter.setPen(QPen(QColor::fromRgbF(1, 1, 1, 0.28f), 1));
      painter.drawRect(inset);
    }

    if (hasFace_) {
      // Always the rectangle, whatever the shape: the shape itself is in the
      // preview image.
      const geometry::Rect b = bubble();
      // A wide dark line under a narrow white one keeps the outline visible on both light and dark
      // pictures.
      painter.setBrush(Qt::NoBrush);
      painter.setPen(QPen(QColor::fromRgbF(0, 0, 0, 0.55f), 2));
      painter.drawRect(qrect(b));
      painter.setPen(QPen(Qt::white, 1));
      painter.drawRect(qrect(b));

      painter.setBrush(Qt::white);
      painter.setPen(QPen(QColor::fromRgbF(0, 0, 0, 0.75f), 1));
      for (CameraCorner corner : CameraCorner::allCases) {
        const geometry::Point c = corner.point(b);
        painter.drawRoundedRect(QRectF(c.x - handleSide / 2, c.y - handleSide / 2, handleSide, handleSide),
                                handleCornerRadius, handleCornerRadius);
      }
    }
  }

  painter.setClipping(false);
  layer_.drawBorder(painter, bounds);
}

void FramingView::drawPicture(QPainter& painter, const QRectF& target) {
  // Qt's smooth scaling of an image this large is split over its global
  // thread pool, and at 15 to 30 new images a second waking those threads
  // costs more than the scaling itself. The image is scaled once per new
  // image, on this thread, to the whole device pixels it covers, and then
  // drawn untransformed.
  const qreal ratio = devicePixelRatioF();
  // Rounding to device pixels lets the copy land without resampling: at ratio 2, a top of 8.125
  // becomes 16.25, then pixel 16, drawn at 8.0.
  const QRect pixels(qRound(target.x() * ratio), qRound(target.y() * ratio), qRound(target.width() * ratio),
                     qRound(target.height() * ratio));
  if (pixels.isEmpty()) return;
  // The cache key changes with each new image and the pixel size with the view, so a repaint for a
  // moved bubble reuses the scaled copy.
  if (scaled_.isNull() || scaledFrom_ != image_->cacheKey() || scaled_.size() != pixels.size()) {
    scaled_ = scaledBilinearly(*image_, pixels.size());
    scaled_.setDevicePixelRatio(ratio);
    scaledFrom_ = image_->cacheKey();
  }
  painter.drawImage(QPointF(pixels.topLeft()) / ratio, scaled_);
}

void FramingView::mousePressEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) {
    QWidget::mousePressEvent(event);
    return;
  }
  // Accepted either way: a press on the picture is not the window's.
  event->accept();
  if (!hasFace_ || !image_) return;
  setFocus(Qt::MouseFocusReason);
  const geometry::Point p = pointOf(event->position());
  const geometry::Rect b = bubble();
  // Corners are tried before the body, since their boxes reach into the bubble; if boxes overlap,
  // the first in `allCases` wins.
  for (CameraCorner corner : CameraCorner::allCases) {
    if (hitBox(corner, b).contains(p)) {
      drag_ = Resize{corner, p, placement_};
      return;
    }
  }
  // Keeps the pointer's offset from the bubble's origin, so the bubble does not jump to the
  // pointer on the first move.
  if (b.contains(p)) drag_ = Move{{p.x - b.minX(), p.y - b.minY()}};
}

void FramingView::mouseMoveEvent(QMouseEvent* event) {
  const geometry::Point q = pointOf(event->position());
  // Mouse tracking delivers moves with no button held; those only choose the pointer shape.
  if (!(event->buttons() & Qt::LeftButton)) {
    showCursorAt(q);
    return;
  }
  if (!drag_) return;
  const geometry::Rect r = picture();
  if (const auto* resize = std::get_if<Resize>(&*drag_)) {
    // Measured from the press and applied to the placement at the press, so
    // that many small moves do not drift.
    setPlacement(resize->corner.resize(resize->atStart, shape_, r,
                                       {q.x - resize->start.x, q.y - resize->start.y}));
    return;
  }
  const geometry::Point grab = std::get<Move>(*drag_).grab;
  const geometry::Rect b = bubble();
  // Turns the wanted origin into a share of the room the bubble can travel. With a picture 400
  // wide starting at 0, a bubble of 100 and a grab of 10, a pointer at 160 gives 150/300 = 0.5.
  // The floor of 1 avoids dividing by zero when the bubble fills the picture; place() clamps the
  // result.
  place({(q.x - r.minX() - grab.x) / std::max(r.width() - b.width(), 1.0),
         (q.y - r.minY() - grab.y) / std::max(r.height() - b.height(), 1.0)});
}

void FramingView::mouseReleaseEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) {
    QWidget::mouseReleaseEvent(event);
    return;
  }
  drag_.reset();
  // The pointer shape stayed fixed during the drag, so it is chosen afresh here.
  showCursorAt(pointOf(event->position()));
}

void FramingView::keyPressEvent(QKeyEvent* event) {
  if (!hasFace_) {
    QWidget::keyPressEvent(event);
    return;
  }
  const int key = event->key();
  // "=" counts as "+", so that growing needs no Shift on layouts where the two share a key.
  if (key == Qt::Key_Plus || key == Qt::Key_Equal || key == Qt::Key_Minus) {
    CameraPlacement next = placement_;
    next.size = std::clamp(next.size + (key == Qt::Key_Minus ? -sizeStep : sizeStep),
                           CameraPlacement::sizeRangeMin, CameraPlacement::sizeRangeMax);
    setPlacement(next);
    return;
  }
  // Steps are fractions of the bubble's travel, not pixels. Overshoot is left to place(): 0.95
  // plus a Shift step of 0.1 ends at 1.
  const double step = event->modifiers() & Qt::ShiftModifier ? shiftArrowStep : arrowStep;
  const geometry::Point at = placement_.position;
  switch (key) {
    case Qt::Key_Left: place({at.x - step, at.y}); break;
    case Qt::Key_Right: place({at.x + step, at.y}); break;
    case Qt::Key_Down: place({at.x, at.y + step}); break;
    case Qt::Key_Up: place({at.x, at.y - step}); break;
    default: QWidget::keyPressEvent(event); break;
  }
}

void FramingView::resizeEvent(QResizeEvent* event) {
  // A new frame moves every region; the platform rebuilds them then too.
  rebuildCursorRegions();
  QWidget::resizeEvent(event);
}

}  // namespace recorder
