// The window server of this process, chosen once from the environment: the
// simulated desk that SIMDESK_SOCKET names, else the X display that DISPLAY
// names, else none.
#pragma once

#include <memory>

#include "platform/desk/window_server.h"

namespace desk {

std::unique_ptr<WindowServer> windowServerFromEnvironment();

}  // namespace desk
