/*
 * Wraps the callers' pixel memory in pixman images and leaves the blending and scaling to pixman.
 * The wrappers point at that memory, so a call changes the target buffer in place and frees none
 * of it. Drawing the cursor in picture pixels before scaling makes it shrink or grow together with
 * the screen behind it. If pixman cannot make a wrapper, either function returns without touching
 * its target.
 */
#include "platform/capture/linux/frame_scaler.h"

#include <pixman.h>

#include <algorithm>
#include <cmath>

namespace capture::linux_capture {

namespace {

struct PixmanImage {
  pixman_image_t* image;
  ~PixmanImage() {
    if (image) pixman_image_unref(image);
  }
};

// pixman takes the row length in bytes but wants a multiple of 4, or it returns null.
pixman_image_t* wrap(pixman_format_code_t format, void* data, int width, int height, std::size_t bytesPerRow) {
  return pixman_image_create_bits(format, width, height, static_cast<uint32_t*>(data),
                                  static_cast<int>(bytesPerRow));
}

}  // namespace

void drawCursor(const GrabbedPicture& picture, const CursorPicture& cursor) {
  if (!cursor.argb || cursor.width <= 0 || cursor.height <= 0) return;
  PixmanImage source{wrap(PIXMAN_a8r8g8b8, const_cast<std::uint32_t*>(cursor.argb), cursor.width, cursor.height,
                          static_cast<std::size_t>(cursor.width) * 4)};
  PixmanImage target{wrap(PIXMAN_x8r8g8b8, picture.data, picture.width, picture.height, picture.bytesPerRow)};
  if (!source.image || !target.image) return;
  // OVER expects premultiplied colours. pixman clips to the target, so a cursor may hang over an
  // edge, with a negative x or y too.
  pixman_image_composite32(PIXMAN_OP_OVER, source.image, nullptr, target.image, 0, 0, 0, 0, cursor.x, cursor.y,
                           cursor.width, cursor.height);
}

void scaleInto(const GrabbedPicture& picture, image::PixelBuffer& frame) {
  // x8r8g8b8 read into a8r8g8b8 gives every pixel alpha 255, whatever the
  // server left in the fourth byte.
  PixmanImage source{wrap(PIXMAN_x8r8g8b8, picture.data, picture.width, picture.height, picture.bytesPerRow)};
  PixmanImage target{wrap(PIXMAN_a8r8g8b8, frame.data(), frame.width(), frame.height(), frame.bytesPerRow())};
  if (!source.image || !target.image) return;
  const int W = frame.width(), H = frame.height();
  if (picture.width == W && picture.height == H) {
    pixman_image_composite32(PIXMAN_OP_SRC, source.image, nullptr, target.image, 0, 0, 0, 0, 0, 0, W, H);
    frame.setOpaque(true);
    return;
  }
  // The smaller ratio fits both ways: 1280x720 into 100x100 gives 0.078125, so 100x56 pixels at
  // top 22. The clamp keeps a very flat picture at least one pixel high.
  double scale = std::min(static_cast<double>(W) / picture.width, static_cast<double>(H) / picture.height);
  int drawnWidth = std::clamp(static_cast<int>(std::lround(picture.width * scale)), 1, W);
  int drawnHeight = std::clamp(static_cast<int>(std::lround(picture.height * scale)), 1, H);
  int left = (W - drawnWidth) / 2, top = (H - drawnHeight) / 2;
  if (drawnWidth != W || drawnHeight != H) {
    pixman_color_t black{0, 0, 0, 0xffff};
    pixman_rectangle16_t all{0, 0, static_cast<uint16_t>(W), static_cast<uint16_t>(H)};
    pixman_image_fill_rectangles(PIXMAN_OP_SRC, target.image, &black, 1, &all);
  }
  // pixman maps destination pixels back into the source.
  pixman_transform_t transform;
  // Divides by the rounded size instead of using 1 / scale: 720 / 56 steps about 12.86 rows, so
  // the drawn rows span the whole picture.
  pixman_transform_init_scale(&transform, pixman_double_to_fixed(static_cast<double>(picture.width) / drawnWidth),
                              pixman_double_to_fixed(static_cast<double>(picture.height) / drawnHeight));
  pixman_image_set_transform(source.image, &transform);
  pixman_image_set_filter(source.image, PIXMAN_FILTER_BILINEAR, nullptr, 0);
  // Edge pixels repeat outwards instead of blending with transparent black.
  pixman_image_set_repeat(source.image, PIXMAN_REPEAT_PAD);
  pixman_image_composite32(PIXMAN_OP_SRC, source.image, nullptr, target.image, 0, 0, 0, 0, left, top, drawnWidth,
                           drawnHeight);
  frame.setOpaque(true);
}

}  // namespace capture::linux_capture
