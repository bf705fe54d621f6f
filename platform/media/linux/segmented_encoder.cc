#include "platform/media/linux/segmented_encoder.h"

#include <atomic>
#include <limits>
#include <optional>

namespace media {

namespace {

// Frames a segment takes past its own stretch while waiting for the packet
// that ends it (the encoder holds back a frame or two); if that packet has not
// come by then, the segment's encoder is drained instead.
constexpr int64_t tailFrames = 3;
// Frames a segment that keeps pace with its encoder holds at most (some 2 s of
// AAC); it wants more once half of them are encoded.
constexpr size_t pacedFrames = 96;

}  // namespace

struct SegmentedEncoder::Segment {
  int64_t index = 0;
  int64_t firstFrame = 0;  // pre-roll included
  int64_t ownUntil = 0;    // the frame after its own stretch
  int64_t keepFrom = 0;    // packets kept: keepFrom <= pts < keepUntil
  std::atomic<int64_t> keepUntil{0};  // made open-ended for the last segment
  // Under the encoder's mutex.
  std::deque<ffmpeg::FramePtr> frames;
  bool inputEnded = false;
  bool done = false;     // has every packet it keeps; takes no more frames
  bool waiting = false;  // for frames: a push wakes it
  // Frames fed and not yet encoded: those queued and those its thread took.
  std::atomic<size_t> held{0};
  std::thread thread;
};

SegmentedEncoder::SegmentedEncoder(Open open, int frameSize, int segmentFrames, int preRollFrames,
                                   int64_t plannedSegments, Deliver deliver, std::function<void()> hungry)
    : open_(std::move(open)),
      frameSize_(frameSize),
      segmentFrames_(segmentFrames),
      preRollFrames_(preRollFrames),
      plannedSegments_(plannedSegments),
      deliver_(std::move(deliver)),
      hungry_(std::move(hungry)) {}

bool SegmentedEncoder::wantsMore() {
  std::lock_guard lock(mutex_);
  if (plannedSegments_ <= 0 || segments_.empty()) return true;
  const Segment& newest = *segments_.back();
  return newest.index < plannedSegments_ - 1 || newest.held < pacedFrames;
}

SegmentedEncoder::~SegmentedEncoder() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  changed_.notify_all();
  for (auto& segment : segments_) {
    if (segment->thread.joinable()) segment->thread.join();
  }
}

// Call with the mutex held. The packet that frame index m's encoder step leaves
// is the m-th after the encoder's priming packet: packet m shows at
// firstPts + (m - 1) * frameSize, one encoder's grid, whichever encoder made it.
void SegmentedEncoder::begin() {
  auto segment = std::make_unique<Segment>();
  segment->index = begun_++;
  segment->firstFrame = frames_;
  const int64_t ownFrom = segment->index * segmentFrames_;
  segment->ownUntil = ownFrom + segmentFrames_;
  segment->keepFrom = segment->index == 0 ? std::numeric_limits<int64_t>::min()
                                          : firstPts_ + (ownFrom - 1) * frameSize_;
  segment->keepUntil = firstPts_ + (segment->ownUntil - 1) * frameSize_;
  Segment& started = *segment;
  segments_.push_back(std::move(segment));
  started.thread = std::thread([this, &started] { encode(started); });
}

bool SegmentedEncoder::push(const AVFrame& frame) {
  bool began = false;
  bool wake = false;
  {
    std::lock_guard lock(mutex_);
    if (frames_ == 0) firstPts_ = frame.pts;
    const int64_t next = frames_ + preRollFrames_;
    if (frames_ == 0 || (next % segmentFrames_ == 0 && next / segmentFrames_ == begun_)) {
      begin();
      began = true;
    }
    for (auto& segment : segments_) wake = feed(*segment, frame) || wake;
    ++frames_;
  }
  // A segment busy encoding finds the frame when it next looks; only one
  // that waits for frames needs waking.
  if (wake) changed_.notify_all();
  return began;
}

// Call with the mutex held. True when the segment waits for what it was given.
bool SegmentedEncoder::feed(Segment& segment, const AVFrame& frame) {
  if (segment.done || segment.inputEnded || frames_ < segment.firstFrame) return false;
  if (frames_ >= segment.ownUntil + tailFrames) {
    segment.inputEnded = true;
  } else {
    segment.frames.push_back(ffmpeg::FramePtr(av_frame_clone(&frame)));
    ++segment.held;
  }
  return segment.waiting;
}

bool SegmentedEncoder::finish() {
  {
    std::lock_guard lock(mutex_);
    if (!segments_.empty()) segments_.back()->keepUntil = std::numeric_limits<int64_t>::max();
    for (auto& segment : segments_) segment->inputEnded = true;
  }
  changed_.notify_all();
  for (auto& segment : segments_) {
    if (segment->thread.joinable()) segment->thread.join();
  }
  std::lock_guard lock(mutex_);
  return !stopping_;
}

