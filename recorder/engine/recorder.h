// Recorder: the capture-and-write engine of one recording. This part holds the
// export that turns a recorded movie into the finished walkthrough file.
//
// Threading: exportWalkthrough moves onto the shared worker pool at once and runs
// its lanes in parallel on serial queues of their own; it may be awaited from any
// thread.
#pragma once

#include <optional>
#include <stop_token>
#include <string>

#include "core/expected.h"
#include "core/task.h"
#include "platform/media/media_time.h"
#include "recorder/engine/recorder_error.h"

namespace recorder {

class Recorder {
 public:
  // How the walkthrough's sound is stored.
  enum class Sound {
    inQuorvel,   // lossless: FLAC
    everywhere,  // compressed: AAC at 192000 bit/s
  };

  // Writes `destination` (MPEG-4, one video track, one stereo audio track that
  // mixes every audio track of `source` at full level). Without a range the
  // video samples are copied unchanged; with one, the video inside it is decoded
  // and re-encoded as H.264. The source is never changed. The walkthrough is
  // moved into place only once complete: a file already at the destination is
  // replaced on success and left as it was on failure. A stop requested through
  // `stop` before the walkthrough is complete cancels it: CaptureError::writer,
  // and nothing is left of it.
  static core::Task<core::Expected<void, RecorderError>> exportWalkthrough(
      std::string source, std::string destination, Sound sound,
      std::optional<media::TimeRange> range, std::stop_token stop = {});
};

}  // namespace recorder
