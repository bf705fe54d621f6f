#include "platform/audio/linux/pulse_audio_source.h"

#include <dlfcn.h>
#include <pulse/pulseaudio.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <string>

#include "core/clock.h"
#include "platform/audio/sample_timeline.h"

namespace audio::linux_audio {

namespace {

// What the queue items share with the capture: they check `stopped` when they
// run, so nothing reaches a handler after stop() even if it was posted before.
struct Delivery {
  AudioHandlers handlers;
  std::atomic<bool> stopped{false};
};

// With PA_STREAM_ADJUST_LATENCY the server holds the device's own buffer, and
// a monitored sink's, to about one fragment; a reported latency further than
// this from the unread sound is not believed (see SampleTimeline::captureStart).
constexpr int64_t fragmentNanoseconds = 10'000'000;
constexpr int64_t deviceLatencyBoundNanoseconds = 2 * fragmentNanoseconds;

AudioError errorOf(AudioError::Kind kind, const char* what, int paError) {
  return AudioError{kind, std::string(what) + ": " + pa_strerror(paError)};
}

class PulseCapture final : public AudioCapture {
 public:
  PulseCapture(AudioInput input, core::SerialQueue& queue, AudioHandlers handlers)
      : input_(input), queue_(queue), delivery_(std::make_shared<Delivery>()), timeline_(sampleRateHertz) {
    delivery_->handlers = std::move(handlers);
  }
  ~PulseCapture() override { stop(); }

  // Connects and starts recording; on failure everything is released again.
  std::optional<AudioError> open(const std::string& server, std::chrono::milliseconds answerTimeout) {
    loop_ = pa_threaded_mainloop_new();
    if (!loop_) return AudioError{AudioError::Kind::streamFailed, "no memory for the sound mainloop"};
    context_ = pa_context_new(pa_threaded_mainloop_get_api(loop_), "sound capture");
    if (!context_) return AudioError{AudioError::Kind::streamFailed, "no memory for the sound connection"};
    pa_context_set_state_callback(context_, &PulseCapture::contextChanged, this);
    // Never start a server of our own: one would outlive the capture.
    if (pa_context_connect(context_, server.empty() ? nullptr : server.c_str(), PA_CONTEXT_NOAUTOSPAWN,
                           nullptr) < 0) {
      return errorOf(AudioError::Kind::serverUnavailable, "cannot connect to the sound server",
                     pa_context_errno(context_));
    }
    if (pa_threaded_mainloop_start(loop_) < 0) {
      return AudioError{AudioError::Kind::streamFailed, "cannot start the sound mainloop"};
    }

    pa_threaded_mainloop_lock(loop_);
    std::optional<AudioError> failure = connectStream(static_cast<pa_usec_t>(answerTimeout.count()) * 1000);
    if (!failure) running_ = true;
    pa_threaded_mainloop_unlock(loop_);
    return failure;
  }

  void stop() override {
    delivery_->stopped = true;
    if (!loop_) return;
    pa_threaded_mainloop_lock(loop_);
    running_ = false;
    if (timing_) {
      pa_operation_cancel(timing_);
      pa_operation_unref(timing_);
      timing_ = nullptr;
    }
    if (stream_) {
      pa_stream_set_state_callback(stream_, nullptr, nullptr);
      pa_stream_set_read_callback(stream_, nullptr, nullptr);
      pa_stream_disconnect(stream_);
      pa_stream_unref(stream_);
      stream_ = nullptr;
    }
    if (context_) {
      pa_context_set_state_callback(context_, nullptr, nullptr);
      pa_context_disconnect(context_);
      pa_context_unref(context_);
      context_ = nullptr;
    }
    pa_threaded_mainloop_unlock(loop_);
    pa_threaded_mainloop_stop(loop_);
    pa_threaded_mainloop_free(loop_);
    loop_ = nullptr;
  }

 private:
  // With the mainloop locked: waits until the context is ready, then until the
  // record stream is.
  std::optional<AudioError> connectStream(pa_usec_t timeoutMicroseconds) {
    pa_time_event* deadline =
        pa_context_rttime_new(context_, pa_rtclock_now() + timeoutMicroseconds, &PulseCapture::timedOut, this);
    std::optional<AudioError> failure = waitForContext();
    if (!failure) failure = createStream();
    if (!failure) failure = waitForStream();
    if (deadline) pa_threaded_mainloop_get_api(loop_)->time_free(deadline);
    return failure;
  }

  std::optional<AudioError> waitForContext() {
    for (;;) {
      const pa_context_state_t state = pa_context_get_state(context_);
      if (state == PA_CONTEXT_READY) return std::nullopt;
      if (!PA_CONTEXT_IS_GOOD(state)) {
        return errorOf(AudioError::Kind::serverUnavailable, "cannot connect to the sound server",
                       pa_context_errno(context_));
      }
      if (timedOut_) return AudioError{AudioError::Kind::serverUnavailable, "the sound server did not answer"};
      pa_threaded_mainloop_wait(loop_);
    }
  }

