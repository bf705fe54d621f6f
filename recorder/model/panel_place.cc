/*
 * Moves a panel's frame vertically into the visible area, keeping its x and size.
 */
#include "recorder/model/panel_place.h"

#include <algorithm>

namespace recorder::PanelPlace {

geometry::Rect settled(const geometry::Rect& frame, const geometry::Rect& visible) {
  if (!(frame.minY() < visible.minY())) return frame;
  geometry::Rect moved = frame;
  // A height of 900 in 875 gives y = -25.
  moved.origin.y = frame.height() <= visible.height()
                       ? visible.minY()
                       : std::min(visible.maxY() - frame.height(), visible.minY());
  return moved;
}

}  // namespace recorder::PanelPlace
