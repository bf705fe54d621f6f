// ApplicationWindows: the calling application's own windows, in the
// application's order, and the private "_setPreventsActivation:" message that
// a panel window class of the host may answer.
//
// Warning: meant for the process's main thread, as the windows are; callers
// check that before they ask. Calls give up by their deadline (ns of uptime).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace desk {

struct AppWindow {
  uint64_t contentView = 0;  // the address the host gives out as the window's native handle
  int64_t number = 0;        // the window server's number for it; 0 or less: none yet
  bool visible = false;
  bool key = false;
  std::string className;
  uint64_t styleMask = 0;
  bool respondsToSetPreventsActivation = false;
};

// The style-mask bit of a panel that does not activate its application.
inline constexpr uint64_t nonactivatingPanelMask = 0x80;

class ApplicationWindows {
 public:
  virtual ~ApplicationWindows() = default;
  // nullopt when the windows could not be read by the deadline.
  virtual std::optional<std::vector<AppWindow>> windows(int64_t deadlineNs) = 0;
  // Sends "_setPreventsActivation:" with `prevents` to the window with that
  // number; true once it was delivered.
  virtual bool setPreventsActivation(int64_t windowNumber, bool prevents, int64_t deadlineNs) = 0;
};

}  // namespace desk
