// LineBuffer: the bytes a connection receives, cut into lines, with a bound
// on the length of one line, so that a peer that never ends its line cannot
// make the receiver grow without limit. Owned by one connection; not
// thread-safe.
#pragma once

#include <cstddef>
#include <deque>
#include <optional>
#include <string>
#include <string_view>

namespace desk::sim {

class LineBuffer {
 public:
  explicit LineBuffer(size_t maximumLineBytes) : maximumLineBytes_(maximumLineBytes) {}

  // Takes in received bytes; false once a line, ended or not, is longer than
  // the bound (what was taken before stays, and the connection is not to be
  // trusted any more).
  bool append(std::string_view bytes);
  // The oldest whole line, without its newline.
  std::optional<std::string> next();
  void clear();

 private:
  size_t maximumLineBytes_;
  std::string partial_;  // the line still waiting for its newline
  std::deque<std::string> lines_;
};

}  // namespace desk::sim
