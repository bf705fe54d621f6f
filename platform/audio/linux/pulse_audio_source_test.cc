#include "platform/audio/linux/pulse_audio_source.h"

#include <gtest/gtest.h>
#include <pulse/error.h>
#include <pulse/simple.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "core/clock.h"
#include "testing/pulse_server.h"
#include "testing/resource_counts.h"

namespace audio::linux_audio {
namespace {

using namespace std::chrono_literals;

// Generous: the daemon, the player and the sanitizers share two cores.
constexpr auto patience = 60s;

// What one capture delivered, gathered on the queue and read by the test.
struct Received {
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<media::SampleBuffer> buffers;
  std::vector<float> samples;  // the first channel only
  int64_t loudFrames = 0;
  std::optional<AudioError> ended;

  AudioHandlers handlers() {
    return AudioHandlers{
        [this](media::SampleBuffer buffer) {
          std::lock_guard lock(mutex);
          auto* pcm = reinterpret_cast<const float*>(buffer.data().data());
          for (int64_t i = 0; i < buffer.frameCount(); ++i) {
            const float value = pcm[i * buffer.channelCount()];
            samples.push_back(value);
            if (std::fabs(value) > 0.1f) ++loudFrames;
          }
          buffers.push_back(std::move(buffer));
          changed.notify_all();
        },
        [this](AudioError error) {
          std::lock_guard lock(mutex);
          ended = std::move(error);
          changed.notify_all();
        }};
  }

  template <class Condition>
  bool waitFor(Condition condition) {
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, patience, [&] { return condition(); });
  }
};

class PulseCaptureTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto started = testbed::PulseServer::start();
    ASSERT_TRUE(started) << started.error();
    server_ = std::move(*started);
  }

  core::SerialQueue queue_{"audio.test"};
  std::unique_ptr<testbed::PulseServer> server_;
};

// Crossings of zero per second in the loud stretch of `samples`, which a pure
// tone of f Hz crosses 2f times a second.
double crossingsPerSecond(const std::vector<float>& samples) {
  size_t first = 0;
  while (first < samples.size() && std::fabs(samples[first]) < 0.1f) ++first;
  size_t last = samples.size();
  while (last > first && std::fabs(samples[last - 1]) < 0.1f) --last;
  int crossings = 0;
  for (size_t i = first + 1; i < last; ++i) {
    if ((samples[i - 1] < 0) != (samples[i] < 0)) ++crossings;
  }
  return last > first ? crossings * 48000.0 / static_cast<double>(last - first) : 0;
}

