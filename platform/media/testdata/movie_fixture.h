// Builds movies the way a recording leaves them, with our own writer: one H.264
// video track of a moving test picture, a stereo system-audio tone track and
// optionally a mono microphone tone track. Tests, benchmarks and the demo use it.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "core/expected.h"
#include "platform/media/asset_reader.h"
#include "platform/media/asset_writer.h"
#include "platform/media/media_error.h"

namespace media::testdata {

struct MovieRecipe {
  int width = 320;
  int height = 180;
  double fps = 30;
  double seconds = 2;
  // Tone frequencies (Hz) and levels (0..1 of full scale); no track when absent.
  std::optional<double> systemTone = 440;
  double systemLevel = 0.25;
  std::optional<double> microphoneTone = 1000;
  double microphoneLevel = 0.25;
  int microphoneRate = 48000;  // Hz of the stored microphone track
  bool video = true;
  FileType type = FileType::quickTimeMovie;
  // Fragment interval of the working movie; none writes a plain movie.
  std::optional<double> fragmentSeconds = 1;
  int64_t videoBitRate = 1000000;
  AudioFormat audioFormat = AudioFormat::aac;
};

core::Expected<void, MediaError> writeMovie(const std::string& path, const MovieRecipe& recipe);

// Everything the file's audio mixes to, read back with our reader as 48 kHz
// stereo 16-bit PCM; empty when the file has no audio or cannot be read.
std::vector<int16_t> readMixedPcm(const std::string& path);

// The stored samples of the file's first track of `type`: bytes and times.
struct StoredSample {
  std::vector<uint8_t> bytes;
  double seconds = 0;  // presentation time
  bool sync = false;
};
std::vector<StoredSample> readStoredSamples(const std::string& path, MediaType type);

// The decoded pictures of the file's first video track, in BGRA, with their
// presentation times; for checking what a few small frames show.
struct Picture {
  double seconds = 0;
  int width = 0;
  int height = 0;
  std::vector<uint8_t> bgra;  // width x height x 4 bytes, top row first
  // The pixel at column x, row y as 0xRRGGBB.
  uint32_t rgb(int x, int y) const {
    const uint8_t* p = bgra.data() + (static_cast<size_t>(y) * width + x) * 4;
    return uint32_t(p[2]) << 16 | uint32_t(p[1]) << 8 | p[0];
  }
};
std::vector<Picture> readPictures(const std::string& path);

// ffprobe's answer for `entries` (its -show_entries syntax) as "key=value" lines.
std::string probe(const std::string& path, const std::string& entries);

// The amplitude (0..1 of full scale) of `frequency` in one channel of
// interleaved 16-bit PCM, by the Goertzel algorithm.
double toneLevel(const std::vector<int16_t>& interleaved, int channels, int channel, double frequency,
                 int sampleRate = 48000);

// A fresh, empty folder for one test, unique to this process, so that test runs
// of several build trees at once never share files.
std::string scratchFolder(const std::string& name);

// The whole file's bytes, to prove a file unchanged.
std::string fileBytes(const std::string& path);

}  // namespace media::testdata
