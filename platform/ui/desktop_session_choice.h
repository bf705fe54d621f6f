// The desktop session of a built program, chosen once at its edge: the
// simulated desk's when SIMDESK_SOCKET names one, else this machine's.
#pragma once

#include <memory>

#include "platform/ui/desktop_session.h"

namespace ui {

std::unique_ptr<DesktopSession> desktopSessionFromEnvironment();

}  // namespace ui
