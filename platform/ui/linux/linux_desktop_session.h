// LinuxDesktopSession: the desktop session of this Linux machine.
//   parent: getppid; its name: the process name from /proc (no desktop entry
//     lookup);
//   settings: X11 desktops have no settings page for screen, camera or
//     microphone privacy, so nothing is opened;
//   suspension: logind's PrepareForSleep(true) on the system bus, when there
//     is one; session switch-out and screen-saver notifications are not wired.
//
// Threading: main thread; needs a running QCoreApplication.
#pragma once

#include <memory>

#include "platform/ui/desktop_session.h"

namespace ui {

class SleepWatch;

class LinuxDesktopSession final : public DesktopSession {
 public:
  LinuxDesktopSession();
  ~LinuxDesktopSession() override;

  pid_t processID() override;
  pid_t parentProcessID() override;
  std::optional<std::string> applicationName(pid_t pid) override;
  void openSettings(const std::string& pane) override;
  void observeSuspension(std::function<void()> suspended) override;
  void exit(int status) override;

 private:
  std::unique_ptr<SleepWatch> sleep_;
};

}  // namespace ui
