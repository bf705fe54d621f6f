// Builds movies the way a recording leaves them, with our own writer: one H.264
// video track of a moving test picture, a stereo system-audio tone track and
// optionally a mono microphone tone track. Tests, benchmarks and the demo use it.
#pragma once

#include <optional>
#include <string>

#include "core/expected.h"
#include "platform/media/asset_writer.h"
#include "platform/media/media_error.h"

namespace media::testdata {

struct MovieSpec {
  int width = 320;
  int height = 180;
  double fps = 30;
  double seconds = 2;
  // Tone frequencies (Hz) and levels (0..1 of full scale); no track when absent.
  std::optional<double> systemTone = 440;
  double systemLevel = 0.25;
  std::optional<double> microphoneTone = 1000;
  double microphoneLevel = 0.25;
  bool video = true;
  FileType type = FileType::quickTimeMovie;
  // Fragment interval of the working movie; none writes a plain movie.
  std::optional<double> fragmentSeconds = 1;
  int64_t videoBitRate = 1000000;
  AudioFormat audioFormat = AudioFormat::aac;
};

core::Expected<void, MediaError> writeMovie(const std::string& path, const MovieSpec& spec);

}  // namespace media::testdata
