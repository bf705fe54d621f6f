/*
 * Makes the system calls behind VideoDevices and hands failures back as errno values, except that
 * an unreadable /dev gives an empty list and munmap and close drop their results. The object keeps
 * no state: a caller lists the nodes, opens one path and passes that descriptor to the other calls
 * until it closes it.
 */
#include "platform/camera/linux/video_devices.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace camera::linux_camera {

namespace {

class SystemVideoDevices final : public VideoDevices {
 public:
  std::vector<std::string> nodes() override {
    std::vector<std::pair<long, std::string>> found;
    if (DIR* dev = opendir("/dev")) {
      while (dirent* entry = readdir(dev)) {
        const char* name = entry->d_name;
        // A bare "video" has to be skipped here: strtol would find no digits and leave end on the
        // terminator, so the name would pass the check below as number 0.
        if (std::strncmp(name, "video", 5) != 0 || name[5] == '\0') continue;
        char* end = nullptr;
        const long number = std::strtol(name + 5, &end, 10);
        if (*end == '\0') found.emplace_back(number, std::string("/dev/") + name);
      }
      closedir(dev);
    }
    // Pairs compare by number first, so video2 comes before video10, which string order would
    // reverse.
    std::sort(found.begin(), found.end());
    std::vector<std::string> paths;
    for (auto& node : found) paths.push_back(std::move(node.second));
    return paths;
  }

  core::Expected<int, int> open(const std::string& path) override {
    // Non-blocking, so that a dequeue never waits: the session waits in poll,
    // where it also notices that it should stop.
    const int fd = ::open(path.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return core::unexpected(errno);
    return fd;
  }

  int ioctl(int fd, unsigned long request, void* argument) override {
    for (;;) {
      if (::ioctl(fd, request, argument) == 0) return 0;
      if (errno != EINTR) return errno;
    }
  }

  core::Expected<void*, int> mmap(int fd, std::size_t length, off_t offset) override {
    void* address = ::mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_SHARED, fd, offset);
    if (address == MAP_FAILED) return core::unexpected(errno);
    return address;
  }

  void munmap(void* address, std::size_t length) override { ::munmap(address, length); }

  core::Expected<short, int> poll(int fd, int timeoutMilliseconds) override {
    pollfd entry{fd, POLLIN, 0};
    const int rc = ::poll(&entry, 1, timeoutMilliseconds);
    // A signal reads as a timeout, so the caller gets control back early with 0.
    if (rc < 0) return errno == EINTR ? core::Expected<short, int>(short{0}) : core::unexpected(errno);
    // POLLERR, POLLHUP and POLLNVAL can be set though only POLLIN was asked for, so nonzero need
    // not mean data.
    return rc == 0 ? short{0} : entry.revents;
  }

  void close(int fd) override { ::close(fd); }
};

}  // namespace

std::shared_ptr<VideoDevices> systemVideoDevices() { return std::make_shared<SystemVideoDevices>(); }

}  // namespace camera::linux_camera
