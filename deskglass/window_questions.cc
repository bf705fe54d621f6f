/*
 * Answers each question in one pass over a list read from the desk and reduces it to plain values.
 * A list that could not be read ends the call at once, as false for preventActivation and as
 * nullopt for the others, which keeps "no answer" apart from an empty result. The same absolute
 * deadline goes to each desk call, so later calls get only the time that earlier ones left.
 */
#include "deskglass/window_questions.h"

namespace deskglass {
namespace {

// An area is missing when it has no extent, as an empty rectangle test says.
bool emptyArea(const geometry::Rect& area) { return !(area.size.width > 0) || !(area.size.height > 0); }

}  // namespace

bool preventActivation(desk::ApplicationWindows& windows, uint64_t contentView, int64_t deadlineNs) {
  auto list = windows.windows(deadlineNs);
  if (!list) return false;
  for (const desk::AppWindow& window : *list) {
    if (window.contentView != contentView) continue;
    // Only the first window with that view is considered; a panel already
    // shown or key is left alone.
    const bool qualifies = !window.visible && !window.key && window.className == panelClassName &&
                           (window.styleMask & desk::nonactivatingPanelMask) != 0 &&
                           window.respondsToSetPreventsActivation;
    return qualifies && windows.setPreventsActivation(window.number, true, deadlineNs);
  }
  return false;
}

std::optional<std::vector<NotchRecord>> screenNotches(desk::Screens& screens, int64_t deadlineNs) {
  auto list = screens.screens(deadlineNs);
  if (!list) return std::nullopt;
  std::vector<NotchRecord> notches;
  // Having no screens is an answer, not a failure; returning here also keeps front() below valid.
  if (list->empty()) return notches;
  const double primaryHeight = list->front().frame.size.height;
  for (const desk::Screen& screen : *list) {
    const geometry::Rect& topLeft = screen.auxiliaryTopLeftArea;
    const geometry::Rect& topRight = screen.auxiliaryTopRightArea;
    if (emptyArea(topLeft) || emptyArea(topRight) || !screen.number) continue;
    const geometry::Rect& frame = screen.frame;
    NotchRecord notch;
    notch.id = *screen.number;
    notch.x = frame.origin.x;
    // Frames measure y upwards, records downwards from the top of the first screen: with that
    // screen 1080 high, a frame at y 0 and 982 high starts at 1080 - 982 = 98.
    notch.y = primaryHeight - (frame.origin.y + frame.size.height);
    notch.width = frame.size.width;
    notch.height = frame.size.height;
    notch.left = topLeft.size.width;
    // Both edges count from the screen's own left side, so the notch lies between left and right.
    notch.right = frame.size.width - topRight.size.width;
    notch.notchHeight = topLeft.size.height > topRight.size.height ? topLeft.size.height : topRight.size.height;
    notches.push_back(notch);
  }
  return notches;
}

std::optional<int64_t> ownWindowNumber(desk::ApplicationWindows& windows, uint64_t contentView, int64_t deadlineNs) {
  auto list = windows.windows(deadlineNs);
  if (!list) return std::nullopt;
  for (const desk::AppWindow& window : *list) {
    if (window.contentView != contentView) continue;
    // A number below 1 ends the search; a later window with the same view is not tried.
    if (window.number < 1) return std::nullopt;
    return window.number;
  }
  return std::nullopt;
}

std::optional<std::vector<WindowRecord>> statusWindows(desk::WindowList& list, std::optional<int64_t> ownNumber,
                                                       int64_t deadlineNs) {
  auto entries = list.onScreenWindows(deadlineNs);
  if (!entries) return std::nullopt;
  const int32_t statusLevel = list.statusWindowLevel();
  std::vector<WindowRecord> records;
  for (const desk::WindowListEntry& entry : *entries) {
    if (entry.layer != statusLevel) continue;
    // Comes before the bounds check, so the caller's own window may lack bounds without spoiling
    // the answer.
    if (ownNumber && entry.number == ownNumber) continue;
    if (!entry.bounds) return std::nullopt;
    // Tested before adding: 1024 matches succeed, and one more turns the whole answer into
    // nullopt, not a shortened list.
    if (records.size() == maximumStatusWindows) return std::nullopt;
    const geometry::Rect& bounds = *entry.bounds;
    records.push_back(WindowRecord{bounds.origin.x, bounds.origin.y, bounds.size.width, bounds.size.height});
  }
  return records;
}

std::optional<bool> screensAsleep(desk::Displays& displays, int64_t deadlineNs) {
  auto online = displays.onlineDisplays(maximumDisplays, deadlineNs);
  // Without the empty check, the loop would ask nothing and report true.
  if (!online || online->empty()) return std::nullopt;
  for (desk::DisplayId display : *online) {
    auto asleep = displays.isAsleep(display, deadlineNs);
    if (!asleep) return std::nullopt;
    // One display awake settles the answer, so those after it are not asked.
    if (!*asleep) return false;
  }
  return true;
}

}  // namespace deskglass
