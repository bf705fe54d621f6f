/*
 * Chooses the desktop session backend at run time from SIMDESK_SOCKET, handing the caller sole
 * ownership.
 */
#include "platform/ui/desktop_session_choice.h"

#include <cstdlib>

#include "platform/ui/linux/linux_desktop_session.h"
#include "platform/ui/sim/simdesk_desktop_session.h"

namespace ui {

std::unique_ptr<DesktopSession> desktopSessionFromEnvironment() {
  const char* socket = std::getenv("SIMDESK_SOCKET");
  // A variable set but empty counts as unset, so SIMDESK_SOCKET= still gives the Linux session.
  if (socket && *socket) return std::make_unique<sim::SimdeskDesktopSession>(socket);
  return std::make_unique<LinuxDesktopSession>();
}

}  // namespace ui
