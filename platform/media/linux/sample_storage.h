// The FFmpeg backend's payload of a SampleBuffer: a reference to a packet
// (encoded) or a frame (pictures and PCM), with the sample's times.
#pragma once

#include "platform/media/linux/ffmpeg_util.h"
#include "platform/media/sample_buffer.h"

namespace media {

struct SampleBuffer::Storage {
  ffmpeg::PacketPtr packet;  // encoded
  ffmpeg::FramePtr frame;    // pixels or pcm
  Time presentationTime;
  Time decodeTime;
  Time duration = Time::invalid();
  bool sync = true;
  PixelFormat pixelFormat = PixelFormat::yuv420Planar;
  PcmFormat pcmFormat = PcmFormat::s16;
};

AVPixelFormat avPixelFormat(PixelFormat format);

}  // namespace media
