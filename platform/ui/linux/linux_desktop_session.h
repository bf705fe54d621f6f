// LinuxDesktopSession: the desktop session of this Linux machine.
//   parent: getppid; its name: the Name of the desktop entry of its program
//     (linux/desktop_entries.h), localized for the user's locale, else its
//     process name;
//   settings: the desktop's own page where one exists (linux/settings_pages.h),
//     else nothing;
//   suspension: logind's PrepareForSleep(true) and this session becoming
//     inactive on the system bus (linux/logind_watch.h), and the X screen
//     saver turning on (linux/screen_saver_watch.h), each where it exists.
//
// The language of the name is the user's locale, not the panel's own choice
// of English or Turkish: the host is named as the desktop's menus name it.
//
// Threading: main thread; needs a running QCoreApplication.
#pragma once

#include <QDBusConnection>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "platform/ui/desktop_session.h"

namespace ui {

class LogindWatch;
class ScreenSaverWatch;

// What the session reads of its machine; fromEnvironment() is the real one.
struct LinuxDesktop {
  static LinuxDesktop fromEnvironment();

  QDBusConnection systemBus;
  std::string display;  // the X display of the screen saver; empty: $DISPLAY
  std::vector<std::filesystem::path> applicationFolders;  // of desktop entries
  std::string locale;           // of the names
  std::string currentDesktops;  // XDG_CURRENT_DESKTOP
};

class LinuxDesktopSession final : public DesktopSession {
 public:
  explicit LinuxDesktopSession(LinuxDesktop desktop = LinuxDesktop::fromEnvironment());
  ~LinuxDesktopSession() override;

  pid_t processID() override;
  pid_t parentProcessID() override;
  std::optional<std::string> applicationName(pid_t pid) override;
  void openSettings(const std::string& pane) override;
  void observeSuspension(std::function<void()> suspended) override;
  void exit(int status) override;

 private:
  LinuxDesktop desktop_;
  std::unique_ptr<LogindWatch> logind_;
  std::unique_ptr<ScreenSaverWatch> screenSaver_;
};

}  // namespace ui
