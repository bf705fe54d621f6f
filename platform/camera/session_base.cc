/*
 * Holds one input and one output, and carries frames from the capture thread to the output's
 * queue. A run goes from beginDelivery to endDelivery and has its own Delivery, which the posted
 * items share. deliver posts without checking for lateness, so a backend asks wantsFrame first.
 */
#include "platform/camera/session_base.h"

namespace camera {

bool SessionBase::canAddInput(const DeviceInput& input) const { return !input_ && accepts(input); }

void SessionBase::addInput(std::shared_ptr<DeviceInput> input) {
  if (input && canAddInput(*input)) input_ = std::move(input);
}

bool SessionBase::canAddOutput(const VideoDataOutput& output) const {
  return !hasOutput_ && output.queue != nullptr && output.frames;
}

void SessionBase::addOutput(VideoDataOutput output) {
  if (!canAddOutput(output)) return;
  hasOutput_ = true;
  output_ = std::move(output);
}

void SessionBase::setDeviceDisconnectedHandler(std::function<void()> handler) {
  std::lock_guard lock(mutex_);
  disconnected_ = std::move(handler);
}

void SessionBase::setRuntimeErrorHandler(std::function<void(CameraError)> handler) {
  std::lock_guard lock(mutex_);
  runtimeError_ = std::move(handler);
}

void SessionBase::beginDelivery() {
  delivery_ = std::make_shared<Delivery>();
  // The handler is copied now, so the output must be added before the run begins.
  delivery_->frames = output_.frames;
  running_ = true;
}

void SessionBase::endDelivery() {
  if (delivery_) delivery_->stopped = true;
  running_ = false;
}

bool SessionBase::wantsFrame() const {
  // The count drops just before the handler runs, so one frame may wait while another is being
  // handled.
  return hasOutput_ && delivery_ && !(output_.alwaysDiscardsLateVideoFrames && delivery_->waiting.load() > 0);
}

void SessionBase::deliver(CameraFrame frame) {
  if (!hasOutput_ || !delivery_) return;
  delivery_->waiting++;
  output_.queue->async([delivery = delivery_, frame = std::move(frame)]() mutable {
    delivery->waiting--;
    // Tests the run that posted the frame: a later run has a new Delivery and cannot revive it.
    if (!delivery->stopped) delivery->frames(std::move(frame));
  });
}

void SessionBase::notifyDisconnected() {
  running_ = false;
  std::function<void()> handler;
  {
    // Copied under the lock but called outside it, so a handler may replace itself without
    // deadlock.
    std::lock_guard lock(mutex_);
    handler = disconnected_;
  }
  if (handler) handler();
}

void SessionBase::notifyError(CameraError error) {
  running_ = false;
  std::function<void(CameraError)> handler;
  {
    std::lock_guard lock(mutex_);
    handler = runtimeError_;
  }
  if (handler) handler(std::move(error));
}

}  // namespace camera
