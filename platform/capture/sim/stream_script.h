// StreamScript: how a simulated stream behaves once started. A plain value.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "platform/capture/stream_error.h"
#include "platform/capture/stream_sample.h"

namespace capture::sim {

struct FrameStep {
  FrameStatus status = FrameStatus::complete;
  // The colour a complete frame is filled with, as 0xRRGGBB (always opaque).
  std::uint32_t rgb = 0x808080;
};

struct StreamScript {
  // startCapture fails with this, and the stream never runs.
  std::optional<StreamError> startError;
  // One screen sample per minimum frame interval, from the start on. An empty
  // list delivers no screen sample at all.
  std::vector<FrameStep> frames{FrameStep{}};
  // After the list: the last step again and again (true), or nothing more.
  bool repeatLast = true;
  // Once the list has run out (repeatLast false), the stream stops by itself
  // and tells its delegate this error.
  std::optional<StreamError> stopError;
  // With audio configured: 10 ms of silence for each sound output every 10 ms.
  bool deliversSound = true;
};

}  // namespace capture::sim
