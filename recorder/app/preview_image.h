// The preview frames of the recorder and the live picture as Qt images: a
// copy, so that the frame's buffer can go back to its pool at once.
#pragma once

#include <QImage>

#include "platform/image/pixel_buffer.h"

namespace recorder {

QImage previewImage(const image::PixelBuffer& frame);

}  // namespace recorder
