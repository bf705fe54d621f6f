// The scan's standard output: lines gathered in a fixed buffer and written at
// the end, so that a reader never sees a report being built. Only a report
// larger than the buffer is written in pieces before the end.
//
// Not thread-safe. No dynamic memory.
#pragma once

#include <cstddef>

namespace holdfinder {

class Report {
 public:
  // Writes to `fd`; a subclass may catch the bytes instead (tests).
  explicit Report(int fd) : fd_(fd) {}
  virtual ~Report() = default;
  Report(const Report&) = delete;
  Report& operator=(const Report&) = delete;

  void line(const char* format, ...) __attribute__((format(printf, 2, 3)));
  // Writes what is gathered; false when any write failed.
  bool flush();

 protected:
  // Writes `bytes` whole; false on failure.
  virtual bool write(const char* bytes, size_t length);

 private:
  int fd_;
  bool failed_ = false;
  size_t used_ = 0;
  char buffer_[65536];
};

}  // namespace holdfinder
