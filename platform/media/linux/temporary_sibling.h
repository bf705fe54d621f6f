// The file a plain movie is written into before it is renamed over its
// destination: `<name>.sb-` and eight random letters or digits beside the
// destination, `<name>` cut at a UTF-8 character boundary when the whole would
// pass the folder's name limit. The writer holds an exclusive flock on it for
// as long as it writes, which is how a clean-up tells a live job's file from a
// dead one's. One owner, one thread; the descriptor closes with the value.
#pragma once

#include <string>

#include "core/expected.h"
#include "platform/media/media_error.h"

namespace media {

class TemporarySibling {
 public:
  // Creates and locks a fresh sibling of `destination`.
  static core::Expected<TemporarySibling, MediaError> create(const std::string& destination);
  // Deletes the siblings of `destination` that no live writer holds: regular
  // files of the exact form above (under the full and the cut name), nothing
  // else. A folder that cannot be listed holds none.
  static void removeLeftovers(const std::string& destination);

  TemporarySibling(TemporarySibling&& other) noexcept;
  TemporarySibling& operator=(TemporarySibling&& other) noexcept;
  TemporarySibling(const TemporarySibling&) = delete;
  TemporarySibling& operator=(const TemporarySibling&) = delete;
  ~TemporarySibling();  // closes (and so unlocks) without removing

  const std::string& path() const { return path_; }

  // Moves the finished file over `destination`: it takes the mode and owner of
  // a regular file it replaces (the owner where the process may give it), its
  // data reaches the disk before the rename and the name after it.
  core::Expected<void, MediaError> commit(const std::string& destination);
  // Deletes the file, while it is still locked.
  void remove();

 private:
  TemporarySibling(std::string path, int fd) : path_(std::move(path)), fd_(fd) {}
  void close();

  std::string path_;
  int fd_ = -1;
};

}  // namespace media
