// Recorder: construction, the start of a recording and the free-room rule.
#include <chrono>
#include <filesystem>
#include <vector>

#include "core/worker_pool.h"
#include "recorder/engine/queue_label.h"
#include "recorder/engine/recorder.h"

namespace recorder {

namespace {

// Brings a recording up in a fixed order: the picture is planned, the free room checked, the
// writer and its inputs made, the stream's outputs wired, the camera awaited, the movie opened,
// the stream started and, last, the frame tick armed. A step that fails returns its error at once
// and undoes nothing, so what was built so far stays in the members for discard. Everything the
// tick reads is handed over on the serial queue or set before the tick exists.
constexpr int64_t nanosecondsPerMillisecond = 1'000'000;
// How long the camera may take to deliver its first picture, and how often the
// start looks for it meanwhile.
constexpr int64_t cameraStartTimeoutNanoseconds = 8'000 * nanosecondsPerMillisecond;
// At 40 ms a look, about 200 looks fit into the 8 s timeout.
constexpr int64_t cameraPollIntervalNanoseconds = 40 * nanosecondsPerMillisecond;
// About 30 ticks a second (1000 / 33), close to the stream's own limit of one frame per 1/30 s.
constexpr auto frameInterval = std::chrono::milliseconds(33);
constexpr int audioSampleRateHertz = 48000;
constexpr int64_t audioBitsPerSecond = 128000;  // per sound track

// "/a/b.mp4" gives "/a"; a bare "b.mp4" has an empty parent path, which becomes "." so that the
// volume can still be asked about a real folder.
std::string folderOf(const std::string& path) {
  const std::filesystem::path parent = std::filesystem::path(path).parent_path();
  return parent.empty() ? std::string(".") : parent.string();
}

}  // namespace

std::shared_ptr<Recorder> Recorder::make(RecorderDevices devices, std::string output,
                                         bool microphone, CameraShape shape,
                                         CameraPlacement placement,
                                         std::optional<VideoFormat> format) {
  // The constructor is private, which rules out make_shared. The shared_ptr must exist before
  // start runs, because start calls shared_from_this.
  return std::shared_ptr<Recorder>(
      new Recorder(devices, std::move(output), microphone, shape, placement, format));
}

Recorder::Recorder(RecorderDevices devices, std::string output, bool microphone,
                   CameraShape shape, CameraPlacement placement,
                   std::optional<VideoFormat> format)
    : devices_(devices),
      queue_(queueLabel(".vistacord.frames")),
      camera_(devices.cameras.makeSession()),
      context_({.cacheIntermediates = false}),
      output_(std::move(output)),
      microphone_(microphone),
      format_(format),
      shape_(shape),
      placement_(placement) {}

Recorder::~Recorder() = default;

std::string Recorder::workingMoviePath() const {
  return (std::filesystem::path(folderOf(output_)) / workingMovieName).string();
}

core::Expected<void, RecorderError> Recorder::checkRoom() {
  auto room = devices_.volume.availableCapacity(folderOf(output_));
  if (!room) return core::unexpected(RecorderError::of(room.error()));
  // Two levels are unpacked here: the call succeeded, but the volume may still have no figure. The
  // limit itself is refused: 536870912 bytes fail, 536870913 pass.
  if (!room->has_value() || **room <= minimumRoom) {
    return core::unexpected(RecorderError::of(CaptureError::room));
  }
  return {};
}

core::Task<core::Expected<void, RecorderError>> Recorder::start(capture::ContentFilter filter,
                                                                bool withCamera) {
  using Result = core::Expected<void, RecorderError>;
  // The steps below block, on queue_.sync and on the sleeps of the camera wait, so they leave the
  // caller's thread first.
  co_await core::resumeOn(core::WorkerPool::shared());
  // Keeps the recorder alive while the start is under way, whatever the owner does.
  const std::shared_ptr<Recorder> self = shared_from_this();

  const geometry::Rect content = filter.contentRect();
  // The canvas is the size of the written movie, the capture the size of the stream's frames. They
  // can differ: a 1000x700 window at scale 2 on 9:16 is captured at 1080x756 and written at
  // 1080x1920.
  const PictureLayout layout(content.size, filter.pointPixelScale(), format_);
  const int width = static_cast<int>(layout.canvas().width());
  const int height = static_cast<int>(layout.canvas().height());
  (void)queue_.sync([&] {
    layout_ = layout;
    bounds_ = layout.canvas();
  });

  capture::StreamConfiguration configuration;
  configuration.width = static_cast<int>(layout.capture().width);
  configuration.height = static_cast<int>(layout.capture().height);
  configuration.minimumFrameInterval = media::Time{1, 30};
  configuration.pixelFormat = capture::pixelFormatBGRA;
  configuration.showsCursor = true;
  configuration.capturesAudio = true;
  configuration.excludesCurrentProcessAudio = true;
  configuration.captureMicrophone = microphone_;
  configuration.sampleRate = audioSampleRateHertz;
  configuration.channelCount = 2;
  configuration.ignoreShadowsSingleWindow = true;

  // Comes before the writer and the stream are made, so a refusal leaves neither behind.
  if (auto room = checkRoom(); !room) co_return room;

  auto writer = media::AssetWriter::create(workingMoviePath(), media::FileType::quickTimeMovie);
  if (!writer) co_return core::unexpected(RecorderError::of(writer.error()));
  writer_ = std::move(*writer);
  // 3000 / 600 is 5 seconds per fragment. A recording that breaks off keeps the fragments already
  // written.
  writer_->movieFragmentInterval = media::Time{5 * 600, 600};

  video_ = std::make_shared<media::AssetWriterInput>(
      media::MediaType::video, media::VideoEncodingSettings{.width = width, .height = height});
  video_->setExpectsMediaDataInRealTime(true);
  pixels_ = std::make_unique<media::PixelBufferAdaptor>(
      video_, media::PixelBufferAdaptor::SourceAttributes{.width = width, .height = height});
  writer_->add(video_);

  stream_ = devices_.screens.makeStream(filter, configuration, weak_from_this());
  // All outputs deliver onto the same serial queue as the tick, so a sample and a tick are never
  // handled at the same time.
  if (auto added = stream_->addStreamOutput(weak_from_this(), capture::StreamOutputType::screen,
                                            queue_);
      !added) {
    co_return core::unexpected(RecorderError::of(added.error()));
  }

  // Each sound type gets its own writer input and so its own track in the working movie; they are
  // mixed only in the export.
  std::vector<capture::StreamOutputType> types{capture::StreamOutputType::audio};
  if (microphone_) types.push_back(capture::StreamOutputType::microphone);
  for (const capture::StreamOutputType type : types) {
    const bool mono = type == capture::StreamOutputType::microphone;
    auto input = std::make_shared<media::AssetWriterInput>(
        media::MediaType::audio,
        media::AudioEncodingSettings{.format = media::AudioFormat::aac,
                                     .sampleRate = audioSampleRateHertz,
                                     .channelCount = mono ? 1 : 2,
                                     .encoderBitRate = audioBitsPerSecond});
    input->setExpectsMediaDataInRealTime(true);
    writer_->add(input);
    (void)queue_.sync([&] { audio_[type] = input; });
    if (auto added = stream_->addStreamOutput(weak_from_this(), type, queue_); !added) {
      co_return core::unexpected(RecorderError::of(added.error()));
    }
  }

  // The camera is awaited before startWriting, so a camera that gives no picture fails the start
  // while there is still no working movie.
  if (withCamera) {
    if (auto camera = startCamera(); !camera) co_return camera;
  }

  if (!writer_->startWriting()) co_return core::unexpected(RecorderError::of(CaptureError::writer));
  // From here on discard cancels the writer and so deletes the movie, also when the stream fails
  // to start just below.
  movieCreated_ = true;

  auto started = co_await stream_->startCapture();
  if (!started) co_return core::unexpected(RecorderError::of(started.error()));

  (void)queue_.sync([&] {
    // The wait for a first screen frame counts from here, so the seconds spent on the camera are
    // not charged to it. It is set in the same block as the timer, so the first tick already finds
    // it.
    waitingSince_ = devices_.clock.nowNanoseconds().value_or(0);
    timer_ = queue_.scheduleRepeating(frameInterval, weak_from_this(), &Recorder::tick);
  });
  co_return Result{};
}

core::Expected<void, RecorderError> Recorder::startCamera() {
  const auto device = core::unexpected(RecorderError::of(CaptureError::device));
  std::shared_ptr<camera::CaptureDevice> camera = devices_.cameras.defaultVideoDevice();
  if (!camera) return device;
  auto input = devices_.cameras.makeDeviceInput(camera);
  if (!input) return device;  // the platform's reason is dropped: the user is told "camera"

  // The recorder owns the session that keeps this handler; a strong reference in it would be a
  // cycle that never lets the recorder go.
  std::weak_ptr<Recorder> weak = weak_from_this();
  camera::VideoDataOutput output;
  output.alwaysDiscardsLateVideoFrames = true;
  output.queue = &queue_;
  output.frames = [weak](camera::CameraFrame frame) {
    if (auto self = weak.lock()) self->captureOutput(frame);
  };
  camera_->setSessionPreset(camera::SessionPreset::medium);
  // Both are asked before either is added, so a refusal leaves the session without a half-made
  // setup.
  if (!camera_->canAddInput(**input) || !camera_->canAddOutput(output)) return device;
  camera_->addInput(std::move(*input));
  camera_->addOutput(std::move(output));

  // The value `lost` has now is what the camera reports to, as with observers
  // registered at this point.
  const std::function<void()> told = lost;
  camera_->setDeviceDisconnectedHandler([told] {
    if (told) told();
  });
  camera_->setRuntimeErrorHandler([told](const camera::CameraError&) {
    if (told) told();
  });
  // Set before the camera runs, so that stopInputs removes both handlers even when the wait below
  // fails.
  deviceObservers_ = true;

  camera_->startRunning();
  const int64_t deadline = devices_.clock.nowNanoseconds().value_or(0) + cameraStartTimeoutNanoseconds;
  while (true) {
    // The picture is stored on the queue, so it is looked for there. Between looks the queue is
    // free to take the camera's frames.
    const bool arrived = queue_.sync([&] { return face_.has_value(); }).value_or(false);
    if (arrived) return {};
    const std::optional<int64_t> now = devices_.clock.nowNanoseconds();
    // Checked after the look for a picture, so one that came during the last sleep still counts. A
    // camera that has stopped ends the wait at once instead of using up the 8 s.
    if (!camera_->isRunning() || !now || *now >= deadline) return device;
    devices_.clock.sleepFor(cameraPollIntervalNanoseconds);
  }
}

}  // namespace recorder
