// VideoDevices: the system calls the V4L2 backend makes, and nothing more, so
// that the backend's ioctl sequence and conversions run against a scripted
// device in tests (no camera or loopback device exists where they run).
// systemVideoDevices() is the real one. Errors are errno values.
//
// Threading: any thread; one descriptor is used by one thread at a time.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "core/expected.h"

namespace camera::linux_camera {

class VideoDevices {
 public:
  virtual ~VideoDevices() = default;
  // The video device nodes, /dev/video0 first, in number order.
  virtual std::vector<std::string> nodes() = 0;
  virtual core::Expected<int, int> open(const std::string& path) = 0;
  // 0 or the errno; EINTR is retried inside.
  virtual int ioctl(int fd, unsigned long request, void* argument) = 0;
  virtual core::Expected<void*, int> mmap(int fd, std::size_t length, off_t offset) = 0;
  virtual void munmap(void* address, std::size_t length) = 0;
  // Waits at most timeoutMilliseconds for the descriptor; the poll revents (0
  // on timeout) or the errno.
  virtual core::Expected<short, int> poll(int fd, int timeoutMilliseconds) = 0;
  virtual void close(int fd) = 0;
};

std::shared_ptr<VideoDevices> systemVideoDevices();

}  // namespace camera::linux_camera
