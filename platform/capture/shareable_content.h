// What can be captured right now: the displays, the windows and the
// applications that own them, as one snapshot. Plain values; copy freely.
//
// Positions and sizes are in points (pixels / pointPixelScale), in one space for
// all displays with y growing downwards from the top-left of the whole desktop.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

#include "platform/geometry/rect.h"

namespace capture {

struct RunningApplication {
  pid_t processID = 0;
  std::string applicationName;
  std::string bundleIdentifier;  // the window class where the platform has no bundles

  friend bool operator==(const RunningApplication&, const RunningApplication&) = default;
};

struct Display {
  std::uint32_t displayID = 0;
  int width = 0;   // points
  int height = 0;  // points
  geometry::Rect frame;
  // Pixels per point. The platform keeps this with the filter; it travels with
  // the display here so that a filter can be made from the display alone.
  float pointPixelScale = 1;

  friend bool operator==(const Display&, const Display&) = default;
};

struct Window {
  std::uint32_t windowID = 0;
  geometry::Rect frame;
  std::optional<std::string> title;
  std::optional<RunningApplication> owningApplication;
  // 0 for an ordinary application window; docks, notifications and windows
  // the window manager does not manage sit above (positive), desktop windows
  // below (negative).
  int windowLayer = 0;
  bool onScreen = false;
  float pointPixelScale = 1;  // as for Display

  friend bool operator==(const Window&, const Window&) = default;
};

struct ShareableContent {
  std::vector<Display> displays;
  std::vector<Window> windows;  // front to back
  std::vector<RunningApplication> applications;
};

}  // namespace capture
