// PanelDesk: a private desktop for the built screenreel's panel: an Xvfb, a
// PulseAudio daemon whose null sink plays a tone, a simdesk whose one
// synthetic camera stands in for a camera device, and one titled window of a
// known colour to record. Everything is ended by its own pid with the desk.
//
// Threading: one owner.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/expected.h"
#include "platform/desk/sim/daemon.h"
#include "testing/pulse_server.h"
#include "testing/test_window_process.h"
#include "testing/xvfb_server.h"

namespace recorder::testdata {

struct PanelDeskOptions {
  int width = 1024;  // of the display, pixels
  int height = 640;
  std::uint32_t targetColour = 0x2e8b57;  // 0xRRGGBB
  int targetWidth = 240;
  int targetHeight = 180;
  bool animate = false;  // a bar moves over the window every 33 ms
  double tone = 440;     // Hz played into the sink; 0 for silence
};

class PanelDesk {
 public:
  static core::Expected<std::unique_ptr<PanelDesk>, std::string> start(PanelDeskOptions options = {});

  const std::string& display() const { return xvfb_->display(); }
  const PanelDeskOptions& options() const { return options_; }
  // Makes programs started from now on meet this desk: DISPLAY, PULSE_SERVER
  // and SIMDESK_CAMERAS are set, and SIMDESK_SOCKET (a wholly simulated desk)
  // is unset.
  void enter() const;

 private:
  explicit PanelDesk(PanelDeskOptions options) : options_(options) {}

  PanelDeskOptions options_;
  std::unique_ptr<testbed::XvfbServer> xvfb_;
  std::unique_ptr<testbed::PulseServer> pulse_;
  std::optional<desk::sim::Daemon> simdesk_;
  std::unique_ptr<testbed::TestWindowProcess> target_;
};

}  // namespace recorder::testdata
