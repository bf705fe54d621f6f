// Writes a movie file (.mp4 or QuickTime .mov) from inputs that take samples:
// passthrough inputs store encoded samples as they are (they need a format
// hint), encoding inputs compress pictures with H.264 or PCM with AAC or FLAC.
//
// Threading: the writer is set up, started and finished from one thread; each
// input is fed from one thread at a time, and inputs may be fed in parallel.
// requestMediaDataWhenReady calls its block on the given executor whenever the
// input can take more, so parallel inputs stay interleaved in time: an input that
// runs ahead of the others is held back (not ready) until they catch up. AAC
// of an input that is not live is encoded in pieces on threads of the writer's
// own (see expectedDuration); such an input is also held back while those
// have enough to do, and its time is what has reached the file.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>

#include "core/executor.h"
#include "core/expected.h"
#include "platform/media/format_description.h"
#include "platform/media/media_error.h"
#include "platform/media/media_time.h"
#include "platform/media/sample_buffer.h"

namespace media {

enum class FileType { mp4, quickTimeMovie };

struct VideoEncodingSettings {  // H.264
  // Pixels. 4:2:0 H.264 has only even sides: an odd side is stored one pixel
  // shorter, the picture's last column or row left out.
  int width = 0;
  int height = 0;
  std::optional<int64_t> averageBitRate{};             // bits per second
  std::optional<double> maxKeyFrameIntervalDuration{};  // seconds
  // Frames per second the source delivers; sizes the key-frame interval and the
  // rate control. 30 when not given.
  std::optional<double> expectedSourceFrameRate{};
};

enum class AudioFormat { aac, flac };

struct AudioEncodingSettings {
  AudioFormat format = AudioFormat::aac;
  int sampleRate = 48000;  // Hz
  int channelCount = 2;
  std::optional<int64_t> encoderBitRate{};  // bits per second, AAC only
};

using OutputSettings = std::variant<VideoEncodingSettings, AudioEncodingSettings>;

enum class WriterStatus { unknown, writing, completed, failed, cancelled };

struct InputState;
struct WriterState;

class AssetWriterInput {
 public:
  // No settings: passthrough, described by the hint.
  AssetWriterInput(MediaType type, std::optional<OutputSettings> settings,
                   std::optional<FormatDescription> sourceFormatHint = std::nullopt);
  ~AssetWriterInput();
  AssetWriterInput(const AssetWriterInput&) = delete;
  AssetWriterInput& operator=(const AssetWriterInput&) = delete;

  MediaType mediaType() const;
  // A live source: never held back for interleaving, and pictures are encoded
  // with a faster preset that keeps up with 1080p at 30 frames a second on one
  // core.
  void setExpectsMediaDataInRealTime(bool realTime);

  bool isReadyForMoreMediaData() const;
  // True while the writer it was added to is writing: started, not yet failed,
  // cancelled or finished.
  bool isWriting() const;
  // `block` runs on `executor` while the input is ready, again each time it becomes
  // ready, until markAsFinished. Warning: the block must return when the input is
  // no longer ready, or the other inputs starve.
  void requestMediaDataWhenReady(core::Executor& executor, std::function<void()> block);
  bool append(const SampleBuffer& sample);
  void markAsFinished();

  const std::shared_ptr<InputState>& state() const { return state_; }

 private:
  std::shared_ptr<InputState> state_;
};

class AssetWriter {
 public:
  // Fails when the folder is missing or may not be written. A plain movie is
  // written beside `path` under the name `path` + ".sb-" + a random suffix
  // (the name cut at a character boundary where the whole would be too long
  // for the folder), held locked while it is written, and renamed over `path`
  // once complete, so `path` is never left half written; a file it replaces
  // passes on its mode and owner, and the movie is on the disk before the
  // rename. A fragmented movie is written in place, where a crash leaves it
  // recoverable, and so its startWriting fails when a file is already at `path`.
  static core::Expected<std::unique_ptr<AssetWriter>, MediaError> create(std::string path,
                                                                         FileType type);
  // Deletes what writers of `path` left beside it: the temporary files of
  // writers that were cancelled or whose run died, never one that a writer at
  // work still holds, nor anything but a regular file of that exact form. A
  // folder that cannot be listed is taken as holding none.
  static void removeLeftovers(const std::string& path);
  ~AssetWriter();
  AssetWriter(const AssetWriter&) = delete;
  AssetWriter& operator=(const AssetWriter&) = delete;

  // The index (moov) goes before the sample data, so players can start at once.
  bool shouldOptimizeForNetworkUse = false;
  // About how long the movie will be, for planning: with
  // shouldOptimizeForNetworkUse, room for the index is kept at the front and
  // the index written into it, instead of every sample being moved up behind
  // the index at the end (the room is a free box, left over where the index is
  // smaller; an index that outgrows it is moved as without one); and AAC that
  // is not live is encoded in two halves at once, instead of pieces of some
  // 30 s.
  std::optional<Time> expectedDuration;
  // QuickTime only: write a fragment at least this often, so that a file whose
  // writer dies stays readable up to its last complete fragment.
  std::optional<Time> movieFragmentInterval;

  bool canAdd(const AssetWriterInput& input) const;
  void add(std::shared_ptr<AssetWriterInput> input);
  bool startWriting();
  // Sample times map to the file's timeline as time - start.
  void startSession(Time startTime);
  // Blocks until the file is complete (or failed).
  void finishWriting();
  // Stops and removes the partly written file.
  void cancelWriting();
  WriterStatus status() const;
  std::optional<MediaError> error() const;

 private:
  explicit AssetWriter(std::shared_ptr<WriterState> state);
  std::shared_ptr<WriterState> state_;
};

}  // namespace media
