// LivePicture: the live preview of a chosen display or window before and
// between recordings: its own reduced screen stream (at most 960 on the longer
// side, 15 frames a second, no sound), laid out on the chosen format with the
// camera bubble, rendered about 15 times a second into small images (at most
// 640 pixels on the longer side). It writes nothing.
//
// Ownership: made by make() and held by its owner; the render timer, the
// stream and the camera hold it weakly. A stopped LivePicture is not started
// again. The platforms in LiveDevices outlive it.
//
// Threading: the owner calls everything from one thread (the panel's main
// thread). The setters post their work onto the preview's serial queue and
// return at once; start and stop are tasks that may resume on any thread and
// are never awaited from that queue. picture and ended are called on the queue.
#pragma once

#include <functional>
#include <memory>
#include <optional>

#include "core/expected.h"
#include "core/serial_queue.h"
#include "core/task.h"
#include "platform/camera/camera_system.h"
#include "platform/capture/screen_capture.h"
#include "platform/image/context.h"
#include "platform/image/image.h"
#include "recorder/model/camera_placement.h"
#include "recorder/model/camera_shape.h"
#include "recorder/model/picture_layout.h"
#include "recorder/model/video_format.h"

namespace recorder {

// The platforms a live preview drives, chosen at the program's edge.
struct LiveDevices {
  capture::ScreenCapture& screens;
  camera::CameraSystem& cameras;
};

class LivePicture : public capture::StreamOutput,
                    public capture::StreamDelegate,
                    public std::enable_shared_from_this<LivePicture> {
 public:
  // Reads the source's size and scale from `filter` and plans its layout on
  // `format`; captures nothing yet.
  static std::shared_ptr<LivePicture> make(LiveDevices devices,
                                           const capture::ContentFilter& filter,
                                           std::optional<VideoFormat> format, CameraShape shape,
                                           CameraPlacement placement);
  ~LivePicture() override;
  LivePicture(const LivePicture&) = delete;
  LivePicture& operator=(const LivePicture&) = delete;

  // The stream's pixel size for a source of `points`: at most 960 on the
  // longer side, never enlarged, each side even and at least 2.
  struct PixelSize {
    int width = 0;
    int height = 0;
    friend bool operator==(const PixelSize&, const PixelSize&) = default;
  };
  static PixelSize captureSize(geometry::Size points);

  // Each rendered image. Set before start; called on the queue.
  std::function<void(std::shared_ptr<const image::PixelBuffer>)> picture;
  // Once, when the stream stops by itself. Set before start; called on the queue.
  std::function<void(capture::StreamError)> ended;

  // Completes when the stream runs, or fails with the platform's error (then
  // nothing is kept). Called once, after the callbacks are set; a stream that
  // starts after stop(), or a second one, is stopped again at once.
  core::Task<core::Expected<void, capture::StreamError>> start(capture::ContentFilter filter);
  // Completes once the stream and the camera have stopped. Never fails.
  core::Task<void> stop();

  // Accepted at any time, also before start and after stop; take effect from
  // the next render on.
  void setFormat(std::optional<VideoFormat> format);
  void setShape(CameraShape shape);
  void setPlacement(CameraPlacement placement);
  // Draws the bubble, with the camera's picture when camera access is
  // authorised and a camera starts, else a placeholder. Never asks for access.
  void setCamera(bool wanted);

  // The stream's entry points. Warning: the sample handler runs on the queue,
  // the stop on a thread of the stream's.
  void didOutputSampleBuffer(const capture::StreamSample& sample,
                             capture::StreamOutputType type) override;
  void didStopWithError(const capture::StreamError& error) override;

 private:
  LivePicture(LiveDevices devices, const capture::ContentFilter& filter,
              std::optional<VideoFormat> format, CameraShape shape, CameraPlacement placement);

  // Warning: the rest run on the queue.
  void render();
  void switchCamera(bool wanted);
  bool buildCamera();
  void captureOutput(const camera::CameraFrame& frame);

  LiveDevices devices_;
  // Declared before everything that delivers onto it, so that it outlives them.
  core::SerialQueue queue_;
  const image::Context context_;
  std::unique_ptr<camera::CaptureSession> camera_;
  const geometry::Size source_;  // points
  const double scale_;           // pixels per point

  // On the queue only.
  std::shared_ptr<capture::Stream> stream_;
  std::shared_ptr<core::RepeatingTimer> timer_;
  std::optional<image::Image> screen_;
  std::optional<image::Image> face_;
  PictureLayout layout_;
  CameraShape shape_;
  CameraPlacement placement_;
  bool cameraWanted_ = false;
  bool cameraBuilt_ = false;
  bool over_ = false;
};

}  // namespace recorder
