#include "platform/audio/sample_timeline.h"

#include <gtest/gtest.h>

namespace audio {
namespace {

constexpr int64_t ms = 1'000'000;

TEST(SampleTimeline, StampsBuffersBackToBackThroughJitterAndJumpsOnlyOverLostFrames) {
  struct Step {
    const char* what;
    int64_t estimate;  // ns
    int64_t expected;  // ns
  };
  // 480-frame buffers (10 ms) at 48 kHz.
  const Step steps[] = {
      {"the first buffer takes its estimate", 1000 * ms, 1000 * ms},
      {"an early estimate keeps the count", 1005 * ms, 1010 * ms},
      {"a late estimate within the threshold keeps the count", 1050 * ms, 1020 * ms},
      {"an estimate far ahead means lost frames", 1200 * ms, 1200 * ms},
      {"an estimate far behind never goes back", 900 * ms, 1210 * ms},
  };
  SampleTimeline timeline(48000);
  for (const Step& step : steps) {
    EXPECT_EQ(timeline.stamp(step.estimate, 480), step.expected) << step.what;
  }
}

TEST(SampleTimeline, CountsFramesWithoutRoundingDrift) {
  // 441 frames at 44.1 kHz is exactly 10 ms; 1 frame at 48 kHz is 20833.3 ns,
  // which per-buffer rounding would lose a little of every time.
  SampleTimeline timeline(48000);
  timeline.stamp(0, 1);
  int64_t last = 0;
  for (int i = 0; i < 47999; ++i) last = timeline.stamp(0, 1);
  EXPECT_EQ(last, 999'979'166);  // frame 47999 at 48 kHz
}

TEST(SampleTimeline, AHoleMovesTheNextBufferLater) {
  SampleTimeline timeline(48000);
  EXPECT_EQ(timeline.stamp(0, 480), 0);
  timeline.skip(960);
  EXPECT_EQ(timeline.stamp(0, 480), 30 * ms);
}

TEST(SampleTimeline, CaptureStartBelievesTheServersLatencyOnlyWhereItCanBeAnAge) {
  struct Case {
    const char* what;
    std::optional<int64_t> reported;  // ns
    int64_t expected;                 // ns before the read
  };
  // Read at 1 s with 480 frames (10 ms) unread; the device may add 20 ms, a
  // monitored sink may hold as much that is heard later.
  const Case cases[] = {
      {"no figure: the unread sound just arrived", std::nullopt, 10 * ms},
      {"a figure within the device's bound", 25 * ms, 25 * ms},
      {"a figure at the bound", 30 * ms, 30 * ms},
      {"a stale figure after an idle source", 620 * ms, 10 * ms},
      {"a monitor's sink still holds 6 ms of it", 4 * ms, 4 * ms},
      {"a monitor's sound heard 5 ms after it is read", -5 * ms, -5 * ms},
      {"a monitor at the bound", -10 * ms, -10 * ms},
      {"a lead beyond the sink's buffer", -200 * ms, 10 * ms},
  };
  const SampleTimeline timeline(48000);
  for (const Case& c : cases) {
    EXPECT_EQ(timeline.captureStart(1000 * ms, 480, c.reported, 20 * ms), 1000 * ms - c.expected)
        << c.what;
  }
}

}  // namespace
}  // namespace audio
