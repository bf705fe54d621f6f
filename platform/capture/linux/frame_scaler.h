// Turns a grabbed picture (32-bit pixels of a depth-24 X11 drawable: B, G, R
// and an undefined fourth byte) into a delivered frame: scaled with pixman to
// fit the frame's size with its proportions kept (centred on black), every
// alpha byte 255. The cursor is drawn into the grabbed picture first.
//
// Threading: plain functions; callers keep the buffers to themselves.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/image/pixel_buffer.h"

namespace capture::linux_capture {

struct GrabbedPicture {
  std::uint8_t* data = nullptr;
  int width = 0;  // pixels
  int height = 0;
  std::size_t bytesPerRow = 0;
};

// The cursor as XFixes hands it: premultiplied ARGB, one 32-bit word a pixel.
struct CursorPicture {
  const std::uint32_t* argb = nullptr;
  int width = 0;
  int height = 0;
  int x = 0;  // where its top-left corner falls in the grabbed picture
  int y = 0;
};

void drawCursor(const GrabbedPicture& picture, const CursorPicture& cursor);
// Fills every pixel of `frame` and marks it opaque.
void scaleInto(const GrabbedPicture& picture, image::PixelBuffer& frame);

}  // namespace capture::linux_capture
