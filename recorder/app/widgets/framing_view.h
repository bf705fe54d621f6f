// FramingView: the picture area of the recorder's panel. It shows the preview
// image scaled proportionally into the view and, while the camera is on, an
// editable outline of the camera bubble with four corner handles. Dragging the
// bubble or the arrow keys move it; dragging a handle or "+", "=" and "-"
// resize it. Every change made here is reported through `changed`.
//
// Geometry is that of CameraShape and CameraCorner in the view's own space,
// where y grows downwards.
//
// Ownership: a Qt child of the panel's window. Threading: main thread.
#pragma once

#include <QImage>
#include <QPainter>
#include <QWidget>
#include <functional>
#include <optional>
#include <variant>
#include <vector>

#include "platform/geometry/rect.h"
#include "recorder/app/widgets/layer.h"
#include "recorder/model/camera_corner.h"
#include "recorder/model/camera_placement.h"
#include "recorder/model/camera_shape.h"

namespace recorder {

class FramingView : public QWidget {
 public:
  // Where a pointer shape applies; the last region containing a point wins.
  struct CursorRegion {
    geometry::Rect rect;
    Qt::CursorShape shape;
  };

  explicit FramingView(QWidget* parent = nullptr);

  // Told after every change of the placement made through this view.
  std::function<void(const CameraPlacement&)> changed;

  const CameraPlacement& placement() const { return placement_; }
  // Redraws, calls `changed` and rebuilds the cursor regions.
  void setPlacement(const CameraPlacement& placement);
  CameraShape shape() const { return shape_; }
  // Ends a drag in progress, redraws and rebuilds the cursor regions.
  void setShape(CameraShape shape);
  bool hasFace() const { return hasFace_; }
  // Only stored: it shows at the next redraw, which the next image causes.
  void setHasFace(bool hasFace) { hasFace_ = hasFace; }
  const std::optional<QImage>& image() const { return image_; }
  // The cursor regions are rebuilt only when the image appears, goes or
  // changes its size, not for each new frame of the same size.
  void setImage(std::optional<QImage> image);

  // Moves the bubble to (x, y) in placement fractions, each clamped to 0...1
  // (not a number: 0), keeping the size.
  void place(geometry::Point position);

  // The view's own backdrop, which the panel sets; a rounded one also clips
  // the image to its corners.
  void setLayer(const Layer& layer);

  // Where the image is drawn: fitted proportionally and centred, or the
  // bounds when there is no image with an area.
  geometry::Rect picture() const;
  geometry::Rect bubble() const;
  // The half side of a corner's hit box.
  static double handleRadius(const geometry::Rect& bubble);
  static geometry::Rect hitBox(CameraCorner corner, const geometry::Rect& bubble);
  const std::vector<CursorRegion>& cursorRegions() const { return cursorRegions_; }

  QSize sizeHint() const override { return {428, 257}; }

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  struct Move {
    geometry::Point grab;  // from the bubble's origin
  };
  struct Resize {
    CameraCorner corner;
    geometry::Point start;
    CameraPlacement atStart;
  };
  using Drag = std::variant<Move, Resize>;

  void rebuildCursorRegions();
  void showCursorAt(geometry::Point point);
  void drawPicture(QPainter& painter, const QRectF& target);

  CameraPlacement placement_;
  std::optional<Drag> drag_;
  CameraShape shape_ = CameraShape::circle;
  bool hasFace_ = false;
  std::optional<QImage> image_;
  // The image scaled to the device pixels it is drawn on, and which image.
  QImage scaled_;
  qint64 scaledFrom_ = 0;
  Layer layer_;
  std::vector<CursorRegion> cursorRegions_;
};

}  // namespace recorder
