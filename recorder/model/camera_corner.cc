/*
 * Turns a drag on one corner of the camera bubble into a new placement. The bubble's current
 * rectangle comes from CameraShape::frame, the drag is reduced to one growth factor, and the
 * resulting rectangle is converted back into the fractions a placement stores.
 */
#include "recorder/model/camera_corner.h"

#include <algorithm>
#include <cmath>

namespace recorder {

geometry::Point CameraCorner::point(const geometry::Rect& rect) const {
  return {left() ? rect.minX() : rect.maxX(), top() ? rect.minY() : rect.maxY()};
}

CameraPlacement CameraCorner::resize(const CameraPlacement& placement, CameraShape shape,
                                     const geometry::Rect& picture, geometry::Point drag) const {
  const geometry::Rect bubble = shape.frame(picture, placement, true);
  const double w = bubble.size.width, h = bubble.size.height;
  // The steps below divide by w and h, so an empty bubble returns its placement untouched.
  if (w <= 0 || h <= 0) return placement;

  // The opposite corner stays where it is.
  const double ax = left() ? bubble.maxX() : bubble.minX();
  const double ay = top() ? bubble.maxY() : bubble.minY();
  const double roomX = left() ? ax - picture.minX() : picture.maxX() - ax;
  const double roomY = top() ? ay - picture.minY() : picture.maxY() - ay;

  // The room ratios are the growth at which the bubble meets the picture's edge.
  const double upper =
      std::min({CameraPlacement::sizeRangeMax / placement.size, roomY / h, roomX / w});
  const double lower = CameraPlacement::sizeRangeMin / placement.size;
  // The drag projected onto the bubble's diagonal, pointing away from the fixed corner.
  const double dx = left() ? -drag.x : drag.x;
  const double dy = top() ? -drag.y : drag.y;
  // For a 100 x 100 bubble dragged by (10, 10): 1 + 2000 / 20000 = 1.1.
  const double proposed = 1 + (dx * w + dy * h) / (w * w + h * h);
  // Where lower exceeds upper, upper wins.
  const double factor = std::min(std::max(proposed, lower), upper);

  const double nw = w * factor, nh = h * factor;
  const double nx = left() ? ax - nw : ax;
  const double ny = top() ? ay - nh : ay;
  // A bubble that fills the picture along an axis leaves 0 / 0 here, which is NaN and becomes 0.
  const auto unit = [](double v) { return std::isnan(v) ? 0.0 : std::clamp(v, 0.0, 1.0); };
  CameraPlacement next;
  next.position = {unit((nx - picture.minX()) / (picture.width() - nw)),
                   unit((ny - picture.minY()) / (picture.height() - nh))};
  next.size = placement.size * factor;
  return next;
}

}  // namespace recorder
