// The server's monitors as RandR 1.5 lists them (one per active output group),
// in pixels of the root window. A server without RandR 1.5 has one monitor, the
// whole screen.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/expected.h"
#include "platform/x11/connection.h"

namespace x11 {

struct Monitor {
  std::uint32_t id = 0;  // the monitor's name atom: stable while the monitor exists
  std::string name;
  int x = 0;
  int y = 0;
  int width = 0;   // pixels
  int height = 0;  // pixels
  bool primary = false;

  friend bool operator==(const Monitor&, const Monitor&) = default;
};

core::Expected<std::vector<Monitor>, X11Error> monitors(const Connection& connection);

}  // namespace x11
