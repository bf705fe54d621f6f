#include "platform/capture/linux/x11_stream.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>

#include "core/clock.h"
#include "platform/capture/linux/x11_capturer.h"
#include "platform/image/pixel_buffer_pool.h"

namespace capture::linux_capture {

namespace {

constexpr int64_t defaultIntervalNs = 1'000'000'000 / 60;
// How long a stop waits for the capture thread before it cuts the server off.
// The thread wakes within a frame unless the server is stuck.
constexpr auto stopPatience = std::chrono::seconds(2);

// A missing or non-positive interval becomes 16,666,666 ns. The 1 ms floor bounds the frame rate:
// 1/5000 s would be 200,000 ns and is raised to 1,000,000.
int64_t intervalNs(const StreamConfiguration& configuration) {
  const media::Time& interval = configuration.minimumFrameInterval;
  if (!interval.isValid() || interval.value <= 0) return defaultIntervalNs;
  return std::max<int64_t>(interval.convertScale(1'000'000'000).value, 1'000'000);
}

StreamError error(int code) { return StreamError{code}; }

}  // namespace

// Non-blocking, so neither ringing nor clearing the alarm can stall its thread. If eventfd fails,
// fd_ is negative and start() refuses to go on.
Alarm::Alarm() : fd_(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

Alarm::~Alarm() {
  if (fd_ >= 0) close(fd_);
}

void Alarm::ring(int errorCode) {
  if (fd_ < 0) return;
  if (errorCode != 0) {
    int none = 0;
    // Stored before the write below, so the thread that wakes finds the code in place. The
    // exchange succeeds only while the code is still 0, which keeps the first error.
    endCode_.compare_exchange_strong(none, errorCode);
  }
  uint64_t one = 1;
  (void)!write(fd_, &one, sizeof one);
}

X11Stream::X11Stream(std::optional<std::string> display, ContentFilter filter, StreamConfiguration configuration,
                     std::weak_ptr<StreamDelegate> delegate, std::shared_ptr<audio::AudioSource> audio)
    : display_(std::move(display)),
      filter_(std::move(filter)),
      configuration_(configuration),
      delegate_(std::move(delegate)),
      audio_(std::move(audio)) {}

X11Stream::~X11Stream() {
  {
    std::lock_guard lock(mutex_);
    // Ending the state first keeps run() from reporting a failure to the delegate during
    // destruction.
    if (state_ == State::running) state_ = State::ended;
  }
  wake();
  stopSound();
  join();
  // Closed after join(), which may still need this descriptor to shut the connection down.
  if (serverSocket_ >= 0) close(serverSocket_);
}

core::Expected<void, StreamError> X11Stream::addStreamOutput(std::weak_ptr<StreamOutput> output,
                                                             StreamOutputType type,
                                                             core::SerialQueue& sampleHandlerQueue) {
  std::lock_guard lock(mutex_);
  // Each type takes one output, and only before the start. The queue is kept as a bare pointer, so
  // it must outlive the stream's use of it.
  if (state_ != State::created || outputs_.count(type)) return core::unexpected(error(StreamError::invalidParameter));
  outputs_[type] = Output{std::move(output), &sampleHandlerQueue};
  return {};
}

core::Task<core::Expected<void, StreamError>> X11Stream::startCapture() { co_return start(); }

core::Expected<void, StreamError> X11Stream::start() {
  {
    std::lock_guard lock(mutex_);
    if (state_ != State::created) return core::unexpected(error(StreamError::attemptToStartStreamState));
    state_ = State::ended;  // until everything below has worked
  }
  if (configuration_.width <= 0 || configuration_.height <= 0 || configuration_.pixelFormat != pixelFormatBGRA) {
    return core::unexpected(error(StreamError::invalidParameter));
  }
  auto capturer = Capturer::make(display_, filter_, configuration_);
  if (!capturer) return core::unexpected(capturer.error());
  serverSocket_ = fcntl((*capturer)->fd(), F_DUPFD_CLOEXEC, 0);
  auto alarm = std::make_shared<Alarm>();
  if (!alarm->usable()) return core::unexpected(error(StreamError::internalError));
  {
    std::lock_guard lock(mutex_);
    alarm_ = alarm;
  }
  // Sound starts before the thread exists. If it ends early, the ring is not lost: the eventfd
  // stays readable until the thread polls it.
  if (auto sound = startSound(); !sound) {
    stopSound();
    return sound;
  }
  {
    std::lock_guard lock(mutex_);
    // Must precede the thread, because deliver() drops samples while the state is not running.
    state_ = State::running;
  }
  thread_ = std::thread([this, owned = std::move(*capturer)]() mutable { run(std::move(owned)); });
  return {};
}

// Stops at the first input that fails; captures already started remain in sound_ for start() to
// stop.
core::Expected<void, StreamError> X11Stream::startSound() {
  struct Wanted {
    bool asked;
    StreamOutputType type;
    audio::AudioInput input;
    int failure;
  };
  const Wanted wanted[] = {
      {configuration_.capturesAudio, StreamOutputType::audio, audio::AudioInput::systemAudio,
       StreamError::failedToStartAudioCapture},
      {configuration_.captureMicrophone, StreamOutputType::microphone, audio::AudioInput::microphone,
       StreamError::failedToStartMicrophone},
  };
  for (const Wanted& sound : wanted) {
    if (!sound.asked) continue;
    Output output;
    {
      std::lock_guard lock(mutex_);
      auto found = outputs_.find(sound.type);
      // Nobody would hear it: no capture is started for an output not added.
      if (found == outputs_.end()) continue;
      output = found->second;
    }
    if (!audio_) return core::unexpected(error(sound.failure));
    audio::AudioHandlers handlers;
    // Sound goes straight to the output without passing through deliver(), so stopSound() is what
    // ends it, not the state.
    handlers.samples = [receiver = output.output, type = sound.type](media::SampleBuffer pcm) {
      if (auto alive = receiver.lock()) alive->didOutputSampleBuffer(StreamSample::sound(std::move(pcm)), type);
    };
    // The sound server went away: the stream cannot go on as configured.
    std::shared_ptr<Alarm> alarm;
    {
      std::lock_guard lock(mutex_);
      alarm = alarm_;
    }
    handlers.ended = [alarm](audio::AudioError) { alarm->ring(StreamError::systemStoppedStream); };
    auto capture = audio_->start(sound.input, *output.queue, std::move(handlers));
    if (!capture) return core::unexpected(error(sound.failure));
    std::lock_guard lock(mutex_);
    sound_.push_back(std::move(*capture));
  }
  return {};
}

core::Task<core::Expected<void, StreamError>> X11Stream::stopCapture() {
  bool wasRunning;
  {
    std::lock_guard lock(mutex_);
    wasRunning = state_ == State::running;
    // From here deliver() drops further frames. A stream that was not running still goes through
    // the cleanup below before the error is returned.
    if (wasRunning) state_ = State::ended;
  }
  wake();
  stopSound();
  join();
  if (!wasRunning) co_return core::unexpected(error(StreamError::attemptToStopStreamState));
  co_return core::Expected<void, StreamError>{};
}

void X11Stream::wake() {
  std::shared_ptr<Alarm> alarm;
  {
    std::lock_guard lock(mutex_);
    alarm = alarm_;
  }
  if (alarm) alarm->ring(0);
}

void X11Stream::stopSound() {
  std::vector<std::unique_ptr<audio::AudioCapture>> sound;
  {
    std::lock_guard lock(mutex_);
    // Swapped out so that stop() runs without mutex_ held, and so that two concurrent callers
    // cannot stop the same capture twice.
    sound.swap(sound_);
  }
  for (auto& capture : sound) capture->stop();
}

void X11Stream::join() {
  std::lock_guard lock(joinMutex_);
  if (!thread_.joinable()) return;
  if (thread_.get_id() == std::this_thread::get_id()) {
    // The last owner let go inside the delegate call; the thread touches
    // nothing of the stream after that call.
    thread_.detach();
    return;
  }
  {
    std::unique_lock lock(releasedMutex_);
    // Shutdown acts on the socket itself, so it also cuts off the capturer's own descriptor;
    // closing this duplicate would not.
    if (!releasedChanged_.wait_for(lock, stopPatience, [&] { return released_; }) && serverSocket_ >= 0) {
      // The thread waits on a server that does not answer: end the connection
      // under it; every request it waits on then fails at once.
      shutdown(serverSocket_, SHUT_RDWR);
    }
  }
  thread_.join();
}

void X11Stream::deliver(StreamOutputType type, StreamSample sample) {
  Output target;
  {
    std::lock_guard lock(mutex_);
    auto found = outputs_.find(type);
    if (found == outputs_.end() || state_ != State::running) return;
    target = found->second;
  }
  target.queue->async([receiver = target.output, sample = std::move(sample), type] {
    if (auto alive = receiver.lock()) alive->didOutputSampleBuffer(sample, type);
  });
}

void X11Stream::run(std::unique_ptr<Capturer> capturer) {
  std::shared_ptr<Alarm> alarm;
  {
    std::lock_guard lock(mutex_);
    alarm = alarm_;
  }
  const int64_t interval = intervalNs(configuration_);
  std::unique_ptr<image::PixelBufferPool> pool;
  if (auto made = image::PixelBufferPool::make(configuration_.width, configuration_.height)) pool = std::move(*made);
  std::optional<StreamError> failure;
  // A frame is delivered at the latest an interval after the last one (idle
  // when nothing changed), and a change is grabbed as soon as the last grab is
  // an interval old rather than at the next frame of that schedule: a consumer
  // that takes the latest picture on a clock of its own (the recorder's frame
  // tick) then gets a change at its next look, not up to an interval later.
  int64_t nextFrame = core::hostTimeNanoseconds();
  std::optional<int64_t> lastGrab;  // when the last capture that was not idle began
  for (;;) {
    // Events that arrived while a reply was awaited are already read off the
    // socket and queued, and would not wake the poll below.
    if (auto gone = capturer->handleEvents()) {
      failure = gone;
      break;
    }
    int64_t now = core::hostTimeNanoseconds();
    int64_t due = nextFrame;
    if (capturer->changed()) due = std::min(due, lastGrab ? *lastGrab + interval : now);
    if (now < due) {
      const int timeoutMs = static_cast<int>((due - now + 999'999) / 1'000'000);
      pollfd fds[2] = {{alarm->fd(), POLLIN, 0}, {capturer->fd(), POLLIN, 0}};
      poll(fds, 2, timeoutMs);
      if (fds[0].revents & POLLIN) {
        uint64_t count;
        (void)!read(alarm->fd(), &count, sizeof count);
        if (int code = alarm->endCode()) failure = error(code);
        break;
      }
      continue;
    }
    nextFrame = now + interval;

    std::shared_ptr<image::PixelBuffer> frame;
    if (pool) {
      if (auto made = pool->create()) frame = std::move(*made);
    }
    if (!frame) {
      failure = error(StreamError::internalError);
      break;
    }
    auto outcome = capturer->capture(*frame);
    if (!outcome) {
      failure = outcome.error();
      break;
    }
    if (*outcome != Capturer::Outcome::idle) lastGrab = now;
    int64_t stamp = core::hostTimeNanoseconds();
    switch (*outcome) {
      case Capturer::Outcome::picture:
        deliver(StreamOutputType::screen, StreamSample::screen(FrameStatus::complete, std::move(frame), stamp));
        break;
      case Capturer::Outcome::idle:
        deliver(StreamOutputType::screen, StreamSample::screen(FrameStatus::idle, nullptr, stamp));
        break;
      case Capturer::Outcome::suspended:
        deliver(StreamOutputType::screen, StreamSample::screen(FrameStatus::suspended, nullptr, stamp));
        break;
    }
  }
  capturer.reset();
  {
    std::lock_guard lock(releasedMutex_);
    released_ = true;
    releasedChanged_.notify_all();
  }
  if (!failure) return;
  stopSound();
  bool tell;
  {
    std::lock_guard lock(mutex_);
    tell = state_ == State::running;
    state_ = State::ended;
  }
  if (!tell) return;
  std::weak_ptr<StreamDelegate> delegate = delegate_;
  if (auto alive = delegate.lock()) alive->didStopWithError(*failure);
  // Nothing of the stream may be touched from here on: the delegate may have
  // let go of it.
}

}  // namespace capture::linux_capture
