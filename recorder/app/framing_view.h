// FramingView: the preview area of the panel: the live or recorded picture
// with the camera bubble over it, which the user moves with the arrow keys
// and resizes with plus and minus.
//
// Ownership: a Qt child of the panel's window. Threading: main thread.
#pragma once

#include <QImage>
#include <QWidget>
#include <functional>
#include <optional>

#include "recorder/model/camera_placement.h"
#include "recorder/model/camera_shape.h"

namespace recorder {

class FramingView : public QWidget {
 public:
  explicit FramingView(QWidget* parent = nullptr);

  CameraShape shape() const { return shape_; }
  void setShape(CameraShape shape);
  const CameraPlacement& placement() const { return placement_; }
  void setPlacement(const CameraPlacement& placement);
  bool hasFace() const { return hasFace_; }
  void setHasFace(bool hasFace);
  const std::optional<QImage>& image() const { return image_; }
  void setImage(std::optional<QImage> image);

  // The user moved or resized the bubble.
  std::function<void(const CameraPlacement&)> changed;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;

 private:
  // Where the picture sits inside the view, fitted proportionally.
  QRectF pictureRect() const;

  CameraShape shape_ = CameraShape::circle;
  CameraPlacement placement_;
  bool hasFace_ = false;
  std::optional<QImage> image_;
};

}  // namespace recorder
