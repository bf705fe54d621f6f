/*
 * Picks the window server from the environment: SIMDESK_SOCKET wins over DISPLAY, an empty
 * variable counts as unset, and with neither the caller gets a NoWindowServer rather than null.
 */
#include "platform/desk/window_server_choice.h"

#include <unistd.h>

#include <cstdlib>

#include "platform/desk/linux/x11_window_server.h"
#include "platform/desk/sim/window_server_client.h"

namespace desk {

std::unique_ptr<WindowServer> windowServerFromEnvironment() {
  if (const char* socket = std::getenv("SIMDESK_SOCKET"); socket && *socket) {
    return std::make_unique<sim::WindowServerClient>(socket, getpid());
  }
  if (const char* display = std::getenv("DISPLAY"); display && *display) {
    return std::make_unique<x11::X11WindowServer>(display, getpid());
  }
  return std::make_unique<NoWindowServer>();
}

}  // namespace desk
