/*
 * Formats lines into the report's buffer and writes them out when the next one would not fit or on
 * flush; a failed write is remembered, so flush stays false from then on.
 */
#include "holdfinder/report.h"

#include <cstdarg>
#include <cstdio>
#include <string_view>

#include "core/write_all.h"

namespace holdfinder {

void Report::line(const char* format, ...) {
  char text[128];  // the longest line, "end" with four 64-bit numbers, needs 85
  va_list arguments;
  va_start(arguments, format);
  int length = vsnprintf(text, sizeof text, format, arguments);
  va_end(arguments);
  if (length < 0) {
    failed_ = true;
    return;
  }
  // vsnprintf returns the length the whole line needed, so a 200-byte line is cut to the 127 bytes
  // that fit before the terminator.
  size_t size = static_cast<size_t>(length) < sizeof text ? static_cast<size_t>(length) : sizeof text - 1;
  if (used_ + size > sizeof buffer_) {
    if (!write(buffer_, used_)) failed_ = true;
    used_ = 0;
  }
  for (size_t i = 0; i < size; ++i) buffer_[used_++] = text[i];
}

bool Report::flush() {
  if (used_ > 0 && !write(buffer_, used_)) failed_ = true;
  used_ = 0;
  return !failed_;
}

bool Report::write(const char* bytes, size_t length) { return core::writeAll(fd_, std::string_view(bytes, length)); }

}  // namespace holdfinder
