// Recorder: the capture-and-write engine of one recording. It captures a
// display or a window with its sound (and optionally the camera), composes a
// frame every 33 ms into the working movie "tracks.mov" beside the output file,
// and at the end exports that movie into the finished walkthrough.
//
// Ownership: made by make() and held by its owner through a shared_ptr; the
// frame tick, the stream and the camera hold it weakly, so dropping the owner's
// reference ends everything. The platforms in RecorderDevices outlive it.
//
// Threading: start, finish and discard move onto the shared worker pool and
// may be awaited from any thread except the recorder's queue. Everything the
// frame tick reads (pictures, layout, bubble, the writer's inputs) is touched
// only on the recorder's serial queue; preview and lost are called there (lost
// also on a camera thread), so their receivers move to their own thread.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>

#include "core/clock.h"
#include "core/expected.h"
#include "core/serial_queue.h"
#include "core/task.h"
#include "platform/camera/camera_system.h"
#include "platform/capture/screen_capture.h"
#include "platform/image/context.h"
#include "platform/image/image.h"
#include "platform/media/asset_writer.h"
#include "platform/media/media_time.h"
#include "platform/media/pixel_buffer_adaptor.h"
#include "platform/volume/volume_capacity.h"
#include "recorder/engine/recorder_error.h"
#include "recorder/model/camera_placement.h"
#include "recorder/model/camera_shape.h"
#include "recorder/model/picture_layout.h"
#include "recorder/model/video_format.h"

namespace recorder {

// The platforms a recording drives, chosen at the program's edge.
struct RecorderDevices {
  capture::ScreenCapture& screens;
  camera::CameraSystem& cameras;
  volume::VolumeCapacity& volume;
  // What the waits for a first camera picture and a first screen frame are
  // measured on; media times are host time (core::hostTimeNanoseconds).
  core::Clock& clock;
};

class Recorder : public capture::StreamOutput,
                 public capture::StreamDelegate,
                 public std::enable_shared_from_this<Recorder> {
 public:
  // How the walkthrough's sound is stored.
  enum class Sound {
    inQuorvel,   // lossless: FLAC
    everywhere,  // compressed: AAC at 192000 bit/s
  };

  // Free room (bytes) at or below which a start is refused and a running
  // recording is lost: a recording needs more than 512 MiB.
  static constexpr std::uint64_t minimumRoom = 536870912;
  // The working movie's name, in the output file's folder.
  static constexpr const char* workingMovieName = "tracks.mov";

  // Creates the queue, the camera session and the image context; starts nothing.
  static std::shared_ptr<Recorder> make(RecorderDevices devices, std::string output,
                                        bool microphone, CameraShape shape,
                                        CameraPlacement placement,
                                        std::optional<VideoFormat> format);
  ~Recorder() override;
  Recorder(const Recorder&) = delete;
  Recorder& operator=(const Recorder&) = delete;

  // Small images (at most 540 pixels on the longer side) of what is written,
  // at most about every 0.03 s. Set before start; called on the queue.
  std::function<void(std::shared_ptr<const image::PixelBuffer>)> preview;
  // The recording can no longer continue. Set before start: the camera keeps
  // the value it has when start runs. Called on the queue or a camera thread.
  std::function<void()> lost;

  // Plans the picture, configures the stream, opens the working movie, starts
  // the camera and waits for its first picture when `withCamera`, starts the
  // stream and the frame tick. Called once. After a failure the owner calls
  // discard().
  core::Task<core::Expected<void, RecorderError>> start(capture::ContentFilter filter,
                                                        bool withCamera);

  // The free room of the output's folder: CaptureError::room when the volume
  // gives no figure or minimumRoom bytes or less, the volume's error when it
  // cannot be asked.
  core::Expected<void, RecorderError> checkRoom();

  // Take effect from the next frame tick on; return at once.
  void setShape(CameraShape shape);
  void setPlacement(CameraPlacement placement);

  // Stops the inputs, completes the working movie and exports it into the
  // output file with lossless sound. CaptureError::source when no frame was
  // written, CaptureError::writer when the movie could not be completed, else
  // the export's error. The owner calls exactly one of finish and discard, once.
  core::Task<core::Expected<void, RecorderError>> finish();
  // Stops everything and deletes the working movie; errors on the way are ignored.
  core::Task<void> discard();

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

  // The stream's entry points. Warning: the sample handler runs on the queue,
  // the stop on a thread of the stream's.
  void didOutputSampleBuffer(const capture::StreamSample& sample,
                             capture::StreamOutputType type) override;
  void didStopWithError(const capture::StreamError& error) override;

 private:
  Recorder(RecorderDevices devices, std::string output, bool microphone, CameraShape shape,
           CameraPlacement placement, std::optional<VideoFormat> format);

  // Start's camera step: CaptureError::device unless a first picture arrived.
  core::Expected<void, RecorderError> startCamera();
  // Warning: on the queue.
  void captureOutput(const camera::CameraFrame& frame);
  // The 33 ms frame tick. Warning: on the queue.
  void tick();
  // Sets `failed` and tells the owner, once. Warning: on the queue.
  void fail();
  void sendPreview(const image::Image& picture);
  core::Task<void> stopInputs();
  std::string workingMoviePath() const;

  RecorderDevices devices_;
  // Declared before everything that delivers onto it, so that it outlives them.
  core::SerialQueue queue_;
  std::unique_ptr<camera::CaptureSession> camera_;
  const image::Context context_;
  const std::string output_;
  const bool microphone_;
  const std::optional<VideoFormat> format_;

  // Set by start, read by the endings (which never overlap with start).
  std::shared_ptr<capture::Stream> stream_;
  std::unique_ptr<media::AssetWriter> writer_;
  std::shared_ptr<media::AssetWriterInput> video_;
  std::unique_ptr<media::PixelBufferAdaptor> pixels_;
  std::map<capture::StreamOutputType, std::shared_ptr<media::AssetWriterInput>> audio_;
  bool deviceObservers_ = false;  // the camera's two notifications are wired
  // The working movie is this recording's own: its writer created it. Only
  // then does discard delete it; a file already there (a crashed recording's,
  // not yet recovered) refuses the start and is left alone.
  bool movieCreated_ = false;

  // On the queue only.
  std::optional<image::Image> desktop_;
  std::optional<image::Image> face_;
  std::shared_ptr<core::RepeatingTimer> timer_;
  std::optional<media::Time> began_;  // host time of the first written frame
  geometry::Rect bounds_;
  PictureLayout layout_;
  CameraShape shape_;
  CameraPlacement placement_;
  double lastPreview_ = 0;    // seconds of host time
  double lastRoomCheck_ = 0;  // seconds of host time
  int64_t waitingSince_ = 0;  // ns of uptime on devices_.clock
  bool ending_ = false;
  bool failed_ = false;
};

}  // namespace recorder
