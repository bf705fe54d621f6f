/*
 * Each stamp is an anchor time plus the length of the frames counted since; stamp() and skip()
 * advance that count, while captureStart() changes no state.
 */
#include "platform/audio/sample_timeline.h"

namespace audio {

int64_t SampleTimeline::nanosecondsOf(int64_t frames) const {
  // Multiplying first leaves one truncation, under 1 ns, on the whole count.
  return frames * 1'000'000'000 / sampleRateHertz_;
}

int64_t SampleTimeline::captureStart(int64_t readNanoseconds, int64_t unreadFrames,
                                     std::optional<int64_t> reportedAgeNanoseconds,
                                     int64_t deviceLatencyBoundNanoseconds) const {
  const int64_t unreadNanoseconds = nanosecondsOf(unreadFrames);
  // Both bounds are inclusive: 480 frames at 48 kHz with a 20 ms bound accept -10 to 30 ms.
  if (reportedAgeNanoseconds && *reportedAgeNanoseconds >= unreadNanoseconds - deviceLatencyBoundNanoseconds &&
      *reportedAgeNanoseconds <= unreadNanoseconds + deviceLatencyBoundNanoseconds) {
    return readNanoseconds - *reportedAgeNanoseconds;
  }
  return readNanoseconds - unreadNanoseconds;
}

int64_t SampleTimeline::stamp(int64_t estimatedStartNanoseconds, int64_t frames) {
  // Counting from an anchor keeps the rounding of each buffer's length from
  // adding up over a long recording.
  if (!anchorNanoseconds_ ||
      estimatedStartNanoseconds > *anchorNanoseconds_ + nanosecondsOf(framesSinceAnchor_) +
                                      jumpThresholdNanoseconds) {
    anchorNanoseconds_ = estimatedStartNanoseconds;
    framesSinceAnchor_ = 0;
  }
  const int64_t start = *anchorNanoseconds_ + nanosecondsOf(framesSinceAnchor_);
  framesSinceAnchor_ += frames;
  return start;
}

void SampleTimeline::skip(int64_t frames) {
  // Before the first stamp there is nothing to shift, so the hole is ignored and the first
  // estimate sets the anchor.
  if (anchorNanoseconds_) framesSinceAnchor_ += frames;
}

}  // namespace audio
