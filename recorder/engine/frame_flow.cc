// Recorder: the samples that arrive while recording, and the frame tick that
// composes and writes one video frame every 33 ms.
#include <algorithm>

#include "core/clock.h"
#include "recorder/engine/recorder.h"

namespace recorder {

namespace {

constexpr int64_t nanosecondsPerSecond = 1'000'000'000;
// A stream that has not delivered one complete frame by then has failed.
constexpr int64_t firstFrameTimeoutNanoseconds = 8 * nanosecondsPerSecond;
constexpr double roomCheckIntervalSeconds = 2;  // of host time
constexpr double previewIntervalSeconds = 0.03;  // of host time
constexpr double previewLongerSidePixels = 540;

}  // namespace

void Recorder::setShape(CameraShape shape) {
  queue_.async([weak = weak_from_this(), shape] {
    if (auto self = weak.lock()) self->shape_ = shape;
  });
}

void Recorder::setPlacement(CameraPlacement placement) {
  queue_.async([weak = weak_from_this(), placement] {
    if (auto self = weak.lock()) self->placement_ = placement;
  });
}

void Recorder::fail() {
  if (failed_) return;
  failed_ = true;
  if (lost) lost();
}

void Recorder::didOutputSampleBuffer(const capture::StreamSample& sample,
                                     capture::StreamOutputType type) {
  if (ending_ || failed_) return;
  if (type == capture::StreamOutputType::screen) {
    const std::optional<capture::FrameStatus> status = sample.frameStatus();
    if (!status) return;
    switch (*status) {
      case capture::FrameStatus::complete:
        if (sample.imageBuffer()) desktop_ = image::Image::fromBuffer(sample.imageBuffer());
        return;
      case capture::FrameStatus::suspended:
      case capture::FrameStatus::stopped:
        // Not guarded by `failed`: the owner hears of every such frame.
        if (lost) lost();
        return;
      case capture::FrameStatus::idle:
      case capture::FrameStatus::blank:
      case capture::FrameStatus::started:
        return;
    }
    return;
  }
  // Sound before the first written frame would start the movie before its picture.
  if (!sample.soundBuffer() || !began_ || sample.presentationTime() < *began_) return;
  const auto input = audio_.find(type);
  if (input == audio_.end()) return;
  if (!input->second->isReadyForMoreMediaData()) return;
  if (!input->second->append(*sample.soundBuffer())) fail();
}

void Recorder::didStopWithError(const capture::StreamError&) {
  queue_.async([weak = weak_from_this()] {
    auto self = weak.lock();
    if (self && !self->ending_ && self->lost) self->lost();
  });
}

void Recorder::captureOutput(const camera::CameraFrame& frame) {
  if (frame.pixels) face_ = image::Image::fromBuffer(frame.pixels);
}

void Recorder::tick() {
  if (ending_ || failed_) return;
  if (!desktop_) {
    const std::optional<int64_t> now = devices_.clock.nowNanoseconds();
    if (now && *now - waitingSince_ > firstFrameTimeoutNanoseconds) fail();
    return;
  }
  if (!video_->isReadyForMoreMediaData()) {
    if (writer_->status() == media::WriterStatus::failed) fail();
    return;
  }
  const int64_t nowNanoseconds = core::hostTimeNanoseconds();
  const media::Time now{nowNanoseconds, static_cast<int32_t>(nanosecondsPerSecond)};
  const double t = now.seconds();

  if (t - lastRoomCheck_ > roomCheckIntervalSeconds) {
    lastRoomCheck_ = t;
    if (!checkRoom()) return fail();
  }
  if (!began_) {
    began_ = now;
    writer_->startSession(now);
  }

  image::Image picture = layout_.place(*desktop_);
  if (face_) picture = shape_.composite(*face_, picture, bounds_, placement_);

  image::PixelBufferPool* pool = pixels_->pixelBufferPool();
  if (!pool) return fail();
  auto buffer = pool->create();
  if (!buffer) return fail();
  // A frame that did not render would be written as garbage: lost instead.
  if (!context_.render(picture, **buffer, bounds_)) return fail();
  if (!pixels_->append(std::move(*buffer), now)) return fail();

  if (t - lastPreview_ > previewIntervalSeconds) {
    lastPreview_ = t;
    sendPreview(picture);
  }
}

void Recorder::sendPreview(const image::Image& picture) {
  const double s =
      std::min(previewLongerSidePixels / std::max(bounds_.width(), bounds_.height()), 1.0);
  const image::Image small = picture.transformed(geometry::AffineTransform::scale(s, s));
  auto rendered = context_.createImage(small, small.extent());
  if (rendered && preview) {
    preview(std::make_shared<const image::PixelBuffer>(std::move(*rendered)));
  }
}

}  // namespace recorder
