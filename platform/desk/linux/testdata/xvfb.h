// Xvfb: a private X server for one test, started with -displayfd so that it
// picks a free display number itself. Destroying it (or stop()) signals that
// server by its own pid and reaps it; the server is also told to end if the
// starting thread's process dies first.
#pragma once

#include <sys/types.h>

#include <string>

#include "core/expected.h"

namespace desk::x11::testdata {

class Xvfb {
 public:
  // A screen of width x height pixels at 24 bits.
  static core::Expected<Xvfb, std::string> start(int width = 1280, int height = 800);
  Xvfb(Xvfb&& other) noexcept : pid_(other.pid_), display_(std::move(other.display_)) { other.pid_ = -1; }
  Xvfb& operator=(Xvfb&&) = delete;
  ~Xvfb() { stop(); }

  // The DISPLAY value, ":<n>".
  const std::string& display() const { return display_; }
  void stop();

 private:
  Xvfb(pid_t pid, std::string display) : pid_(pid), display_(std::move(display)) {}
  pid_t pid_ = -1;
  std::string display_;
};

}  // namespace desk::x11::testdata
