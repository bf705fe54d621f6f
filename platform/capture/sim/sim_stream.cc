/*
 * Plays a script as a capture stream. Two repeating timers on the stream's serial queue drive it:
 * one steps through the scripted frames, the other makes silent sound, and both pass their samples
 * to deliver(), which posts them to the queue registered for that type. Outputs must be added
 * before startCapture(). The flag running_, guarded by mutex_, is the gate: stopCapture() and
 * failWith() clear it before they cancel the timers.
 */
#include "platform/capture/sim/sim_stream.h"

#include <chrono>
#include <cstring>
#include <utility>
#include <vector>

#include "core/clock.h"

namespace capture::sim {

namespace {

constexpr std::chrono::nanoseconds soundPeriod = std::chrono::milliseconds(10);

std::chrono::nanoseconds frameInterval(const StreamConfiguration& configuration) {
  const media::Time& interval = configuration.minimumFrameInterval;
  // A timer needs a positive period, so an invalid, zero or negative interval falls back to 1/60
  // s, 16'666'666 ns after the integer division.
  if (!interval.isValid() || interval.value <= 0) return std::chrono::nanoseconds(1'000'000'000 / 60);
  return std::chrono::nanoseconds(interval.convertScale(1'000'000'000).value);
}

}  // namespace

SimStream::SimStream(ContentFilter filter, StreamConfiguration configuration,
                     std::weak_ptr<StreamDelegate> delegate, StreamScript script)
    : filter_(std::move(filter)),
      configuration_(configuration),
      delegate_(std::move(delegate)),
      script_(std::move(script)) {}

SimStream::~SimStream() { stopTimers(); }

core::Expected<void, StreamError> SimStream::addStreamOutput(std::weak_ptr<StreamOutput> output,
                                                             StreamOutputType type,
                                                             core::SerialQueue& sampleHandlerQueue) {
  std::lock_guard lock(mutex_);
  // One output per type, and only before the first start; started_ is never reset, so a stopped
  // stream takes none either.
  if (started_ || outputs_.count(type)) return core::unexpected(StreamError{StreamError::invalidParameter});
  // Only the queue's address is kept: the caller must keep the queue alive while samples can still
  // be posted to it.
  outputs_[type] = Output{std::move(output), &sampleHandlerQueue};
  return {};
}

core::Task<core::Expected<void, StreamError>> SimStream::startCapture() {
  std::lock_guard lock(mutex_);
  if (started_) co_return core::unexpected(StreamError{StreamError::attemptToStartStreamState});
  // Set before the steps that can fail, so a failed start also uses up the stream and a second
  // call is refused.
  started_ = true;
  if (script_.startError) co_return core::unexpected(*script_.startError);
  auto pool = image::PixelBufferPool::make(configuration_.width, configuration_.height);
  if (!pool) co_return core::unexpected(StreamError{StreamError::invalidParameter});
  pool_ = std::move(*pool);
  running_ = true;
  // The timers get a weak reference, which does not keep the stream alive. weak_from_this() is
  // empty unless a shared_ptr owns the stream.
  std::weak_ptr<SimStream> self = weak_from_this();
  frameTimer_ = queue_.scheduleRepeating(frameInterval(configuration_), self, &SimStream::tick);
  bool wantsSound = configuration_.capturesAudio || configuration_.captureMicrophone;
  if (script_.deliversSound && wantsSound) {
    soundTimer_ = queue_.scheduleRepeating(soundPeriod, self, &SimStream::soundTick);
  }
  co_return core::Expected<void, StreamError>{};
}

core::Task<core::Expected<void, StreamError>> SimStream::stopCapture() {
  {
    std::lock_guard lock(mutex_);
    if (!running_) co_return core::unexpected(StreamError{StreamError::attemptToStopStreamState});
    running_ = false;
  }
  // Called after the lock is released, because stopTimers() takes mutex_ and std::mutex is not
  // recursive.
  stopTimers();
  // A tick already under way sees running_ false; waiting for the queue makes
  // sure it has finished before the caller goes on.
  (void)queue_.sync([] {});
  co_return core::Expected<void, StreamError>{};
}

bool SimStream::running() const {
  std::lock_guard lock(mutex_);
  return running_;
}

int SimStream::framesDelivered() const {
  std::lock_guard lock(mutex_);
  return framesDelivered_;
}

void SimStream::deliver(StreamOutputType type, const StreamSample& sample) {
  Output target;
  {
    std::lock_guard lock(mutex_);
    auto found = outputs_.find(type);
    if (!running_ || found == outputs_.end()) return;
    target = found->second;
  }
  // The weak pointer is locked only when the task runs, so an output destroyed meanwhile is
  // skipped. Samples already posted still arrive after a stop.
  target.queue->async([output = target.output, sample, type] {
    if (auto alive = output.lock()) alive->didOutputSampleBuffer(sample, type);
  });
}

StreamSample SimStream::completeFrame(std::uint32_t rgb) {
  std::shared_ptr<image::PixelBuffer> buffer;
  {
    std::lock_guard lock(mutex_);
    // The pool exists only once startCapture() has made it. Without it, or when it yields nothing,
    // the frame gets a buffer of its own.
    if (pool_) {
      auto made = pool_->create();
      if (made) buffer = std::move(*made);
    }
  }
  if (!buffer) {
    auto made = image::PixelBuffer::make(configuration_.width, configuration_.height);
    if (!made) return StreamSample::screen(FrameStatus::blank, nullptr, core::hostTimeNanoseconds());
    buffer = std::make_shared<image::PixelBuffer>(std::move(*made));
  }
  // The top byte of rgb is dropped and alpha set to FF: 0x112233 becomes 0xFF112233, which a
  // little-endian machine stores as 33 22 11 FF, blue first.
  std::uint32_t bgra = 0xFF000000u | (rgb & 0xFFFFFFu);
  for (int y = 0; y < buffer->height(); ++y) {
    auto* row = reinterpret_cast<std::uint32_t*>(buffer->row(y));
    for (int x = 0; x < buffer->width(); ++x) row[x] = bgra;
  }
  buffer->setOpaque(true);
  return StreamSample::screen(FrameStatus::complete, std::move(buffer), core::hostTimeNanoseconds());
}

void SimStream::failWith(StreamError error) {
  {
    std::lock_guard lock(mutex_);
    // Whichever call clears running_ first wins, so the delegate hears of one stop at most.
    if (!running_) return;
    running_ = false;
  }
  stopTimers();
  queue_.async([delegate = delegate_, error] {
    if (auto alive = delegate.lock()) alive->didStopWithError(error);
  });
}

void SimStream::tick() {
  FrameStep step;
  bool stop = false;
  {
    std::lock_guard lock(mutex_);
    if (!running_) return;
    // With two frames, ticks 1 and 2 play them and repeatLast then replays the second for ever.
    // The stop error is reached only when repeatLast is false or there are no frames.
    if (step_ < script_.frames.size()) {
      step = script_.frames[step_++];
    } else if (script_.repeatLast && !script_.frames.empty()) {
      step = script_.frames.back();
    } else {
      if (!script_.stopError) return;
      stop = true;
    }
  }
  if (stop) {
    failWith(*script_.stopError);
    return;
  }
  StreamSample sample = step.status == FrameStatus::complete
                            ? completeFrame(step.rgb)
                            : StreamSample::screen(step.status, nullptr, core::hostTimeNanoseconds());
  {
    std::lock_guard lock(mutex_);
    // Counted even when no screen output is registered; samples pushed through deliver() by hand
    // are not.
    ++framesDelivered_;
  }
  deliver(StreamOutputType::screen, sample);
}

void SimStream::soundTick() {
  // At a rate of 48000 this is 48000 * 10'000'000 / 1'000'000'000 = 480 frames; a fraction is cut
  // off.
  const int frames = static_cast<int>(configuration_.sampleRate * soundPeriod.count() / 1'000'000'000);
  std::int64_t now = core::hostTimeNanoseconds();
  // The buffer covers the period that has just ended, so it starts 10 ms before now.
  media::Time start{now - soundPeriod.count(), 1'000'000'000};
  auto silence = [&](int channels) {
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(frames) * channels * sizeof(float), 0);
    return StreamSample::sound(media::SampleBuffer::makePcm(
        media::PcmFormat::f32, configuration_.sampleRate, channels, bytes, start));
  };
  if (configuration_.capturesAudio) deliver(StreamOutputType::audio, silence(configuration_.channelCount));
  if (configuration_.captureMicrophone) deliver(StreamOutputType::microphone, silence(1));
}

void SimStream::stopTimers() {
  std::shared_ptr<core::RepeatingTimer> frame, sound;
  {
    std::lock_guard lock(mutex_);
    // Moving leaves both members null, so a second call has nothing to cancel, and cancel() runs
    // without mutex_ held.
    frame = std::move(frameTimer_);
    sound = std::move(soundTimer_);
  }
  if (frame) frame->cancel();
  if (sound) sound->cancel();
}

}  // namespace capture::sim
