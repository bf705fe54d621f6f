/*
 * Cuts a stream of bytes into whole lines, queued until taken; an unended tail waits for the next
 * append.
 */
#include "platform/desk/sim/line_buffer.h"

namespace desk::sim {

bool LineBuffer::append(std::string_view bytes) {
  while (!bytes.empty()) {
    const size_t newline = bytes.find('\n');
    const std::string_view piece = bytes.substr(0, newline);
    // partial_ never exceeds the bound, so the subtraction cannot wrap. With a bound of 10 and 8
    // bytes waiting, a piece of 3 is refused.
    if (piece.size() > maximumLineBytes_ - partial_.size()) return false;
    partial_.append(piece);
    if (newline == std::string_view::npos) break;
    lines_.push_back(std::move(partial_));
    partial_.clear();
    bytes.remove_prefix(newline + 1);
  }
  return true;
}

std::optional<std::string> LineBuffer::next() {
  if (lines_.empty()) return std::nullopt;
  std::string line = std::move(lines_.front());
  lines_.pop_front();
  return line;
}

void LineBuffer::clear() {
  partial_.clear();
  lines_.clear();
}

}  // namespace desk::sim
