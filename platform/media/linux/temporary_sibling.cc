#include "platform/media/linux/temporary_sibling.h"

#include <fcntl.h>
#include <limits.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <random>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/media/linux/ffmpeg_util.h"

namespace media {

namespace {

constexpr char marker[] = ".sb-";
constexpr char tailAlphabet[] = "abcdefghijklmnopqrstuvwxyz0123456789";
constexpr size_t tailLength = 8;
constexpr size_t suffixLength = sizeof marker - 1 + tailLength;
// Tries before giving up on a fresh name: only a folder crowded with our own
// names or a clean-up racing every creation makes one fail.
constexpr int creationAttempts = 64;

MediaError errnoError(int error, const std::string& what) { return ffmpeg::errorFrom(AVERROR(error), what); }

std::string folderOf(const std::string& path) {
  std::filesystem::path parent = std::filesystem::path(path).parent_path();
  return parent.empty() ? std::string(".") : parent.string();
}

std::string nameOf(const std::string& path) { return std::filesystem::path(path).filename().string(); }

// `name` cut so that it and the suffix fit one directory entry; the cut never
// splits a UTF-8 sequence, so the temporary name stays as readable as the
// destination's.
std::string fittedName(const std::string& name) {
  if (name.size() + suffixLength <= NAME_MAX) return name;
  size_t cut = NAME_MAX - suffixLength;
  while (cut > 0 && (static_cast<unsigned char>(name[cut]) & 0xC0) == 0x80) --cut;
  return name.substr(0, cut);
}

// The prefixes a sibling of `name` can start with: the full name and, for a
// long one, the cut name (the full name's siblings come from writers that
// predate the cut, or from a folder with a longer limit).
std::vector<std::string> prefixesOf(const std::string& name) {
  std::vector<std::string> prefixes{name + marker};
  const std::string fitted = fittedName(name) + marker;
  if (fitted != prefixes.front()) prefixes.push_back(fitted);
  return prefixes;
}

bool isSiblingName(const std::string& entry, const std::vector<std::string>& prefixes) {
  return std::any_of(prefixes.begin(), prefixes.end(), [&](const std::string& prefix) {
    if (entry.size() != prefix.size() + tailLength || !entry.starts_with(prefix)) return false;
    return std::all_of(entry.begin() + static_cast<ptrdiff_t>(prefix.size()), entry.end(),
                       [](char c) { return std::string_view(tailAlphabet).find(c) != std::string_view::npos; });
  });
}

bool sameFile(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

// Whether `path` still names the file open on `fd`.
bool stillNamed(int fd, const std::string& path) {
  struct stat held {}, named {};
  return fstat(fd, &held) == 0 && lstat(path.c_str(), &named) == 0 && sameFile(held, named);
}

}  // namespace

core::Expected<TemporarySibling, MediaError> TemporarySibling::create(const std::string& destination) {
  const std::filesystem::path folder = folderOf(destination);
  const std::string stem = fittedName(nameOf(destination)) + marker;
  std::random_device random;
  for (int attempt = 0; attempt < creationAttempts; ++attempt) {
    std::string name = stem;
    for (size_t i = 0; i < tailLength; ++i) name += tailAlphabet[random() % (sizeof tailAlphabet - 1)];
    const std::string path = (folder / name).string();
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0) {
      if (errno == EEXIST) continue;
      return core::unexpected(errnoError(errno, "create " + path));
    }
    if (flock(fd, LOCK_EX) != 0) {
      const int error = errno;
      ::unlink(path.c_str());
      ::close(fd);
      return core::unexpected(errnoError(error, "lock " + path));
    }
    // A clean-up may have taken the file between its creation and the lock;
    // then it is gone (or another file has its name) and a new name is due.
    if (!stillNamed(fd, path)) {
      ::close(fd);
      continue;
    }
    return TemporarySibling(path, fd);
  }
  return core::unexpected(MediaError{MediaErrc::io, "no free temporary name beside " + destination});
}

void TemporarySibling::removeLeftovers(const std::string& destination) {
  const std::vector<std::string> prefixes = prefixesOf(nameOf(destination));
  std::error_code error;
  std::filesystem::directory_iterator entries(folderOf(destination), error);
  if (error) return;
  for (const auto& entry : entries) {
    if (!isSiblingName(entry.path().filename().string(), prefixes)) continue;
    const std::string path = entry.path().string();
    // Opened without following a link and without waiting on a FIFO; only a
    // regular file is ever ours.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) continue;
    struct stat held {};
    // A writer at work holds the lock; the file of one that died is free.
    if (fstat(fd, &held) == 0 && S_ISREG(held.st_mode) && flock(fd, LOCK_EX | LOCK_NB) == 0 &&
        stillNamed(fd, path)) {
      ::unlink(path.c_str());
    }
    ::close(fd);
  }
}

TemporarySibling::TemporarySibling(TemporarySibling&& other) noexcept
    : path_(std::move(other.path_)), fd_(std::exchange(other.fd_, -1)) {}

TemporarySibling& TemporarySibling::operator=(TemporarySibling&& other) noexcept {
  if (this != &other) {
    close();
    path_ = std::move(other.path_);
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

TemporarySibling::~TemporarySibling() { close(); }

void TemporarySibling::close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

core::Expected<void, MediaError> TemporarySibling::commit(const std::string& destination) {
  if (fd_ < 0) return core::unexpected(MediaError{MediaErrc::invalid, "the temporary file is gone"});
  struct stat old {};
  if (lstat(destination.c_str(), &old) == 0 && S_ISREG(old.st_mode)) {
    // The owner first: a change of owner clears the set-id bits the mode then
    // restores. Only a privileged process may give a file away; anyone may
    // keep its group where they belong to it.
    if (fchown(fd_, old.st_uid, old.st_gid) != 0) (void)fchown(fd_, static_cast<uid_t>(-1), old.st_gid);
    (void)fchmod(fd_, old.st_mode & 07777);
  }
  if (fsync(fd_) != 0) return core::unexpected(errnoError(errno, "sync " + path_));
  if (std::rename(path_.c_str(), destination.c_str()) != 0) {
    return core::unexpected(errnoError(errno, "rename into place"));
  }
  close();
  // The name's turn to reach the disk. The file is in place by now and its
  // data safe, so a folder that cannot be synced (some filesystems refuse)
  // does not undo the job.
  const int folder = ::open(folderOf(destination).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (folder >= 0) {
    (void)fsync(folder);
    ::close(folder);
  }
  return {};
}

void TemporarySibling::remove() {
  if (fd_ < 0) return;
  ::unlink(path_.c_str());
  close();
}

}  // namespace media
