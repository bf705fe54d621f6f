/*
 * Synthesizes a sine tone in real time and hands it over in buffers through a serial queue.
 * Starting a source picks the script for the requested input and either returns its scripted error
 * or creates a capture, whose thread waits until each buffer is due, fills it and posts it.
 * Handlers run only from queue items, which share ownership of the handlers and the stop flag with
 * the capture, so an item may outlive it. Stopping sets that flag, wakes the thread and joins it.
 */
#include "platform/audio/sim/tone_audio_source.h"

#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <mutex>
#include <numbers>
#include <thread>
#include <vector>

#include "core/clock.h"

namespace audio::sim {

namespace {

// What the queue items share with the capture: they check `stopped` when they
// run, so nothing reaches a handler after stop() even if it was posted before.
struct Delivery {
  AudioHandlers handlers;
  std::atomic<bool> stopped{false};
};

class ToneCapture final : public AudioCapture {
 public:
  ToneCapture(AudioInput input, ToneScript script, core::SerialQueue& queue, AudioHandlers handlers)
      : input_(input), script_(std::move(script)), queue_(queue), delivery_(std::make_shared<Delivery>()) {
    delivery_->handlers = std::move(handlers);
    // Started last, once the handlers are in place, because play() uses the other members at once.
    thread_ = std::thread([this] { play(); });
  }
  ~ToneCapture() override { stop(); }

  void stop() override {
    delivery_->stopped = true;
    {
      // Changing the flag under the mutex keeps the wake-up from falling between the waiting
      // thread's check of it and its going to sleep.
      std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    wake_.notify_all();
    // A second call, such as the destructor's after an explicit stop(), finds nothing to join; a
    // thread cannot join itself.
    if (thread_.joinable() && thread_.get_id() != std::this_thread::get_id()) thread_.join();
  }

 private:
  void play() {
    const int channels = channelCount(input_);
    const int64_t frames = script_.framesPerBuffer > 0 ? script_.framesPerBuffer : 480;
    const int64_t startNanoseconds = core::hostTimeNanoseconds();
    std::vector<float> pcm(static_cast<size_t>(frames * channels));
    for (int64_t buffer = 0;; ++buffer) {
      // Checked before the wait, so the end is posted right behind the last buffer, and a count of
      // 0 ends without any sound.
      if (script_.buffersBeforeEnd && buffer >= *script_.buffersBeforeEnd) {
        queue_.async([delivery = delivery_, error = script_.endError] {
          if (!delivery->stopped && delivery->handlers.ended) delivery->handlers.ended(error);
        });
        return;
      }
      const int64_t firstFrame = buffer * frames;
      // A buffer is delivered once all of it has "played", as a real capture's is.
      const int64_t dueNanoseconds =
          startNanoseconds + (firstFrame + frames) * 1'000'000'000 / sampleRateHertz;
      {
        std::unique_lock lock(mutex_);
        // Reads the host time as a steady_clock time, which needs both clocks to count from the
        // same epoch.
        const auto due = std::chrono::steady_clock::time_point(std::chrono::nanoseconds(dueNanoseconds));
        if (wake_.wait_until(lock, due, [this] { return stopping_; })) return;
      }
      for (int64_t i = 0; i < frames; ++i) {
        // The phase comes from the frame's index in the whole capture, so the tone runs on
        // unbroken across buffers.
        const double phase = 2 * std::numbers::pi * script_.frequencyHertz *
                             static_cast<double>(firstFrame + i) / sampleRateHertz;
        const float value = script_.amplitude * static_cast<float>(std::sin(phase));
        for (int c = 0; c < channels; ++c) pcm[static_cast<size_t>(i * channels + c)] = value;
      }
      // The stamp is the first frame's time: at 48 kHz, buffer 3 of 480 frames is stamped 30 ms
      // after the start and due at 40 ms.
      const int64_t stampNanoseconds = startNanoseconds + firstFrame * 1'000'000'000 / sampleRateHertz;
      auto bytes = std::span(reinterpret_cast<const uint8_t*>(pcm.data()), pcm.size() * sizeof(float));
      auto sample = media::SampleBuffer::makePcm(media::PcmFormat::f32, sampleRateHertz, channels, bytes,
                                                 media::Time{stampNanoseconds, 1'000'000'000});
      queue_.async([delivery = delivery_, sample = std::move(sample)]() mutable {
        if (!delivery->stopped && delivery->handlers.samples) delivery->handlers.samples(std::move(sample));
      });
    }
  }

  AudioInput input_;
  ToneScript script_;
  core::SerialQueue& queue_;
  std::shared_ptr<Delivery> delivery_;
  std::mutex mutex_;
  std::condition_variable wake_;
  bool stopping_ = false;
  std::thread thread_;
};

}  // namespace

ToneAudioSource::ToneAudioSource(ToneScript systemAudio, ToneScript microphone)
    : systemAudio_(std::move(systemAudio)), microphone_(std::move(microphone)) {}

core::Expected<std::unique_ptr<AudioCapture>, AudioError> ToneAudioSource::start(
    AudioInput input, core::SerialQueue& queue, AudioHandlers handlers) {
  const ToneScript& script = input == AudioInput::systemAudio ? systemAudio_ : microphone_;
  if (script.startError) return core::unexpected(*script.startError);
  return std::unique_ptr<AudioCapture>(
      std::make_unique<ToneCapture>(input, script, queue, std::move(handlers)));
}

}  // namespace audio::sim
