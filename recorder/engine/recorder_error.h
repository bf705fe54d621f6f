// What the recorder's asynchronous operations fail with: one of its own
// CaptureErrors, or the media layer's error passed through unchanged.
#pragma once

#include <optional>

#include "platform/media/media_error.h"
#include "recorder/model/capture_error.h"

namespace recorder {

struct RecorderError {
  std::optional<CaptureError> capture;  // absent when the platform's error says it all
  media::MediaError platform;           // meaningful only without `capture`

  static RecorderError of(CaptureError error) { return {error, {}}; }
  static RecorderError of(media::MediaError error) { return {std::nullopt, std::move(error)}; }
};

}  // namespace recorder
