// A sound track encoded in segments, each on a thread of its own, for inputs
// that are not live: FFmpeg's AAC encoder runs on one core, and a copied movie's
// sound is then most of the work and all of the wait.
//
// Each segment's encoder starts some frames before its segment (its pre-roll)
// on the same samples the one before it takes, so that its window shapes,
// psychoacoustic state and rate control have settled where the segment
// begins. Packets are kept by their time: each segment keeps the ones of its
// own stretch of frames and drops those of its pre-roll and of any frames it
// took past its end, so that the packets of consecutive segments follow each
// other as one encoder's do, on the same grid of times. Segments are handed on
// in order.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "core/expected.h"
#include "platform/media/linux/ffmpeg_util.h"
#include "platform/media/media_error.h"

namespace media {

class SegmentedEncoder {
 public:
  using Open = std::function<core::Expected<ffmpeg::CodecPtr, MediaError>()>;
  // Takes one segment's packets (or its failure), called in segment order from
  // the segments' threads; false ends the encoding.
  using Deliver = std::function<bool(core::Expected<std::vector<ffmpeg::PacketPtr>, MediaError>)>;

  // `segmentFrames` and `preRollFrames` count frames of `frameSize` samples.
  // With `plannedSegments` (0: not known), the last planned segment and any
  // after it take frames only as fast as they encode them (see wantsMore);
  // `hungry` is called, from a segment's thread, when such a segment wants
  // frames again.
  SegmentedEncoder(Open open, int frameSize, int segmentFrames, int preRollFrames, int64_t plannedSegments,
                   Deliver deliver, std::function<void()> hungry);
  ~SegmentedEncoder();  // stops the segments still encoding
  SegmentedEncoder(const SegmentedEncoder&) = delete;
  SegmentedEncoder& operator=(const SegmentedEncoder&) = delete;

  // The next frame: `frameSize` samples, the last one possibly fewer, with its
  // presentation time in the encoder's time base, at the encoder's rate and
  // channels; in another sample format than the encoder's, each segment
  // converts it as it encodes it. True when it began a segment,
  // which Deliver then ends.
  bool push(const AVFrame& frame);
  // False while the segment being fed is one that keeps pace with its encoder
  // and holds enough frames. The segments before it hold all their frames
  // until they are encoded, which is what lets them encode at the same time;
  // the last one need not, and so the frames held stay about one segment's.
  bool wantsMore();
  // Encodes what is left and waits until every segment is handed on; false
  // when one failed or Deliver refused one.
  bool finish();

 private:
  struct Segment;
  void encode(Segment& segment);
  void begin();
  bool feed(Segment& segment, const AVFrame& frame);

  const Open open_;
  const int frameSize_;
  const int segmentFrames_;
  const int preRollFrames_;
  const int64_t plannedSegments_;
  const Deliver deliver_;
  const std::function<void()> hungry_;

  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<std::unique_ptr<Segment>> segments_;  // not yet joined, in order
  int64_t begun_ = 0;      // segments begun
  int64_t delivered_ = 0;  // segments handed on (or given up)
  int64_t frames_ = 0;     // frames pushed
  int64_t firstPts_ = 0;
  // A failure or the destructor: segments end at once, also in the middle of
  // the frames they took. Set under the mutex, read without it between frames.
  std::atomic<bool> stopping_{false};
};

}  // namespace media
