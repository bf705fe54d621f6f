/*
 * Streams a reduced copy of the screen, keeps the latest complete frame and the latest camera
 * frame, and on a timer lays them out, shrinks the result and hands it to the picture callback.
 * The changing state belongs to one serial queue: the setters post to it, the stream and the
 * camera deliver onto it and the timer fires on it, so no lock is needed. start() brings up the
 * stream and the timer; stop() or a stream failure sets over_, after which nothing renders and no
 * camera starts.
 */
#include "recorder/engine/live_picture.h"

#include <algorithm>
#include <chrono>
#include <cmath>

#include "recorder/engine/queue_label.h"
#include "recorder/model/even_size.h"

namespace recorder {

namespace {

constexpr double streamLongerSidePoints = 960;
constexpr double imageLongerSidePixels = 640;
// About 15 renders a second, in step with the stream's shortest frame interval of 1/15 second.
constexpr auto renderInterval = std::chrono::milliseconds(66);
// What the bubble shows until the camera delivers: a grey-blue picture of a
// camera's usual shape, so that it is placed and shaped like the real one.
constexpr image::Color placeholderColor{0.3, 0.3, 0.32, 1};
const geometry::Rect placeholderRect(0, 0, 480, 360);

}  // namespace

// A longer side of 1 or less keeps k at 1, which also avoids dividing by zero: 0 x 0 becomes 2 x
// 2. For 1512 x 982, k is 960 / 1512, and the height of about 623.49 becomes 622.
LivePicture::PixelSize LivePicture::captureSize(geometry::Size points) {
  const double m = std::max(points.width, points.height);
  const double k = m <= 1 ? 1 : std::min(streamLongerSidePoints / m, 1.0);
  return {static_cast<int>(evenSizeRounded(points.width * k)),
          static_cast<int>(evenSizeRounded(points.height * k))};
}

std::shared_ptr<LivePicture> LivePicture::make(LiveDevices devices,
                                               const capture::ContentFilter& filter,
                                               std::optional<VideoFormat> format,
                                               CameraShape shape, CameraPlacement placement) {
  // The constructor is private, so std::make_shared could not reach it. Shared ownership is
  // required: start, stop and the callbacks rely on shared_from_this and weak_from_this.
  return std::shared_ptr<LivePicture>(new LivePicture(devices, filter, format, shape, placement));
}

LivePicture::LivePicture(LiveDevices devices, const capture::ContentFilter& filter,
                         std::optional<VideoFormat> format, CameraShape shape,
                         CameraPlacement placement)
    : devices_(devices),
      queue_(queueLabel(".vistacord.live")),
      context_({.cacheIntermediates = false}),
      camera_(devices.cameras.makeSession()),
      source_(filter.contentRect().size),
      scale_(static_cast<double>(filter.pointPixelScale())),
      layout_(source_, scale_, format),
      shape_(shape),
      placement_(placement) {}

LivePicture::~LivePicture() = default;

core::Task<core::Expected<void, capture::StreamError>> LivePicture::start(
    capture::ContentFilter filter) {
  using Result = core::Expected<void, capture::StreamError>;
  // Keeps the object alive across the suspensions below, even if the owner lets go of it
  // meanwhile.
  const std::shared_ptr<LivePicture> self = shared_from_this();
  const PixelSize size = captureSize(source_);
  capture::StreamConfiguration configuration;
  configuration.width = size.width;
  configuration.height = size.height;
  configuration.minimumFrameInterval = media::Time{1, 15};
  configuration.pixelFormat = capture::pixelFormatBGRA;
  configuration.showsCursor = true;
  configuration.capturesAudio = false;
  configuration.ignoreShadowsSingleWindow = true;

  std::shared_ptr<capture::Stream> stream =
      devices_.screens.makeStream(filter, configuration, weak_from_this());
  if (auto added = stream->addStreamOutput(weak_from_this(), capture::StreamOutputType::screen,
                                           queue_);
      !added) {
    co_return core::unexpected(added.error());
  }
  auto started = co_await stream->startCapture();
  if (!started) co_return core::unexpected(started.error());
  // A start that completes after stop (or a second start) must not leave a
  // stream running that nothing will stop: it is stopped again at once.
  const bool kept = queue_.sync([&] {
                      // Testing over_ and storing the stream happen in one block on the queue, so
                      // a stop() falls wholly before it, and is seen here, or wholly after it, and
                      // finds the stream to stop.
                      if (over_ || stream_) return false;
                      stream_ = stream;
                      timer_ = queue_.scheduleRepeating(renderInterval, weak_from_this(),
                                                        &LivePicture::render);
                      return true;
                    }).value_or(false);
  if (!kept) (void)co_await stream->stopCapture();
  // Also reached when the stream was not kept: a start overtaken by stop() reports success, not an
  // error.
  co_return Result{};
}

core::Task<void> LivePicture::stop() {
  const std::shared_ptr<LivePicture> self = shared_from_this();
  std::shared_ptr<capture::Stream> stream;
  bool cameraRunning = false;
  (void)queue_.sync([&] {
    // Set first, in the same block that empties the state: work queued behind this block sees
    // over_ and neither renders nor restarts the camera.
    over_ = true;
    if (timer_) timer_->cancel();
    timer_.reset();
    screen_.reset();
    face_.reset();
    // Taken out on the queue but stopped outside it, since the wait must not hold up the queue. A
    // second stop() finds no stream here and skips that step.
    stream = std::move(stream_);
    stream_.reset();
    cameraRunning = camera_->isRunning();
  });
  if (stream) (void)co_await stream->stopCapture();
  if (cameraRunning) (void)queue_.sync([&] { camera_->stopRunning(); });
}

void LivePicture::setFormat(std::optional<VideoFormat> format) {
  queue_.async([weak = weak_from_this(), format] {
    // A layout is replaced whole. source_ and scale_ are const, so a new format needs nothing from
    // the stream, which keeps its size.
    if (auto self = weak.lock()) self->layout_ = PictureLayout(self->source_, self->scale_, format);
  });
}

void LivePicture::setShape(CameraShape shape) {
  queue_.async([weak = weak_from_this(), shape] {
    if (auto self = weak.lock()) self->shape_ = shape;
  });
}

void LivePicture::setPlacement(CameraPlacement placement) {
  queue_.async([weak = weak_from_this(), placement] {
    if (auto self = weak.lock()) self->placement_ = placement;
  });
}

void LivePicture::setCamera(bool wanted) {
  queue_.async([weak = weak_from_this(), wanted] {
    if (auto self = weak.lock()) self->switchCamera(wanted);
  });
}

void LivePicture::switchCamera(bool wanted) {
  // Recorded before the checks, because render() draws the bubble on this wish alone, whether or
  // not a camera runs.
  cameraWanted_ = wanted;
  if (over_) return;
  const bool authorised = devices_.cameras.authorization().authorizationStatus(
                              camera::MediaKind::video) == camera::AuthorizationStatus::authorized;
  if (wanted && authorised) {
    // A failed build leaves cameraBuilt_ false, so the next setCamera(true) tries again. After a
    // success the session keeps its input and output and is only started and stopped.
    if (!cameraBuilt_ && !buildCamera()) return;  // the bubble keeps the placeholder
    if (!camera_->isRunning()) camera_->startRunning();
    return;
  }
  // Reached when the camera is not wanted or not authorised. Dropping face_ keeps an old picture
  // from reappearing when the bubble is next shown.
  if (camera_->isRunning()) camera_->stopRunning();
  face_.reset();
}

bool LivePicture::buildCamera() {
  std::shared_ptr<camera::CaptureDevice> device = devices_.cameras.defaultVideoDevice();
  if (!device) return false;
  auto input = devices_.cameras.makeDeviceInput(device);
  if (!input) return false;
  camera::VideoDataOutput output;
  output.alwaysDiscardsLateVideoFrames = true;
  output.queue = &queue_;
  // The session is owned by this object, so a strong pointer in its output would form a cycle and
  // neither would be freed.
  output.frames = [weak = weak_from_this()](camera::CameraFrame frame) {
    if (auto self = weak.lock()) self->captureOutput(frame);
  };
  camera_->setSessionPreset(camera::SessionPreset::medium);
  // Both are checked before either is added, so a refusal does not leave the session with an input
  // but no output.
  if (!camera_->canAddInput(**input) || !camera_->canAddOutput(output)) return false;
  camera_->addInput(std::move(*input));
  camera_->addOutput(std::move(output));
  cameraBuilt_ = true;
  return true;
}

void LivePicture::captureOutput(const camera::CameraFrame& frame) {
  // A frame already queued when the camera was switched off would otherwise fill face_ again.
  if (over_ || !cameraWanted_) return;
  if (frame.pixels) face_ = image::Image::fromBuffer(frame.pixels);
}

void LivePicture::didOutputSampleBuffer(const capture::StreamSample& sample,
                                        capture::StreamOutputType type) {
  if (type != capture::StreamOutputType::screen) return;
  // A sample without a status compares unequal to complete and is dropped too. The last complete
  // frame stays in screen_, so an unchanging screen goes on being rendered.
  if (sample.frameStatus() != capture::FrameStatus::complete || !sample.imageBuffer()) return;
  screen_ = image::Image::fromBuffer(sample.imageBuffer());
}

void LivePicture::didStopWithError(const capture::StreamError& error) {
  queue_.async([weak = weak_from_this(), error] {
    auto self = weak.lock();
    if (!self || self->over_) return;
    // Makes ended fire at most once and silences it after stop(). stream_ is left in place for
    // stop() to take.
    self->over_ = true;
    if (self->timer_) self->timer_->cancel();
    self->timer_.reset();
    if (self->ended) self->ended(error);
  });
}

void LivePicture::render() {
  if (over_ || !screen_) return;
  // With a fitted format the picture is the whole canvas, otherwise just the captured frame. The
  // bubble is placed relative to this same rectangle.
  const geometry::Rect r = layout_.fitted() ? layout_.canvas() : screen_->extent();
  image::Image placed = layout_.place(*screen_);
  if (cameraWanted_) {
    const image::Image bubble =
        face_ ? *face_ : image::Image::color(placeholderColor).cropped(placeholderRect);
    placed = shape_.composite(bubble, placed, r, placement_);
  }
  // Only ever shrinks: a 960 x 540 frame gets k = 640 / 960 and comes out as 640 x 360.
  const double k = std::min(imageLongerSidePixels / std::max(r.width(), r.height()), 1.0);
  const image::Image small = placed.transformed(geometry::AffineTransform::scale(k, k));
  // The origin is scaled along with the size, so the cut still matches the shrunken picture when r
  // does not start at 0, 0.
  const geometry::Rect from(r.minX() * k, r.minY() * k, r.width() * k, r.height() * k);
  auto rendered = context_.createImage(small, from);
  if (rendered && picture) picture(std::make_shared<const image::PixelBuffer>(std::move(*rendered)));
}

}  // namespace recorder
