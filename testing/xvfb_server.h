// XvfbServer: a private virtual X server for one test. It picks a free display
// number itself (-displayfd), so parallel tests never collide, and the
// root is plain black (-br) so that pictures of it are predictable. The
// destructor ends it by its own pid and waits for it. Its output goes nowhere.
//
// Threading: one owner; display() may be read from any thread.
#pragma once

#include <sys/types.h>

#include <memory>
#include <optional>
#include <string>

#include "core/expected.h"

namespace testbed {

struct XvfbOptions {
  int width = 1280;   // pixels
  int height = 720;   // pixels
  int depth = 24;
  // Sets Xft.dpi in the server's resource database (192 gives scale 2).
  std::optional<int> dpi{};
};

class XvfbServer {
 public:
  // Starts Xvfb (found on the PATH) and waits until it accepts clients.
  static core::Expected<std::unique_ptr<XvfbServer>, std::string> start(XvfbOptions options = {});
  ~XvfbServer();
  XvfbServer(const XvfbServer&) = delete;
  XvfbServer& operator=(const XvfbServer&) = delete;

  // ":N", for DISPLAY or a Connection.
  const std::string& display() const { return display_; }
  pid_t pid() const { return pid_; }

  // Replaces the resource database with one that holds only Xft.dpi, or
  // removes it (absent), as xrdb would.
  core::Expected<void, std::string> setDpi(std::optional<int> dpi);

 private:
  XvfbServer(pid_t pid, std::string display) : pid_(pid), display_(std::move(display)) {}

  pid_t pid_;
  std::string display_;
};

}  // namespace testbed