void SegmentedEncoder::encode(Segment& segment) {
  std::vector<ffmpeg::PacketPtr> kept;
  std::optional<MediaError> failure;
  auto opened = open_();
  if (!opened) failure = opened.error();
  AVCodecContext* encoder = opened ? opened->get() : nullptr;

  // Frames held in another sample format (16-bit, while the encoder takes
  // float) become the encoder's here, on the segment's own thread, into a
  // frame reused once the encoder has let go of it.
  ffmpeg::SwrPtr convert;
  ffmpeg::FramePtr reused = ffmpeg::makeFrame();
  auto converted = [&](const AVFrame& held) -> ffmpeg::FramePtr {
    if (!convert) {
      convert = ffmpeg::makeResampler(encoder->ch_layout, encoder->sample_fmt, encoder->sample_rate, held.ch_layout,
                                      static_cast<AVSampleFormat>(held.format), held.sample_rate);
      if (!convert) return nullptr;
    }
    if (!reused->buf[0] || reused->nb_samples != held.nb_samples || !av_frame_is_writable(reused.get())) {
      av_frame_unref(reused.get());
      reused->format = encoder->sample_fmt;
      reused->sample_rate = encoder->sample_rate;
      reused->nb_samples = held.nb_samples;
      if (av_channel_layout_copy(&reused->ch_layout, &encoder->ch_layout) < 0) return nullptr;
      if (av_frame_get_buffer(reused.get(), 0) < 0) return nullptr;
    }
    const int got = swr_convert(convert.get(), reused->extended_data, held.nb_samples,
                                const_cast<const uint8_t**>(held.extended_data), held.nb_samples);
    if (got != held.nb_samples) return nullptr;
    reused->pts = held.pts;
    ffmpeg::FramePtr frame = ffmpeg::makeFrame();
    if (av_frame_ref(frame.get(), reused.get()) < 0) return nullptr;
    return frame;
  };

  // Keeps what the encoder has ready; true once the segment has all it keeps.
  auto drain = [&]() -> bool {
    bool complete = false;
    while (true) {
      ffmpeg::PacketPtr packet = ffmpeg::makePacket();
      const int rc = avcodec_receive_packet(encoder, packet.get());
      if (rc == AVERROR(EAGAIN) || rc == AVERROR_EOF) return complete;
      if (rc < 0) {
        failure = ffmpeg::errorFrom(rc, "encode");
        return true;
      }
      const int64_t pts = packet->pts;
      const int64_t until = segment.keepUntil;
      if (pts >= segment.keepFrom && pts < until) kept.push_back(std::move(packet));
      if (until != std::numeric_limits<int64_t>::max() && pts + frameSize_ >= until) complete = true;
    }
  };

  // Frames are taken from the queue all at once, so that the feeder and this
  // thread meet on the mutex once a batch rather than once a frame.
  const bool paced = plannedSegments_ > 0 && segment.index >= plannedSegments_ - 1;
  std::deque<ffmpeg::FramePtr> taken;
  bool inputEnded = false;
  while (!failure) {
    if (taken.empty() && !inputEnded) {
      std::unique_lock lock(mutex_);
      segment.waiting = true;
      changed_.wait(lock, [&] { return stopping_ || !segment.frames.empty() || segment.inputEnded; });
      segment.waiting = false;
      if (stopping_) return;
      taken.swap(segment.frames);
      inputEnded = segment.inputEnded;
    }
    if (taken.empty()) {  // the input ended: the encoder gives what it holds
      const int rc = avcodec_send_frame(encoder, nullptr);
      if (rc < 0 && rc != AVERROR_EOF) failure = ffmpeg::errorFrom(rc, "encode");
      if (!failure) drain();
      break;
    }
    if (stopping_) return;
    ffmpeg::FramePtr frame = std::move(taken.front());
    taken.pop_front();
    if (frame->format != encoder->sample_fmt) {
      frame = converted(*frame);
      if (!frame) {
        failure = MediaError{MediaErrc::io, "convert sound for the encoder"};
        break;
      }
    }
    if (segment.held.fetch_sub(1) == pacedFrames / 2 + 1 && paced) hungry_();
    const int rc = avcodec_send_frame(encoder, frame.get());
    if (rc < 0) {
      failure = ffmpeg::errorFrom(rc, "encode");
      break;
    }
    if (drain()) break;
  }
  taken.clear();
  {
    std::unique_lock lock(mutex_);
    segment.done = true;
    segment.frames.clear();
    changed_.wait(lock, [&] { return stopping_ || delivered_ == segment.index; });
    if (stopping_) return;
  }
  const bool accepted = failure ? deliver_(core::unexpected(*failure)) : deliver_(std::move(kept));
  {
    std::lock_guard lock(mutex_);
    ++delivered_;
    if (!accepted || failure) stopping_ = true;
  }
  changed_.notify_all();
}

}  // namespace media
