// The screenreel command line: what each form asks for, checked completely before
// anything else happens. Plain values and pure functions.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "platform/media/media_time.h"
#include "recorder/engine/recorder.h"
#include "recorder/model/camera_placement.h"
#include "recorder/model/camera_shape.h"
#include "recorder/model/video_format.h"

namespace recorder {

// The interactive recorder, handed to the capture panel.
struct PanelOptions {
  std::string output;
  bool tr = false;
  CameraShape shape = CameraShape::circle;
  CameraPlacement placement;
  std::optional<VideoFormat> format;
};

// A one-shot export job: --recover, --export or --trim.
struct JobOptions {
  std::string source;
  std::string destination;
  Recorder::Sound sound = Recorder::Sound::inQuorvel;
  struct Trim {
    double start = 0;  // seconds
    double end = 0;
  };
  std::optional<Trim> trim;
};

using Command = std::variant<PanelOptions, JobOptions>;

// The command for `arguments` (argument 0 is the program path); none for any
// command-line error.
std::optional<Command> parseCommandLine(const std::vector<std::string_view>& arguments);

// A whole argument read as a floating-point number ("nan" and "inf" included).
std::optional<double> parseNumber(std::string_view text);

// The range of a trim from start to end seconds of a source of `duration`
// seconds, or none when the range is not acceptable.
std::optional<media::TimeRange> trimRange(double start, double end, double duration);

}  // namespace recorder