TEST_F(PulseCaptureTest, SystemAudioAndMicrophoneGetTheToneAt48kHzOnTheHostClock) {
  PulseAudioSource source(server_->server());
  // The null sink's monitor is also the default source, so both hear the tone.
  Received system, microphone;
  const int64_t before = core::hostTimeNanoseconds();
  auto systemCapture = source.start(AudioInput::systemAudio, queue_, system.handlers());
  ASSERT_TRUE(systemCapture) << systemCapture.error().reason;
  auto microphoneCapture = source.start(AudioInput::microphone, queue_, microphone.handlers());
  ASSERT_TRUE(microphoneCapture) << microphoneCapture.error().reason;
  ASSERT_TRUE(server_->playTone(1000, 1.0));
  // Half a second of the tone is plenty to judge it by.
  for (Received* received : {&system, &microphone}) {
    ASSERT_TRUE(received->waitFor([&] { return received->loudFrames >= 24000; }));
  }
  (*systemCapture)->stop();
  (*microphoneCapture)->stop();

  struct Case {
    const char* name;
    Received& received;
    int channels;
  };
  for (const Case& c : {Case{"system audio", system, 2}, Case{"microphone", microphone, 1}}) {
    SCOPED_TRACE(c.name);
    std::lock_guard lock(c.received.mutex);
    EXPECT_FALSE(c.received.ended);
    EXPECT_NEAR(crossingsPerSecond(c.received.samples), 2000, 100);
    int64_t previousEnd = 0;
    for (const auto& buffer : c.received.buffers) {
      ASSERT_EQ(buffer.sampleRate(), 48000);
      ASSERT_EQ(buffer.channelCount(), c.channels);
      ASSERT_EQ(buffer.pcmFormat(), media::PcmFormat::f32);
      const int64_t start = buffer.presentationTime().convertScale(1'000'000'000).value;
      ASSERT_GE(start, previousEnd) << "buffers overlap or go back";
      ASSERT_GT(start, before - 1'000'000'000) << "not on the host clock";
      previousEnd = start + buffer.frameCount() * 1'000'000'000 / 48000;
    }
    EXPECT_LE(previousEnd, core::hostTimeNanoseconds() + 100'000'000) << "stamped in the future";
  }
}

// A sink that stays idle for a while after the capture starts is what a
// desktop looks like before anything plays; the server's latency figures for
// the first second of sound after that run far ahead of the truth.
TEST_F(PulseCaptureTest, AClickAfterAnIdleStartIsStampedWhenItWasPlayed) {
  PulseAudioSource source(server_->server());
  Received received;
  auto capture = source.start(AudioInput::systemAudio, queue_, received.handlers());
  ASSERT_TRUE(capture) << capture.error().reason;
  std::this_thread::sleep_for(1s);

  const pa_sample_spec format{PA_SAMPLE_S16LE, 48000, 2};
  pa_buffer_attr attributes{};
  attributes.maxlength = static_cast<uint32_t>(-1);
  attributes.tlength = static_cast<uint32_t>(pa_usec_to_bytes(20'000, &format));  // heard soon after written
  attributes.prebuf = static_cast<uint32_t>(-1);
  attributes.minreq = static_cast<uint32_t>(-1);
  int error = 0;
  pa_simple* player = pa_simple_new(server_->server().c_str(), "click", PA_STREAM_PLAYBACK, nullptr, "click",
                                    &format, nullptr, &attributes, &error);
  ASSERT_TRUE(player) << pa_strerror(error);
  constexpr int chunkFrames = 480;  // 10 ms
  const std::vector<int16_t> silence(chunkFrames * 2, 0);
  const std::vector<int16_t> click(chunkFrames * 2, 20000);
  int64_t playedAt = 0;
  // Half a second of silence, the click, and a little more silence behind it.
  for (int chunk = 0; chunk < 60; ++chunk) {
    const bool now = chunk == 50;
    const auto& data = now ? click : silence;
    ASSERT_EQ(pa_simple_write(player, data.data(), data.size() * sizeof(int16_t), &error), 0) << pa_strerror(error);
    if (!now) continue;
    // The click is the last chunk queued: its first frame plays a chunk
    // before the queue runs out.
    const pa_usec_t latencyMicroseconds = pa_simple_get_latency(player, &error);
    playedAt = core::hostTimeNanoseconds() +
               std::max<int64_t>(0, static_cast<int64_t>(latencyMicroseconds) - 10'000) * 1000;
  }
  pa_simple_drain(player, &error);
  pa_simple_free(player);
  ASSERT_TRUE(received.waitFor([&] { return received.loudFrames > 0; }));
  (*capture)->stop();

  std::lock_guard lock(received.mutex);
  std::optional<int64_t> stampedAt;
  for (const auto& buffer : received.buffers) {
    auto* pcm = reinterpret_cast<const float*>(buffer.data().data());
    for (int64_t i = 0; i < buffer.frameCount() && !stampedAt; ++i) {
      if (std::fabs(pcm[i * buffer.channelCount()]) > 0.1f) {
        stampedAt = buffer.presentationTime().convertScale(1'000'000'000).value + i * 1'000'000'000 / 48000;
      }
    }
    if (stampedAt) break;
  }
  ASSERT_TRUE(stampedAt);
  // Generous for a loaded machine; the fault this guards against is hundreds of ms.
  EXPECT_NEAR(static_cast<double>(*stampedAt - playedAt) / 1e6, 0.0, 150.0) << "ms between the stamp and the play";
}

TEST_F(PulseCaptureTest, ServerThatDiesEndsTheCaptureAndStopStillReturns) {
  PulseAudioSource source(server_->server());
  Received received;
  auto capture = source.start(AudioInput::systemAudio, queue_, received.handlers());
  ASSERT_TRUE(capture) << capture.error().reason;
  ASSERT_TRUE(received.waitFor([&] { return !received.buffers.empty(); }));
  server_->kill();
  ASSERT_TRUE(received.waitFor([&] { return received.ended.has_value(); }));
  EXPECT_EQ(received.ended->kind, AudioError::Kind::serverGone) << received.ended->reason;
  (*capture)->stop();
}

TEST_F(PulseCaptureTest, StopLeavesNoThreadOrDescriptorAndNoLateHandler) {
  PulseAudioSource source(server_->server());
  // One capture first, so that what libpulse sets up once per process is
  // not counted as a leak.
  {
    Received warmUp;
    auto capture = source.start(AudioInput::microphone, queue_, warmUp.handlers());
    ASSERT_TRUE(capture) << capture.error().reason;
  }
  const int threads = testbed::threadCount();
  const int descriptors = testbed::descriptorCount();
  Received received;
  auto capture = source.start(AudioInput::systemAudio, queue_, received.handlers());
  ASSERT_TRUE(capture) << capture.error().reason;
  ASSERT_TRUE(received.waitFor([&] { return !received.buffers.empty(); }));
  (*capture)->stop();
  size_t delivered = 0;
  {
    std::lock_guard lock(received.mutex);
    delivered = received.buffers.size();
  }
  ASSERT_TRUE(queue_.sync([] {}));
  EXPECT_EQ(received.buffers.size(), delivered) << "a handler ran after stop";
  EXPECT_EQ(testbed::threadCount(), threads);
  EXPECT_EQ(testbed::descriptorCount(), descriptors);
  server_->kill();
  std::lock_guard lock(received.mutex);
  EXPECT_FALSE(received.ended) << "ended after stop";
}

TEST(PulseCaptureWithoutServer, FailsAtOnceAndSilently) {
  core::SerialQueue queue("audio.test");
  // A socket path nobody serves; no server may be started in its place.
  PulseAudioSource source("unix:/nonexistent/companions/native");
  Received received;
  // libpulse's most talkative level, which it reads when it first logs: its
  // lines must still go nowhere.
  setenv("PULSE_LOG", "4", 1);
  ::testing::internal::CaptureStderr();
  ::testing::internal::CaptureStdout();
  auto capture = source.start(AudioInput::microphone, queue, received.handlers());
  const std::string out = ::testing::internal::GetCapturedStdout();
  const std::string err = ::testing::internal::GetCapturedStderr();
  ASSERT_FALSE(capture);
  EXPECT_EQ(capture.error().kind, AudioError::Kind::serverUnavailable);
  EXPECT_FALSE(capture.error().reason.empty());
  EXPECT_EQ(out, "");
  EXPECT_EQ(err, "");
}

TEST(PulseCaptureWithoutServer, AServerThatNeverAnswersTimesOut) {
  // A socket that takes connections and never says a word.
  char folder[] = "/tmp/companions-mute-XXXXXX";
  ASSERT_TRUE(mkdtemp(folder));
  const std::string path = std::string(folder) + "/native";
  const int listener = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
  ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(listen(listener, 4), 0);

  core::SerialQueue queue("audio.test");
  PulseAudioSource source("unix:" + path, 500ms);
  Received received;
  auto capture = source.start(AudioInput::systemAudio, queue, received.handlers());
  ASSERT_FALSE(capture);
  EXPECT_EQ(capture.error().kind, AudioError::Kind::serverUnavailable) << capture.error().reason;
  close(listener);
  unlink(path.c_str());
  rmdir(folder);
}

}  // namespace
}  // namespace audio::linux_audio
