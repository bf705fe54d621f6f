#include "holdfinder/report.h"

#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>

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

bool Report::write(const char* bytes, size_t length) {
  while (length > 0) {
    ssize_t wrote = ::write(fd_, bytes, length);
    if (wrote < 0 && errno == EINTR) continue;
    if (wrote <= 0) return false;
    bytes += wrote;
    length -= static_cast<size_t>(wrote);
  }
  return true;
}

}  // namespace holdfinder
