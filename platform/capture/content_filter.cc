/*
 * Builds filters and derives their size and scale once, at construction. Both factories go through
 * the one constructor, so the geometry follows the same rules however a filter is made.
 */
#include "platform/capture/content_filter.h"

#include <utility>

namespace capture {

ContentFilter ContentFilter::desktopIndependentWindow(const Window& window) {
  return ContentFilter(ContentStyle::window, {}, {window}, {}, {});
}

ContentFilter ContentFilter::display(const Display& display,
                                     std::vector<RunningApplication> excludingApplications,
                                     std::vector<Window> exceptingWindows) {
  return ContentFilter(ContentStyle::display, {display}, {}, std::move(excludingApplications),
                       std::move(exceptingWindows));
}

ContentFilter::ContentFilter(ContentStyle style, std::vector<Display> includedDisplays,
                             std::vector<Window> includedWindows,
                             std::vector<RunningApplication> excludedApplications,
                             std::vector<Window> exceptedWindows)
    : style_(style),
      includedDisplays_(std::move(includedDisplays)),
      includedWindows_(std::move(includedWindows)),
      excludedApplications_(std::move(excludedApplications)),
      exceptedWindows_(std::move(exceptedWindows)) {
  if (style_ == ContentStyle::window) {
    // A window filter without a window is allowed and keeps the default rectangle and a scale of
    // 1.
    if (!includedWindows_.empty()) {
      const Window& window = includedWindows_.front();
      contentRect_ = {0, 0, window.frame.width(), window.frame.height()};
      pointPixelScale_ = window.pointPixelScale;
    }
    return;
  }
  geometry::Rect covered = geometry::Rect::null();
  for (const Display& display : includedDisplays_) {
    covered = covered.unionWith(display.frame);
    // With several displays the scale of the last one stands for the whole filter.
    pointPixelScale_ = display.pointPixelScale;
  }
  // Only the size of the union is kept. Displays of 1920 x 1080 at x 0 and x 1920 give {0, 0,
  // 3840, 1080}.
  if (!covered.isNull()) contentRect_ = {0, 0, covered.width(), covered.height()};
}

}  // namespace capture
