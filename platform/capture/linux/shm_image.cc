/*
 * Attaches one piece of shared memory to this process and to the X server, then lets the server
 * copy drawables into it. A step of make() that fails undoes the earlier ones, so an object exists
 * only with both sides attached. The pixels of a grab() can be read through data() once it has
 * returned without an error.
 */
#include "platform/capture/linux/shm_image.h"

#include <sys/ipc.h>
#include <sys/shm.h>

namespace capture::linux_capture {

core::Expected<std::unique_ptr<ShmImage>, x11::X11Error> ShmImage::make(const x11::Connection& connection,
                                                                        int width, int height) {
  // A size of zero or less counts as 1, because shmget refuses an empty segment. 640x480 takes
  // 1,228,800 bytes.
  std::size_t bytes = static_cast<std::size_t>(width > 0 ? width : 1) * (height > 0 ? height : 1) * 4;
  int id = shmget(IPC_PRIVATE, bytes, IPC_CREAT | 0600);
  if (id < 0) return core::unexpected(x11::X11Error{x11::X11Error::Kind::requestFailed, 0, "no shared memory"});
  void* memory = shmat(id, nullptr, 0);
  if (memory == reinterpret_cast<void*>(-1)) {
    shmctl(id, IPC_RMID, nullptr);
    return core::unexpected(x11::X11Error{x11::X11Error::Kind::requestFailed, 0, "cannot attach shared memory"});
  }
  xcb_shm_seg_t segment = xcb_generate_id(connection.get());
  auto attached = connection.check(xcb_shm_attach_checked(connection.get(), segment, static_cast<uint32_t>(id), 0));
  // Marked for removal now: the segment lives only while someone is attached.
  shmctl(id, IPC_RMID, nullptr);
  if (!attached) {
    shmdt(memory);
    return core::unexpected(attached.error());
  }
  return std::unique_ptr<ShmImage>(new ShmImage(connection, segment, static_cast<std::uint8_t*>(memory), bytes));
}

ShmImage::~ShmImage() {
  xcb_shm_detach(connection_.get(), segment_);
  // The detach has no reply to wait for, so without a flush it could stay in the output buffer.
  xcb_flush(connection_.get());
  shmdt(data_);
}

core::Expected<void, x11::X11Error> ShmImage::grab(xcb_drawable_t drawable, int x, int y, int width, int height) {
  // The server replies after writing the pixels, so waiting here is what makes the segment ready
  // to read.
  auto answer = x11::reply<xcb_shm_get_image_reply_t>(
      connection_, xcb_shm_get_image_reply,
      xcb_shm_get_image(connection_.get(), drawable, static_cast<int16_t>(x), static_cast<int16_t>(y),
                        static_cast<uint16_t>(width), static_cast<uint16_t>(height), ~0u,
                        XCB_IMAGE_FORMAT_Z_PIXMAP, segment_, 0));
  if (!answer) return core::unexpected(answer.error());
  return {};
}

}  // namespace capture::linux_capture
