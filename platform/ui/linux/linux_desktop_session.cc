#include "platform/ui/linux/linux_desktop_session.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "platform/ui/linux/sleep_watch.h"

namespace ui {

LinuxDesktopSession::LinuxDesktopSession() = default;
LinuxDesktopSession::~LinuxDesktopSession() = default;

pid_t LinuxDesktopSession::processID() { return getpid(); }

pid_t LinuxDesktopSession::parentProcessID() { return getppid(); }

std::optional<std::string> LinuxDesktopSession::applicationName(pid_t pid) {
  if (pid <= 1) return std::nullopt;
  std::ifstream comm("/proc/" + std::to_string(pid) + "/comm");
  std::string name;
  if (!std::getline(comm, name) || name.empty()) return std::nullopt;
  return name;
}

void LinuxDesktopSession::openSettings(const std::string&) {}

void LinuxDesktopSession::observeSuspension(std::function<void()> suspended) {
  sleep_ = std::make_unique<SleepWatch>(std::move(suspended));
}

void LinuxDesktopSession::exit(int status) {
  // Everything the panel keeps is already written when it ends; static
  // destructors would race the engine's threads, so they are skipped.
  std::fflush(nullptr);
  std::_Exit(status);
}

}  // namespace ui