  std::optional<AudioError> createStream() {
    const int channels = channelCount(input_);
    pa_sample_spec sampleFormat{PA_SAMPLE_FLOAT32LE, static_cast<uint32_t>(sampleRateHertz),
                        static_cast<uint8_t>(channels)};
    pa_channel_map map;
    pa_channel_map_init_auto(&map, static_cast<unsigned>(channels), PA_CHANNEL_MAP_DEFAULT);
    const bool system = input_ == AudioInput::systemAudio;
    stream_ = pa_stream_new(context_, system ? "system audio" : "microphone", &sampleFormat, &map);
    if (!stream_) {
      return errorOf(AudioError::Kind::streamFailed, "cannot create the capture stream",
                     pa_context_errno(context_));
    }
    pa_stream_set_state_callback(stream_, &PulseCapture::streamChanged, this);
    pa_stream_set_read_callback(stream_, &PulseCapture::readable, this);
    // 10 ms fragments: small enough that sound reaches the writer steadily.
    pa_buffer_attr attributes{};
    attributes.maxlength = static_cast<uint32_t>(-1);
    attributes.fragsize = static_cast<uint32_t>(pa_usec_to_bytes(fragmentNanoseconds / 1000, &sampleFormat));
    const auto flags = static_cast<pa_stream_flags_t>(PA_STREAM_ADJUST_LATENCY | PA_STREAM_INTERPOLATE_TIMING |
                                                      PA_STREAM_AUTO_TIMING_UPDATE);
    // The server's own names for the default sink's monitor and the default source.
    const char* device = system ? "@DEFAULT_MONITOR@" : "@DEFAULT_SOURCE@";
    if (pa_stream_connect_record(stream_, device, &attributes, flags) < 0) {
      return errorOf(AudioError::Kind::streamFailed, "cannot start the capture stream",
                     pa_context_errno(context_));
    }
    return std::nullopt;
  }

  std::optional<AudioError> waitForStream() {
    for (;;) {
      const pa_stream_state_t state = pa_stream_get_state(stream_);
      if (state == PA_STREAM_READY) return std::nullopt;
      if (!PA_STREAM_IS_GOOD(state)) {
        const int code = pa_context_errno(context_);
        const bool missing = code == PA_ERR_NOENTITY;
        return errorOf(missing ? AudioError::Kind::inputUnavailable : AudioError::Kind::streamFailed,
                       missing ? "the sound server has no such input" : "the capture stream failed", code);
      }
      if (timedOut_) return AudioError{AudioError::Kind::serverUnavailable, "the sound server did not answer"};
      pa_threaded_mainloop_wait(loop_);
    }
  }

  // Mainloop thread from here on.
  static void timedOut(pa_mainloop_api*, pa_time_event*, const struct timeval*, void* self) {
    auto* capture = static_cast<PulseCapture*>(self);
    capture->timedOut_ = true;
    pa_threaded_mainloop_signal(capture->loop_, 0);
  }

  static void contextChanged(pa_context* context, void* self) {
    auto* capture = static_cast<PulseCapture*>(self);
    pa_threaded_mainloop_signal(capture->loop_, 0);
    if (!PA_CONTEXT_IS_GOOD(pa_context_get_state(context))) {
      capture->end(errorOf(AudioError::Kind::serverGone, "the sound server went away", pa_context_errno(context)));
    }
  }

  static void streamChanged(pa_stream* stream, void* self) {
    auto* capture = static_cast<PulseCapture*>(self);
    pa_threaded_mainloop_signal(capture->loop_, 0);
    if (!PA_STREAM_IS_GOOD(pa_stream_get_state(stream))) {
      capture->end(errorOf(AudioError::Kind::streamFailed, "the capture stream ended",
                           pa_context_errno(pa_stream_get_context(stream))));
    }
  }

  // Only a capture that was running ends by itself, and only once.
  void end(AudioError error) {
    if (!running_ || ended_) return;
    ended_ = true;
    queue_.async([delivery = delivery_, error = std::move(error)] {
      if (!delivery->stopped && delivery->handlers.ended) delivery->handlers.ended(error);
    });
  }

