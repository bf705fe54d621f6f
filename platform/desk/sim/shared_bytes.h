// SharedBytes: bytes in a sealed memory file, so that they cross the desk's
// socket as a descriptor (SCM_RIGHTS) rather than inside a JSON line: a large
// clipboard costs one copy into the file and one out of it, never an
// encoding. Sealed against writes, growing and shrinking, so every holder sees
// the same bytes for as long as it keeps the descriptor. Immutable once made:
// share it between threads freely.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace desk::sim {

class SharedBytes {
 public:
  // The pieces one after another in a new sealed file; null when no file
  // can be made.
  static std::shared_ptr<SharedBytes> create(const std::vector<std::string_view>& pieces);
  // Takes over a descriptor received from another process; null (and the
  // descriptor closed) unless it is a sealed memory file.
  static std::shared_ptr<SharedBytes> adopt(int fd);
  ~SharedBytes();
  SharedBytes(const SharedBytes&) = delete;
  SharedBytes& operator=(const SharedBytes&) = delete;

  int fd() const { return fd_; }
  uint64_t size() const { return size_; }
  // `length` bytes from `offset`; absent when they are not all there.
  std::optional<std::string> read(uint64_t offset, uint64_t length) const;

 private:
  SharedBytes(int fd, uint64_t size) : fd_(fd), size_(size) {}
  int fd_;
  uint64_t size_;
};

// One sendmsg of `bytes` with descriptors attached to their first byte (a
// stream socket hands them to the reader with that byte): the count sent, or
// -1 with errno. MSG_NOSIGNAL is added to `flags`.
ssize_t sendSomeWithDescriptors(int socket, std::string_view bytes, const std::vector<int>& fds, int flags);
// Sends all of `bytes` (the descriptors with the first call); false when the
// socket failed first.
bool sendWithDescriptors(int socket, std::string_view bytes, const std::vector<int>& fds);

// recv() that also takes the descriptors that arrive, appending them to
// `fds` in arrival order. `flags` as for recv.
ssize_t receiveWithDescriptors(int socket, char* buffer, size_t size, int flags, std::vector<int>& fds);

}  // namespace desk::sim
