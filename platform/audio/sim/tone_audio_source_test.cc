/*
 * Runs the scripted tone source against a real queue and clock, checking the delivered buffers,
 * the scripted end, a refused start and that no thread is left behind. The handlers fill locals
 * under a mutex while the test waits on a condition variable for the end.
 */
#include "platform/audio/sim/tone_audio_source.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <vector>

#include "testing/resource_counts.h"

namespace audio::sim {
namespace {

using namespace std::chrono_literals;

TEST(ToneAudioSource, PlaysTheToneInScriptedBuffersThenEndsAsScripted) {
  ToneScript tone;
  tone.frequencyHertz = 1000;
  tone.buffersBeforeEnd = 5;
  ToneAudioSource source(ToneScript{}, tone);
  core::SerialQueue queue("tone.test");
  // Counted after the queue is made, so that only what the capture adds can make a difference.
  const int threads = testbed::threadCount();
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<media::SampleBuffer> buffers;
  std::optional<AudioError> ended;
  auto capture = source.start(
      AudioInput::microphone, queue,
      {[&](media::SampleBuffer buffer) {
         std::lock_guard lock(mutex);
         // No notification is needed here: the end is posted after the buffers on the same serial
         // queue, so once it arrives all five are in.
         buffers.push_back(std::move(buffer));
       },
       [&](AudioError error) {
         std::lock_guard lock(mutex);
         ended = error;
         changed.notify_all();
       }});
  ASSERT_TRUE(capture);
  std::unique_lock lock(mutex);
  ASSERT_TRUE(changed.wait_for(lock, 60s, [&] { return ended.has_value(); }));
  EXPECT_EQ(ended->kind, AudioError::Kind::serverGone);
  ASSERT_EQ(buffers.size(), 5u);
  for (size_t i = 0; i < buffers.size(); ++i) {
    EXPECT_EQ(buffers[i].channelCount(), 1);
    EXPECT_EQ(buffers[i].frameCount(), 480);
    EXPECT_EQ(buffers[i].presentationTime().value - buffers[0].presentationTime().value,
              static_cast<int64_t>(i) * 10'000'000);
  }
  // A quarter period in: sin(pi / 2) at 1 kHz is frame 12.
  EXPECT_FLOAT_EQ(reinterpret_cast<const float*>(buffers[0].data().data())[12], 0.25f);
  lock.unlock();
  // Destroying the capture joins its thread, which must happen before the threads are counted
  // again.
  capture->reset();
  EXPECT_EQ(testbed::threadCount(), threads);
}

TEST(ToneAudioSource, AScriptedStartErrorIsReturned) {
  ToneScript broken;
  broken.startError = AudioError{AudioError::Kind::inputUnavailable, "no microphone"};
  ToneAudioSource source(ToneScript{}, broken);
  core::SerialQueue queue("tone.test");
  auto capture = source.start(AudioInput::microphone, queue, {});
  ASSERT_FALSE(capture);
  EXPECT_EQ(capture.error().kind, AudioError::Kind::inputUnavailable);
  // The other input has its own script, without an error, so it still starts; empty handlers are
  // allowed because each is tested before it is called.
  EXPECT_TRUE(source.start(AudioInput::systemAudio, queue, {}));
}

}  // namespace
}  // namespace audio::sim
