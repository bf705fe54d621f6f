// SampleTimeline: host-clock times for consecutive buffers of captured sound.
// A capture backend knows each buffer's length exactly but its start time only
// roughly (read time minus a latency estimate, both jittery). Buffers are
// stamped back to back from the first estimate, so sound keeps its own sample
// clock, and the timeline jumps ahead only when the estimate runs more than
// jumpThresholdNanoseconds past it: frames the server dropped. Times never go
// back, so consecutive buffers never overlap. captureStart() makes the
// estimate from what the backend can see when it reads.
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

  // When the oldest unread frame was captured (for a sink's monitor: heard),
  // read at `readNanoseconds` with `unreadFrames` frames (this buffer and
  // those behind it) waiting in the capture's own queue.
  // `reportedAgeNanoseconds` is the sound server's figure for the same age:
  // it adds the device's buffer and, for a monitor, takes off the sound that
  // the sink has mixed but not yet played, so it may also be less than the
  // unread frames' length, or negative (heard after it is read). It is
  // believed within `deviceLatencyBoundNanoseconds` of that length either
  // way. Outside that it is not an age but a stale or extrapolated clock: a
  // stream whose source was idle before its first sound reports hundreds of
  // ms that were never buffered.
  int64_t captureStart(int64_t readNanoseconds, int64_t unreadFrames,
                       std::optional<int64_t> reportedAgeNanoseconds,
                       int64_t deviceLatencyBoundNanoseconds) const;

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
