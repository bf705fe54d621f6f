// The two picture formats cameras commonly stream, converted to the opaque
// BGRA that a session's output delivers. YUYV is converted here (BT.601,
// limited range, as webcams send it); MJPEG is decoded with libavcodec and
// scaled with libswscale when a picture comes out of another size.
//
// Single-threaded: a session's capture thread owns its decoder.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

#include "platform/image/pixel_buffer.h"

namespace camera::linux_camera {

// False when `source` is shorter than the picture it should hold.
bool convertYuyv(std::span<const uint8_t> source, std::size_t bytesPerRow, image::PixelBuffer& target);

class MjpegDecoder {
 public:
  MjpegDecoder();
  ~MjpegDecoder();
  MjpegDecoder(const MjpegDecoder&) = delete;
  MjpegDecoder& operator=(const MjpegDecoder&) = delete;

  // False when the picture cannot be decoded (a damaged frame: drop it).
  bool decode(std::span<const uint8_t> source, image::PixelBuffer& target);

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace camera::linux_camera
