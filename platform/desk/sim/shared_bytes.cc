/*
 * Puts bytes into sealed memory files and passes their descriptors over a socket. The sending side
 * calls create() and sends the fd() with a line; the receiving side gets raw descriptors from
 * receiveWithDescriptors, owns them, and hands each to adopt(), which closes it or wraps it. From
 * then on the SharedBytes object owns the descriptor until its destructor. Reads and writes give
 * explicit offsets, because holders of one file in several processes share its file position.
 */
#include "platform/desk/sim/shared_bytes.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace desk::sim {
namespace {

// The shrink and grow seals keep a size read once true for good; F_SEAL_SEAL fixes the set of
// seals itself.
constexpr int allSeals = F_SEAL_SEAL | F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_WRITE;
constexpr size_t mostDescriptors = 16;  // per received segment

bool writeAllAt(int fd, std::string_view bytes, off_t at) {
  size_t done = 0;
  while (done < bytes.size()) {
    // pwrite may take only part of the bytes, so each round resumes after those already written.
    const ssize_t count = ::pwrite(fd, bytes.data() + done, bytes.size() - done, at + off_t(done));
    if (count < 0 && errno == EINTR) continue;
    if (count <= 0) return false;
    done += size_t(count);
  }
  return true;
}

}  // namespace

std::shared_ptr<SharedBytes> SharedBytes::create(const std::vector<std::string_view>& pieces) {
  const int fd = memfd_create("desk-bytes", MFD_CLOEXEC | MFD_ALLOW_SEALING);
  if (fd < 0) return nullptr;
  uint64_t size = 0;
  for (std::string_view piece : pieces) size += piece.size();
  bool written = ::ftruncate(fd, off_t(size)) == 0;
  off_t at = 0;
  for (std::string_view piece : pieces) {
    written = written && writeAllAt(fd, piece, at);
    at += off_t(piece.size());
  }
  // Sealing has to come last, since F_SEAL_WRITE would make the writes above fail.
  if (!written || ::fcntl(fd, F_ADD_SEALS, allSeals) < 0) {
    ::close(fd);
    return nullptr;
  }
  return std::shared_ptr<SharedBytes>(new SharedBytes(fd, size));
}

std::shared_ptr<SharedBytes> SharedBytes::adopt(int fd) {
  struct stat status {};
  // Fails on descriptors that do not support seals, such as pipes, so these are refused too.
  const int seals = ::fcntl(fd, F_GET_SEALS);
  if (seals < 0 || (seals & allSeals) != allSeals || ::fstat(fd, &status) < 0 || status.st_size < 0) {
    ::close(fd);
    return nullptr;
  }
  return std::shared_ptr<SharedBytes>(new SharedBytes(fd, uint64_t(status.st_size)));
}

SharedBytes::~SharedBytes() { ::close(fd_); }

std::optional<std::string> SharedBytes::read(uint64_t offset, uint64_t length) const {
  // Compares by subtraction because offset + length could wrap around. With 10 bytes, offset 8 and
  // length 3 are refused (3 > 2), while offset 10 and length 0 give an empty string.
  if (offset > size_ || length > size_ - offset) return std::nullopt;
  std::string bytes(length, '\0');
  size_t done = 0;
  while (done < length) {
    const ssize_t count = ::pread(fd_, bytes.data() + done, length - done, off_t(offset + done));
    if (count < 0 && errno == EINTR) continue;
    // A count of 0 is the end of the file; treating it as failure also keeps the loop from
    // spinning.
    if (count <= 0) return std::nullopt;
    done += size_t(count);
  }
  return bytes;
}

ssize_t sendSomeWithDescriptors(int socket, std::string_view bytes, const std::vector<int>& fds, int flags) {
  iovec data{const_cast<char*>(bytes.data()), bytes.size()};
  msghdr message{};
  message.msg_iov = &data;
  message.msg_iovlen = 1;
  std::vector<char> control;
  if (!fds.empty()) {
    // CMSG_SPACE counts the padding after the data, as the buffer needs; cmsg_len below takes
    // CMSG_LEN, which leaves it out.
    control.assign(CMSG_SPACE(sizeof(int) * fds.size()), 0);
    message.msg_control = control.data();
    message.msg_controllen = control.size();
    cmsghdr* header = CMSG_FIRSTHDR(&message);
    header->cmsg_level = SOL_SOCKET;
    header->cmsg_type = SCM_RIGHTS;
    header->cmsg_len = CMSG_LEN(sizeof(int) * fds.size());
    std::memcpy(CMSG_DATA(header), fds.data(), sizeof(int) * fds.size());
  }
  // MSG_NOSIGNAL turns a closed peer into an EPIPE error instead of a SIGPIPE that would end the
  // process.
  return ::sendmsg(socket, &message, flags | MSG_NOSIGNAL);
}

bool sendWithDescriptors(int socket, std::string_view bytes, const std::vector<int>& fds) {
  size_t sent = 0;
  while (sent < bytes.size()) {
    const ssize_t count =
        sendSomeWithDescriptors(socket, bytes.substr(sent), sent == 0 ? fds : std::vector<int>{}, 0);
    if (count < 0 && errno == EINTR) continue;
    if (count <= 0) return false;
    sent += size_t(count);
  }
  return true;
}

ssize_t receiveWithDescriptors(int socket, char* buffer, size_t size, int flags, std::vector<int>& fds) {
  iovec data{buffer, size};
  alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int) * mostDescriptors)];
  msghdr message{};
  message.msg_iov = &data;
  message.msg_iovlen = 1;
  message.msg_control = control;
  message.msg_controllen = sizeof control;
  // Close-on-exec is set on arrival, so no program started meanwhile by another thread inherits
  // the descriptors.
  const ssize_t count = ::recvmsg(socket, &message, flags | MSG_CMSG_CLOEXEC);
  if (count < 0) return count;
  // Descriptors the kernel had to drop would put every later one out of step.
  if (message.msg_flags & MSG_CTRUNC) {
    errno = EMSGSIZE;
    return -1;
  }
  for (cmsghdr* header = CMSG_FIRSTHDR(&message); header; header = CMSG_NXTHDR(&message, header)) {
    if (header->cmsg_level != SOL_SOCKET || header->cmsg_type != SCM_RIGHTS) continue;
    // The header length less its empty form is the payload: 12 bytes are three 4-byte descriptors.
    const size_t received = (header->cmsg_len - CMSG_LEN(0)) / sizeof(int);
    for (size_t i = 0; i < received; ++i) {
      int fd;
      std::memcpy(&fd, CMSG_DATA(header) + i * sizeof(int), sizeof fd);
      fds.push_back(fd);
    }
  }
  return count;
}

}  // namespace desk::sim
