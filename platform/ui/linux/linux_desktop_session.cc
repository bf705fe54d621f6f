#include "platform/ui/linux/linux_desktop_session.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>

#include "platform/ui/linux/desktop_entries.h"
#include "platform/ui/linux/logind_watch.h"
#include "platform/ui/linux/screen_saver_watch.h"
#include "platform/ui/linux/settings_pages.h"

namespace ui {

namespace {

std::string environment(const char* name) {
  const char* value = std::getenv(name);
  return value ? value : "";
}

// The kernel's process name (comm) of `pid`; empty once it is gone.
std::string processName(pid_t pid) {
  std::ifstream comm("/proc/" + std::to_string(pid) + "/comm");
  std::string name;
  std::getline(comm, name);
  return name;
}

// The basename of the program `pid` runs; empty when it cannot be read.
std::string executableName(pid_t pid) {
  std::error_code error;
  const auto target = std::filesystem::read_symlink("/proc/" + std::to_string(pid) + "/exe", error);
  return error ? std::string() : target.filename().string();
}

}  // namespace

LinuxDesktop LinuxDesktop::fromEnvironment() {
  return LinuxDesktop{QDBusConnection::systemBus(), "", applicationFoldersFromEnvironment(),
                      messagesLocaleFromEnvironment(), environment("XDG_CURRENT_DESKTOP")};
}

LinuxDesktopSession::LinuxDesktopSession(LinuxDesktop desktop) : desktop_(std::move(desktop)) {}
LinuxDesktopSession::~LinuxDesktopSession() = default;

pid_t LinuxDesktopSession::processID() { return getpid(); }

pid_t LinuxDesktopSession::parentProcessID() { return getppid(); }

std::optional<std::string> LinuxDesktopSession::applicationName(pid_t pid) {
  // Process 1 is the system's, no application of the user's.
  if (pid <= 1) return std::nullopt;
  const std::string process = processName(pid);
  if (process.empty()) return std::nullopt;
  const std::string executable = executableName(pid);
  if (auto name = desktopEntryName(desktop_.applicationFolders, {executable, process}, desktop_.locale)) {
    return name;
  }
  // The kernel cuts process names to 15 bytes; the program's own name is whole.
  if (process.size() == 15 && executable.starts_with(process)) return executable;
  return process;
}

void LinuxDesktopSession::openSettings(const std::string& pane) {
  if (auto command = settingsCommand(desktop_.currentDesktops, pane)) startDetached(*command);
}

void LinuxDesktopSession::observeSuspension(std::function<void()> suspended) {
  logind_ = std::make_unique<LogindWatch>(desktop_.systemBus, suspended);
  screenSaver_ = std::make_unique<ScreenSaverWatch>(desktop_.display, std::move(suspended));
}

void LinuxDesktopSession::exit(int status) {
  // Everything the panel keeps is already written when it ends; static
  // destructors would race the engine's threads, so they are skipped.
  std::fflush(nullptr);
  std::_Exit(status);
}

}  // namespace ui
