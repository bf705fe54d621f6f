// What the recorder's asynchronous operations fail with: one of its own
// CaptureErrors, or the platform's error passed through unchanged (the media
// layer's, the screen capture stream's, or the volume's when its free room
// cannot be asked).
#pragma once

#include <optional>
#include <variant>

#include "platform/capture/stream_error.h"
#include "platform/media/media_error.h"
#include "platform/volume/volume_capacity.h"
#include "recorder/model/capture_error.h"
#include "recorder/model/start_problem.h"

namespace recorder {

struct RecorderError {
  using Platform = std::variant<media::MediaError, capture::StreamError, volume::VolumeError>;

  std::optional<CaptureError> capture;  // absent when the platform's error says it all
  Platform platform;                    // meaningful only without `capture`

  static RecorderError of(CaptureError error) { return {error, {}}; }
  static RecorderError of(media::MediaError error) { return {std::nullopt, std::move(error)}; }
  static RecorderError of(capture::StreamError error) { return {std::nullopt, error}; }
  static RecorderError of(volume::VolumeError error) { return {std::nullopt, std::move(error)}; }

  // What the user is told; `display` is true when a whole display was chosen.
  StartProblem problem(bool display) const {
    if (capture) return StartProblem::from(*capture, display);
    return StartProblem::from(platform, display);
  }
};

}  // namespace recorder
