// Recorder::exportWalkthrough: reader outputs joined to writer inputs in lanes
// (video first, then the audio mix), copied in parallel.
#include <algorithm>
#include <cmath>
#include <coroutine>
#include <filesystem>
#include <memory>
#include <system_error>
#include <vector>

#include "core/serial_queue.h"
#include "core/worker_pool.h"
#include "platform/media/asset.h"
#include "platform/media/asset_reader.h"
#include "platform/media/asset_writer.h"
#include "recorder/engine/queue_label.h"
#include "recorder/engine/recorder.h"

namespace recorder {

namespace {

using Result = core::Expected<void, RecorderError>;

struct Lane {
  std::shared_ptr<media::AssetReaderOutput> output;
  std::shared_ptr<media::AssetWriterInput> input;
};

// Suspends until the lane's input has taken every sample of its output (true) or
// refused one (false). The input's block resumes the coroutine exactly once, on
// the worker pool, so that the lane's queue is never the one that ends it.
struct CopySamples {
  Lane lane;
  core::SerialQueue& queue;
  std::stop_token stop;
  bool result = false;

  bool await_ready() noexcept { return false; }
  void await_suspend(std::coroutine_handle<> waiting) {
    auto resumed = std::make_shared<bool>(false);
    auto finish = [this, waiting, resumed](bool ok) {
      if (*resumed) return;
      *resumed = true;
      lane.input->markAsFinished();
      result = ok;
      core::WorkerPool::shared().post([waiting] { waiting.resume(); });
    };
    lane.input->requestMediaDataWhenReady(queue, [lane = lane, stop = stop, resumed, finish] {
      while (!*resumed && lane.input->isReadyForMoreMediaData()) {
        if (stop.stop_requested()) return finish(false);
        std::optional<media::SampleBuffer> sample = lane.output->copyNextSampleBuffer();
        if (!sample) return finish(true);
        if (!lane.input->append(*sample)) return finish(false);
      }
    });
  }
  bool await_resume() noexcept { return result; }
};

core::Task<bool> copyLane(Lane lane, int index, std::stop_token stop) {
  core::SerialQueue queue(queueLabel(".vistacord.export.") + std::to_string(index));
  // A named awaiter: GCC 12 destroys a non-trivial temporary awaiter twice.
  CopySamples copy{std::move(lane), queue, std::move(stop)};
  const bool copied = co_await copy;
  co_return copied;
}

bool sameFile(const std::string& a, const std::string& b) {
  std::error_code error;
  return std::filesystem::equivalent(a, b, error);
}

struct Export {
  std::unique_ptr<media::AssetReader> reader;
  std::unique_ptr<media::AssetWriter> writer;
  std::vector<Lane> lanes;  // video first, then audio
};

// Steps up to the start of reading and writing, kept out of the coroutine so
// that its frame holds only what the copy needs.
core::Expected<Export, RecorderError> prepare(const std::string& source, const std::string& destination,
                                              Recorder::Sound sound, const std::optional<media::TimeRange>& range) {
  auto fail = [](auto error) -> core::Expected<Export, RecorderError> {
    return core::unexpected(RecorderError::of(std::move(error)));
  };

  media::Asset asset(source);
  auto duration = asset.loadDuration();
  if (!duration) return fail(duration.error());
  const double seconds = duration->seconds();
  if (!std::isfinite(seconds) || seconds <= 0) return fail(CaptureError::writer);

  auto videoTracks = asset.loadTracks(media::MediaType::video);
  if (!videoTracks) return fail(videoTracks.error());
  if (videoTracks->empty()) return fail(CaptureError::writer);
  const media::AssetTrack video = videoTracks->front();
  auto audioTracks = asset.loadTracks(media::MediaType::audio);
  if (!audioTracks) return fail(audioTracks.error());

  auto reader = media::AssetReader::create(asset);
  if (!reader) return fail(reader.error());
  if (range) (*reader)->setTimeRange(*range);

  // Writing over the source would destroy what is being read.
  if (sameFile(source, destination)) return fail(CaptureError::writer);
  auto writer = media::AssetWriter::create(destination, media::FileType::mp4);
  if (!writer) return fail(writer.error());
  (*writer)->shouldOptimizeForNetworkUse = true;
  (*writer)->expectedDuration = range ? range->duration : *duration;

  Export job;
  job.reader = std::move(*reader);
  job.writer = std::move(*writer);
  Lane videoLane;
  if (!range) {
    auto descriptions = video.loadFormatDescriptions();
    if (!descriptions) return fail(descriptions.error());
    videoLane.output = std::make_shared<media::AssetReaderTrackOutput>(video, std::nullopt);
    std::optional<media::FormatDescription> hint;
    if (!descriptions->empty()) hint = descriptions->front();
    videoLane.input = std::make_shared<media::AssetWriterInput>(media::MediaType::video, std::nullopt, hint);
  } else {
    auto size = video.loadNaturalSize();
    if (!size) return fail(size.error());
    auto dataRate = video.loadEstimatedDataRate();
    if (!dataRate) return fail(dataRate.error());
    auto frameRate = video.loadNominalFrameRate();
    if (!frameRate) return fail(frameRate.error());
    videoLane.output = std::make_shared<media::AssetReaderTrackOutput>(
        video, media::VideoOutputSettings{media::PixelFormat::yuv420BiPlanarVideoRange});
    media::VideoEncodingSettings settings;
    settings.width = static_cast<int>(size->width);
    settings.height = static_cast<int>(size->height);
    settings.averageBitRate = std::max<int64_t>(static_cast<int64_t>(*dataRate), 2000000);
    settings.maxKeyFrameIntervalDuration = 1;
    if (*frameRate > 0) settings.expectedSourceFrameRate = *frameRate;
    videoLane.input = std::make_shared<media::AssetWriterInput>(media::MediaType::video, settings);
  }
  videoLane.output->alwaysCopiesSampleData = false;
  if (!job.reader->canAdd(*videoLane.output) || !job.writer->canAdd(*videoLane.input)) {
    return fail(CaptureError::writer);
  }
  job.reader->add(videoLane.output);
  job.writer->add(videoLane.input);
  job.lanes.push_back(videoLane);

  if (!audioTracks->empty()) {
    auto mix = std::make_shared<media::AssetReaderAudioMixOutput>(*audioTracks, media::AudioOutputSettings{});
    if (audioTracks->size() >= 2) {
      media::AudioMix levels;
      for (const media::AssetTrack& track : *audioTracks) levels.inputParameters.push_back({track.trackID(), 1.0f});
      mix->setAudioMix(levels);
    }
    media::AudioEncodingSettings settings;
    settings.sampleRate = 48000;
    settings.channelCount = 2;
    if (sound == Recorder::Sound::everywhere) {
      settings.format = media::AudioFormat::aac;
      settings.encoderBitRate = 192000;
    } else {
      settings.format = media::AudioFormat::flac;
    }
    Lane audioLane{mix, std::make_shared<media::AssetWriterInput>(media::MediaType::audio, settings)};
    audioLane.output->alwaysCopiesSampleData = false;
    if (!job.reader->canAdd(*audioLane.output) || !job.writer->canAdd(*audioLane.input)) {
      return fail(CaptureError::writer);
    }
    job.reader->add(audioLane.output);
    job.writer->add(audioLane.input);
    job.lanes.push_back(audioLane);
  }

  if (!job.reader->startReading()) return fail(CaptureError::writer);
  if (!job.writer->startWriting()) {
    job.reader->cancelReading();
    return fail(CaptureError::writer);
  }
  job.writer->startSession(range ? range->start : media::Time::zero());
  return job;
}

}  // namespace

core::Task<Result> Recorder::exportWalkthrough(std::string source, std::string destination,
                                               Sound sound, std::optional<media::TimeRange> range,
                                               std::stop_token stop) {
  co_await core::resumeOn(core::WorkerPool::shared());
  auto prepared = prepare(source, destination, sound, range);
  if (!prepared) co_return core::unexpected(prepared.error());
  Export& job = *prepared;
  std::vector<Lane>& lanes = job.lanes;

  std::vector<core::Task<bool>> copies;
  for (size_t i = 0; i < lanes.size(); ++i) copies.push_back(copyLane(lanes[i], static_cast<int>(i), stop));
  auto copying = core::whenAll(std::move(copies));  // named: see copyLane
  const std::vector<bool> results = co_await copying;
  const bool copied = std::all_of(results.begin(), results.end(), [](bool ok) { return ok; });

  // The writer builds the walkthrough beside the destination and moves it into
  // place only when it finishes, so an export that failed must not let it
  // finish: the destination then never holds a partial walkthrough, and a file
  // that was there before (an earlier walkthrough of the same name) is neither
  // replaced by a broken one nor deleted. A stop that came while copying ends
  // the export the same way.
  const bool read =
      copied && !stop.stop_requested() && job.reader->status() == media::ReaderStatus::completed;
  if (read) {
    job.writer->finishWriting();
  } else {
    job.writer->cancelWriting();
  }
  media::AssetWriter::removeLeftovers(destination);

  if (read && job.writer->status() == media::WriterStatus::completed) co_return Result{};
  job.reader->cancelReading();
  co_return core::unexpected(RecorderError::of(CaptureError::writer));
}

}  // namespace recorder
