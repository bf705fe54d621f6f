// SampleTimeline: host-clock times for consecutive buffers of captured sound.
// A capture backend knows each buffer's length exactly but its start time only
// roughly (read time minus a latency estimate, both jittery). Buffers are
// stamped back to back from the first estimate, so sound keeps its own sample
// clock, and the timeline jumps ahead only when the estimate runs more than
// jumpThresholdNanoseconds past it: frames the server dropped. Times never go
// back, so consecutive buffers never overlap.
//
// Single-threaded: the capture thread owns it.
#pragma once

#include <cstdint>
#include <optional>

namespace audio {

class SampleTimeline {
 public:
  static constexpr int64_t jumpThresholdNanoseconds = 40'000'000;

  explicit SampleTimeline(int sampleRateHertz) : sampleRateHertz_(sampleRateHertz) {}

  // The start of a buffer of `frames` frames whose start was estimated at
  // `estimatedStartNanoseconds`.
  int64_t stamp(int64_t estimatedStartNanoseconds, int64_t frames);
  // `frames` frames were lost (a hole in the stream): the next buffer starts
  // that much later.
  void skip(int64_t frames);

 private:
  int64_t nanosecondsOf(int64_t frames) const;

  int sampleRateHertz_;
  std::optional<int64_t> anchorNanoseconds_;  // the start of the buffer the count runs from
  int64_t framesSinceAnchor_ = 0;
};

}  // namespace audio