  static void readable(pa_stream* stream, size_t, void* self) {
    auto* capture = static_cast<PulseCapture*>(self);
    // The first buffer anchors every stamp after it, and the server's timing
    // figures were last taken when the stream connected: a sink that was idle
    // then has changed its latency since. The sound waits, still counted as
    // unread, until fresh figures are in.
    if (!capture->timingFresh_) {
      if (!capture->timing_) {
        capture->timing_ = pa_stream_update_timing_info(stream, &PulseCapture::timingUpdated, capture);
        if (!capture->timing_) capture->timingFresh_ = true;
      }
      if (!capture->timingFresh_) return;
    }
    const size_t frameBytes = sizeof(float) * static_cast<size_t>(channelCount(capture->input_));
    for (;;) {
      const void* data = nullptr;
      size_t bytes = 0;
      if (pa_stream_peek(stream, &data, &bytes) < 0 || bytes == 0) return;
      const auto frames = static_cast<int64_t>(bytes / frameBytes);
      if (!data) {
        capture->timeline_.skip(frames);
      } else if (frames > 0) {
        capture->deliver(stream, static_cast<const uint8_t*>(data), frames, frameBytes);
      }
      pa_stream_drop(stream);
    }
  }

  static void timingUpdated(pa_stream* stream, int, void* self) {
    auto* capture = static_cast<PulseCapture*>(self);
    capture->timingFresh_ = true;
    pa_operation_unref(capture->timing_);
    capture->timing_ = nullptr;
    readable(stream, 0, self);
  }

  void deliver(pa_stream* stream, const uint8_t* data, int64_t frames, size_t frameBytes) {
    const int64_t now = core::hostTimeNanoseconds();
    // The peeked buffer is still in the readable count until it is dropped.
    const size_t readable = pa_stream_readable_size(stream);
    const int64_t unreadFrames =
        readable == static_cast<size_t>(-1) ? frames : std::max(frames, static_cast<int64_t>(readable / frameBytes));
    // The server's latency is only a hint: right after an idle sink starts
    // playing it runs hundreds of ms ahead of what was ever buffered. For a
    // monitor it is negative when the sound is heard after it is read.
    std::optional<int64_t> reportedAge;
    pa_usec_t latencyMicroseconds = 0;
    int negative = 0;
    if (pa_stream_get_latency(stream, &latencyMicroseconds, &negative) == 0) {
      reportedAge = static_cast<int64_t>(latencyMicroseconds) * (negative ? -1000 : 1000);
    }
    const int64_t start =
        timeline_.stamp(timeline_.captureStart(now, unreadFrames, reportedAge, deviceLatencyBoundNanoseconds), frames);
    auto sample = media::SampleBuffer::makePcm(
        media::PcmFormat::f32, sampleRateHertz, channelCount(input_),
        std::span(data, static_cast<size_t>(frames) * frameBytes), media::Time{start, 1'000'000'000});
    queue_.async([delivery = delivery_, sample = std::move(sample)]() mutable {
      if (!delivery->stopped && delivery->handlers.samples) delivery->handlers.samples(std::move(sample));
    });
  }

  AudioInput input_;
  core::SerialQueue& queue_;
  std::shared_ptr<Delivery> delivery_;
  pa_threaded_mainloop* loop_ = nullptr;
  pa_context* context_ = nullptr;
  pa_stream* stream_ = nullptr;
  // Touched with the mainloop locked, or on its thread.
  SampleTimeline timeline_;
  pa_operation* timing_ = nullptr;  // the update of the timing figures before the first stamp
  bool timingFresh_ = false;
  bool timedOut_ = false;
  bool running_ = false;
  bool ended_ = false;
};

}  // namespace

PulseAudioSource::PulseAudioSource(std::string server, std::chrono::milliseconds answerTimeout)
    : server_(std::move(server)), answerTimeout_(answerTimeout) {}

core::Expected<std::unique_ptr<AudioCapture>, AudioError> PulseAudioSource::start(AudioInput input,
                                                                                  core::SerialQueue& queue,
                                                                                  AudioHandlers handlers) {
  silenceLibpulse();
  auto capture = std::make_unique<PulseCapture>(input, queue, std::move(handlers));
  if (auto failure = capture->open(server_, answerTimeout_)) return core::unexpected(std::move(*failure));
  return std::unique_ptr<AudioCapture>(std::move(capture));
}

void silenceLibpulse() {
  static std::once_flag once;
  std::call_once(once, [] {
    // libpulse has no public log hook; its log target is set through the
    // functions of the library it is built on, looked up in this process so
    // that a libpulse without them (another implementation) is left as it is.
    using ParseTarget = void* (*)(const char*);
    using SetTarget = void (*)(void*);
    using FreeTarget = void (*)(void*);
    auto parse = reinterpret_cast<ParseTarget>(dlsym(RTLD_DEFAULT, "pa_log_parse_target"));
    auto set = reinterpret_cast<SetTarget>(dlsym(RTLD_DEFAULT, "pa_log_set_target"));
    auto release = reinterpret_cast<FreeTarget>(dlsym(RTLD_DEFAULT, "pa_log_target_free"));
    if (!parse || !set) return;
    void* nowhere = parse("null");
    if (!nowhere) return;
    set(nowhere);
    if (release) release(nowhere);
  });
}

}  // namespace audio::linux_audio
