// PanelPlace: the rule that moves the recorder's panel back into the visible part
// of its screen. Screen coordinates, y upwards.
#pragma once

#include "platform/geometry/rect.h"

namespace recorder::PanelPlace {

// Only the bottom edge is corrected: a frame below the visible area is moved up
// to it (or, when taller than the visible area, its top put on the visible top).
geometry::Rect settled(const geometry::Rect& frame, const geometry::Rect& visible);

}  // namespace recorder::PanelPlace
