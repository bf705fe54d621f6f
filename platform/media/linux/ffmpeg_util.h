// Small helpers shared by the FFmpeg backend: owning handles for FFmpeg objects,
// time conversion, and the one place where AVERROR codes become MediaErrors.
#pragma once

#include <memory>
#include <string>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/audio_fifo.h>
#include <libavutil/opt.h>
#include <libavutil/pixdesc.h>
#include <libswresample/swresample.h>
#include <libswscale/swscale.h>
}

#include "core/expected.h"
#include "platform/media/media_error.h"
#include "platform/media/media_time.h"

namespace media::ffmpeg {

struct InputCloser {
  void operator()(AVFormatContext* c) const { avformat_close_input(&c); }
};
struct CodecCloser {
  void operator()(AVCodecContext* c) const { avcodec_free_context(&c); }
};
struct PacketFree {
  void operator()(AVPacket* p) const { av_packet_free(&p); }
};
struct FrameFree {
  void operator()(AVFrame* f) const { av_frame_free(&f); }
};
struct SwrFree {
  void operator()(SwrContext* s) const { swr_free(&s); }
};
struct SwsFree {
  void operator()(SwsContext* s) const { sws_freeContext(s); }
};
struct FifoFree {
  void operator()(AVAudioFifo* f) const { av_audio_fifo_free(f); }
};
struct BufferPoolFree {
  void operator()(AVBufferPool* p) const { av_buffer_pool_uninit(&p); }
};

using InputPtr = std::unique_ptr<AVFormatContext, InputCloser>;
using CodecPtr = std::unique_ptr<AVCodecContext, CodecCloser>;
using PacketPtr = std::unique_ptr<AVPacket, PacketFree>;
using FramePtr = std::unique_ptr<AVFrame, FrameFree>;
using SwrPtr = std::unique_ptr<SwrContext, SwrFree>;
using SwsPtr = std::unique_ptr<SwsContext, SwsFree>;
using FifoPtr = std::unique_ptr<AVAudioFifo, FifoFree>;
using BufferPoolPtr = std::unique_ptr<AVBufferPool, BufferPoolFree>;

inline PacketPtr makePacket() { return PacketPtr(av_packet_alloc()); }
inline FramePtr makeFrame() { return FramePtr(av_frame_alloc()); }

// The MediaError for an AVERROR code; `what` names the step that failed.
MediaError errorFrom(int averror, const std::string& what);

inline Time timeFrom(int64_t ts, AVRational base) {
  if (ts == AV_NOPTS_VALUE || base.num <= 0 || base.den <= 0) return Time::invalid();
  if (base.num == 1) return {ts, base.den};
  return {ts * base.num, base.den};
}

// `t` in units of `base`, rounded to the nearest unit.
inline int64_t tsFrom(Time t, AVRational base) {
  return av_rescale_q_rnd(t.value, AVRational{1, t.timescale}, base,
                          static_cast<AVRounding>(AV_ROUND_NEAR_INF | AV_ROUND_PASS_MINMAX));
}

// A started resampler from the layout, format and rate `in*` to `out*`; null
// when FFmpeg refuses the pair.
SwrPtr makeResampler(const AVChannelLayout& outLayout, AVSampleFormat outFormat, int outRate,
                     const AVChannelLayout& inLayout, AVSampleFormat inFormat, int inRate);

// Turns the libraries' own logging off, once per process.
void silenceLibraries();

// Opens `path` for demuxing as a QuickTime-family movie, reading at most
// `readBlock` bytes at a time (0: FFmpeg's choice).
core::Expected<InputPtr, MediaError> openInput(const std::string& path, int readBlock = 0);

}  // namespace media::ffmpeg
