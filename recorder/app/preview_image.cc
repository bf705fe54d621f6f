#include "recorder/app/preview_image.h"

namespace recorder {

QImage previewImage(const image::PixelBuffer& frame) {
  // BGRA bytes with premultiplied alpha are Qt's ARGB32 words on this
  // little-endian machine.
  return QImage(frame.data(), frame.width(), frame.height(),
                static_cast<qsizetype>(frame.bytesPerRow()), QImage::Format_ARGB32_Premultiplied)
      .copy();
}

}  // namespace recorder
