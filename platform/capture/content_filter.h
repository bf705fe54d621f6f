// ContentFilter: what a stream captures, one window on its own or one display
// (optionally without some applications' windows), with the geometry the
// recorder plans its picture from. A plain value; copy freely.
#pragma once

#include <vector>

#include "platform/capture/shareable_content.h"
#include "platform/geometry/rect.h"

namespace capture {

enum class ContentStyle { none, window, display, application };

class ContentFilter {
 public:
  // The window's own contents, whatever covers it or wherever it moves.
  static ContentFilter desktopIndependentWindow(const Window& window);
  // The whole display without the windows of `excludingApplications`, except
  // that the windows in `exceptingWindows` are kept all the same.
  static ContentFilter display(const Display& display,
                               std::vector<RunningApplication> excludingApplications,
                               std::vector<Window> exceptingWindows);
  // Any combination, as a picker may answer it; contentRect covers the first
  // included window for the window style, else the union of the displays.
  ContentFilter(ContentStyle style, std::vector<Display> includedDisplays,
                std::vector<Window> includedWindows,
                std::vector<RunningApplication> excludedApplications,
                std::vector<Window> exceptedWindows);

  ContentStyle style() const { return style_; }
  // The captured area in points, at the origin.
  geometry::Rect contentRect() const { return contentRect_; }
  float pointPixelScale() const { return pointPixelScale_; }

  const std::vector<Display>& includedDisplays() const { return includedDisplays_; }
  const std::vector<Window>& includedWindows() const { return includedWindows_; }
  const std::vector<RunningApplication>& excludedApplications() const {
    return excludedApplications_;
  }
  const std::vector<Window>& exceptedWindows() const { return exceptedWindows_; }

 private:
  ContentStyle style_;
  std::vector<Display> includedDisplays_;
  std::vector<Window> includedWindows_;
  std::vector<RunningApplication> excludedApplications_;
  std::vector<Window> exceptedWindows_;
  geometry::Rect contentRect_;
  float pointPixelScale_ = 1;
};

}  // namespace capture
