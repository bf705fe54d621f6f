// ShmImage: a System V shared-memory segment that the X server writes screen
// pixels into (MIT-SHM), so a frame costs one copy by the server and none on
// the wire. The segment is marked for removal as soon as both sides attached,
// so it disappears with the last detach even if this process dies.
//
// Threading: one thread, with the connection it was made for.
#pragma once

#include <xcb/shm.h>
#include <xcb/xcb.h>

#include <cstddef>
#include <cstdint>
#include <memory>

#include "core/expected.h"
#include "platform/x11/connection.h"

namespace capture::linux_capture {

class ShmImage {
 public:
  // Room for width x height pixels of 4 bytes.
  static core::Expected<std::unique_ptr<ShmImage>, x11::X11Error> make(const x11::Connection& connection,
                                                                       int width, int height);
  ~ShmImage();
  ShmImage(const ShmImage&) = delete;
  ShmImage& operator=(const ShmImage&) = delete;

  // Copies the rectangle of `drawable` (a window or pixmap of depth 24 or 32)
  // into the segment, rows width x 4 bytes apart. It must fit the segment.
  core::Expected<void, x11::X11Error> grab(xcb_drawable_t drawable, int x, int y, int width, int height);
  bool fits(int width, int height) const {
    return static_cast<std::size_t>(width) * height * 4 <= bytes_;
  }

  std::uint8_t* data() const { return data_; }

 private:
  ShmImage(const x11::Connection& connection, xcb_shm_seg_t segment, std::uint8_t* data, std::size_t bytes)
      : connection_(connection), segment_(segment), data_(data), bytes_(bytes) {}

  const x11::Connection& connection_;
  xcb_shm_seg_t segment_;
  std::uint8_t* data_;
  std::size_t bytes_;
};

}  // namespace capture::linux_capture
