/*
 * Builds a private desktop from an X server, a sound server, a simulated desk daemon with one
 * camera and a test window, started in that order. Each server and the window is handed to the
 * PanelDesk as it comes up, and the first failure ends the start with that part's error. Starting
 * leaves the process's environment alone: enter() points it at the servers, so it must run before
 * launching programs that should inherit them.
 */
#include "recorder/app/testdata/panel_desk.h"

#include <cstdio>
#include <cstdlib>

#include "platform/camera/sim/camera_wire.h"

namespace recorder::testdata {

core::Expected<std::unique_ptr<PanelDesk>, std::string> PanelDesk::start(PanelDeskOptions options) {
  std::unique_ptr<PanelDesk> desk(new PanelDesk(options));
  auto xvfb = testbed::XvfbServer::start({.width = options.width, .height = options.height});
  if (!xvfb) return core::unexpected(xvfb.error());
  desk->xvfb_ = std::move(*xvfb);

  auto pulse = testbed::PulseServer::start();
  if (!pulse) return core::unexpected(pulse.error());
  desk->pulse_ = std::move(*pulse);
  if (options.tone > 0) {
    if (auto tone = desk->pulse_->playTone(options.tone, 3600); !tone) return core::unexpected(tone.error());
  }

  auto simdesk = desk::sim::Daemon::startBuilt();
  if (!simdesk) return core::unexpected(simdesk.error());
  desk->simdesk_.emplace(std::move(*simdesk));
  auto control = desk::sim::Control::connect(desk->simdesk_->socketPath());
  if (!control) return core::unexpected(control.error());
  auto cameras = control->must({{"op", "cameras"}, {"cameras", core::Json::array({camera::sim::cameraToJson({})})}});
  if (!cameras) return core::unexpected(cameras.error());

  // Six hex digits and the terminator. The mask keeps the value within them, and 0xff becomes
  // "0000ff".
  char colour[7];
  std::snprintf(colour, sizeof colour, "%06x", options.targetColour & 0xffffff);
  // Left of the panel, which the program centres on the display.
  std::vector<std::string> window{"--title", "Target", "--color", colour, "--geometry",
                                  std::to_string(options.targetWidth) + "x" + std::to_string(options.targetHeight) +
                                      "+10+10"};
  if (options.animate) window.push_back("--animate");
  auto target = testbed::TestWindowProcess::start(desk->display(), window);
  if (!target) return core::unexpected(target.error());
  desk->target_ = std::move(*target);
  return desk;
}

void PanelDesk::enter() const {
  setenv("DISPLAY", display().c_str(), 1);
  setenv("PULSE_SERVER", pulse_->server().c_str(), 1);
  setenv("SIMDESK_CAMERAS", simdesk_->socketPath().c_str(), 1);
  // Removes an inherited value, so programs started later do not see it.
  unsetenv("SIMDESK_SOCKET");
}

}  // namespace recorder::testdata
