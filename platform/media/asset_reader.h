// Reads samples out of an Asset through outputs: a track output (the stored
// packets, or decoded pictures) and an audio mix output (every given audio track
// decoded, resampled to the asked layout and summed). Each output reads the file
// on its own, so outputs may be drained in parallel, each from one thread.
// The reader itself is set up and started from one thread.
#pragma once

#include <memory>
#include <optional>
#include <vector>

#include "core/expected.h"
#include "platform/media/asset.h"
#include "platform/media/media_error.h"
#include "platform/media/sample_buffer.h"

namespace media {

struct VideoOutputSettings {
  PixelFormat pixelFormat = PixelFormat::yuv420BiPlanarVideoRange;
};

// Linear PCM, integer, little-endian, interleaved.
struct AudioOutputSettings {
  int sampleRate = 48000;
  int channelCount = 2;
  int bitDepth = 16;
  bool isFloat = false;
  bool isBigEndian = false;
  bool isNonInterleaved = false;
};

// Per-track volumes at time zero (linear gain; 1.0 is full level).
struct AudioMix {
  struct InputParameters {
    int trackID = 0;
    float volume = 1.0f;
  };
  std::vector<InputParameters> inputParameters;
};

enum class ReaderStatus { unknown, reading, completed, failed, cancelled };

struct OutputState;  // the backend's reading state of one output
struct Prefetch;     // the backend's read-ahead of one output

class AssetReaderOutput {
 public:
  virtual ~AssetReaderOutput();
  AssetReaderOutput(const AssetReaderOutput&) = delete;
  AssetReaderOutput& operator=(const AssetReaderOutput&) = delete;

  // true: each buffer owns a private copy of its bytes; false: buffers share the
  // reader's memory (no copy).
  bool alwaysCopiesSampleData = true;

  // The next sample, or none at the end and after a failure (the reader's status
  // then says which). Decoded samples are decoded ahead on a thread of the
  // output's own, so decoding overlaps with what the caller does with them;
  // stored samples are read on the caller's thread.
  std::optional<SampleBuffer> copyNextSampleBuffer();

  OutputState& state() const { return *state_; }
  void startPrefetch();  // by the reader, once reading starts

 protected:
  explicit AssetReaderOutput(std::unique_ptr<OutputState> state);

 private:
  std::unique_ptr<OutputState> state_;
  std::unique_ptr<Prefetch> prefetch_;  // after state_: stops before the state goes
  bool started_ = false;
};

class AssetReaderTrackOutput : public AssetReaderOutput {
 public:
  // No settings: the stored samples unchanged. With settings: decoded pictures.
  AssetReaderTrackOutput(const AssetTrack& track, std::optional<VideoOutputSettings> settings);
};

class AssetReaderAudioMixOutput : public AssetReaderOutput {
 public:
  AssetReaderAudioMixOutput(const std::vector<AssetTrack>& tracks, AudioOutputSettings settings);
  // Without a mix every track plays at full level.
  void setAudioMix(AudioMix mix);
};

struct ReaderState;

class AssetReader {
 public:
  static core::Expected<std::unique_ptr<AssetReader>, MediaError> create(const Asset& asset);
  ~AssetReader();
  AssetReader(const AssetReader&) = delete;
  AssetReader& operator=(const AssetReader&) = delete;

  // Only samples inside the range are read; set before startReading.
  void setTimeRange(TimeRange range);
  bool canAdd(const AssetReaderOutput& output) const;
  void add(std::shared_ptr<AssetReaderOutput> output);
  bool startReading();
  void cancelReading();
  ReaderStatus status() const;
  std::optional<MediaError> error() const;

 private:
  explicit AssetReader(std::unique_ptr<ReaderState> state);
  std::unique_ptr<ReaderState> state_;
};

}  // namespace media
