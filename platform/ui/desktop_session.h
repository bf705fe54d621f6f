// DesktopSession: what the recorder's panel needs of the desktop around it:
// its parent process and that application's name, the settings the user is
// sent to, the notifications that the session is going away, and the end of
// the process. Backends: linux/ (the process, logind over D-Bus), sim/.
//
// Threading: main thread only; the suspension callback is called there.
#pragma once

#include <sys/types.h>

#include <functional>
#include <optional>
#include <string>

namespace ui {

class DesktopSession {
 public:
  virtual ~DesktopSession() = default;

  virtual pid_t processID() = 0;
  virtual pid_t parentProcessID() = 0;
  // The name people know the application of `pid` by; empty when it has none.
  virtual std::optional<std::string> applicationName(pid_t pid) = 0;
  // Opens the desktop's settings at `pane` (a settings URL) where it has one.
  virtual void openSettings(const std::string& pane) = 0;
  // `suspended` runs each time the login is switched out, the screens go to
  // sleep or the machine is about to sleep.
  virtual void observeSuspension(std::function<void()> suspended) = 0;
  // Ends the process with `status`. The simulation only records it.
  virtual void exit(int status) = 0;
};

}  // namespace ui
