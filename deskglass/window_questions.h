// The window addon's four questions, answered from the desk in plain values;
// addon.cc turns them into JavaScript values. Each takes the deadline (ns of
// uptime) that bounds all of its desk calls, and keeps nothing between calls.
//
// Warning: preventActivation and ownWindowNumber touch the application's
// windows; callers run them on the process's main thread only.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "platform/desk/window_server.h"

namespace deskglass {

// How long one call may spend on the desk, in all.
inline constexpr int64_t deskBudgetNs = 250'000'000;
inline constexpr size_t maximumStatusWindows = 1024;
inline constexpr size_t maximumDisplays = 32;
// The class of the host's floating panel windows.
inline constexpr const char* panelClassName = "ElectronNSPanel";

struct NotchRecord {
  uint32_t id = 0;
  double x = 0, y = 0, width = 0, height = 0;
  double left = 0, right = 0, notchHeight = 0;
};

struct WindowRecord {
  double x = 0, y = 0, width = 0, height = 0;
};

// Sends "_setPreventsActivation:" YES to the first window whose content view
// is `contentView`, when that window qualifies; true once sent.
bool preventActivation(desk::ApplicationWindows& windows, uint64_t contentView, int64_t deadlineNs);

// The notched screens in the screen list's order; nullopt when the screen
// list could not be read.
std::optional<std::vector<NotchRecord>> screenNotches(desk::Screens& screens, int64_t deadlineNs);

// The number of the application's window whose content view is `contentView`.
std::optional<int64_t> ownWindowNumber(desk::ApplicationWindows& windows, uint64_t contentView, int64_t deadlineNs);

// The status-level windows other than `ownNumber`; nullopt for no list, an
// entry without usable bounds, or more than maximumStatusWindows.
std::optional<std::vector<WindowRecord>> statusWindows(desk::WindowList& list, std::optional<int64_t> ownNumber,
                                                       int64_t deadlineNs);

// True when every online display is asleep; nullopt without a display or
// without an answer.
std::optional<bool> screensAsleep(desk::Displays& displays, int64_t deadlineNs);

}  // namespace deskglass
