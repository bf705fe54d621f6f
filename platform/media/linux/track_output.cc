// AssetReaderTrackOutput: stored packets unchanged, or decoded pictures.
#include <algorithm>
#include <cstring>

#include "platform/media/linux/packet_source.h"
#include "platform/media/linux/reader_state.h"

namespace media {

namespace {

struct TrackOutputState : OutputState {
  int trackID = 0;
  MediaType type = MediaType::video;
  std::optional<VideoOutputSettings> settings;

  ffmpeg::InputPtr input;
  AVStream* stream = nullptr;
  ffmpeg::CodecPtr decoder;
  ffmpeg::SwsPtr scaler;
  ffmpeg::PacketPtr packet = ffmpeg::makePacket();
  std::optional<TimeRange> range;
  bool copy = true;
  bool inputDone = false;
  bool done = false;

  std::vector<int> trackIDs() const override { return {trackID}; }

  std::optional<MediaError> start(const AssetState& assetState, std::optional<TimeRange> r,
                                  bool copySamples) override {
    auto opened = openForReading(assetState, {trackID});
    if (!opened) return opened.error();
    input = std::move(*opened);
    stream = input->streams[trackID];
    range = r;
    copy = copySamples;
    if (range) {
      // Seeking goes by decode time: the key frame found for the start itself may be
      // shown after pictures that belong to the range, so start a second earlier.
      const Time from = Time::fromSeconds(std::max(0.0, range->start.seconds() - 1.0), 90000);
      const int rc = av_seek_frame(input.get(), trackID, ffmpeg::tsFrom(from, stream->time_base),
                                   AVSEEK_FLAG_BACKWARD);
      if (rc < 0) return ffmpeg::errorFrom(rc, "seek");
    }
    if (settings) {
      const AVCodec* codec = avcodec_find_decoder(stream->codecpar->codec_id);
      if (!codec) return MediaError{MediaErrc::unsupported, "no decoder for the video track"};
      decoder.reset(avcodec_alloc_context3(codec));
      avcodec_parameters_to_context(decoder.get(), stream->codecpar);
      decoder->pkt_timebase = stream->time_base;
      decoder->thread_count = 0;  // one per core
      decoder->thread_type = FF_THREAD_FRAME | FF_THREAD_SLICE;
      const int rc = avcodec_open2(decoder.get(), codec, nullptr);
      if (rc < 0) return ffmpeg::errorFrom(rc, "open decoder");
    }
    return std::nullopt;
  }

  std::optional<SampleBuffer> next() override {
    if (done) return std::nullopt;
    return settings ? nextPicture() : nextPacket();
  }

  // The next packet of our stream into `packet`; false at the end or on failure.
  bool readOwnPacket() {
    while (true) {
      auto got = readPacket(input.get(), packet.get(), *asset);
      if (!got) {
        failure = got.error();
        return false;
      }
      if (*got == 0) return false;
      if (packet->stream_index == trackID) return true;
      av_packet_unref(packet.get());
    }
  }

  std::optional<SampleBuffer> nextPacket() {
    if (!readOwnPacket()) {
      done = true;
      return std::nullopt;
    }
    auto storage = std::make_shared<SampleBuffer::Storage>();
    storage->presentationTime = ffmpeg::timeFrom(packet->pts, stream->time_base);
    storage->decodeTime = ffmpeg::timeFrom(packet->dts, stream->time_base);
    storage->duration = ffmpeg::timeFrom(packet->duration, stream->time_base);
    storage->sync = (packet->flags & AV_PKT_FLAG_KEY) != 0;
    if (range && storage->presentationTime >= range->end()) {
      av_packet_unref(packet.get());
      done = true;
      return std::nullopt;
    }
    storage->packet = ffmpeg::makePacket();
    if (copy) {
      av_new_packet(storage->packet.get(), packet->size);
      std::memcpy(storage->packet->data, packet->data, packet->size);
      av_packet_copy_props(storage->packet.get(), packet.get());
      av_packet_unref(packet.get());
    } else {
      av_packet_move_ref(storage->packet.get(), packet.get());
    }
    return SampleBuffer(type, SampleKind::encoded, std::move(storage));
  }

  std::optional<SampleBuffer> nextPicture() {
    ffmpeg::FramePtr frame = ffmpeg::makeFrame();
    while (true) {
      int rc = avcodec_receive_frame(decoder.get(), frame.get());
      if (rc == 0) {
        if (auto sample = deliver(std::move(frame))) return sample;
        if (done) return std::nullopt;
        frame = ffmpeg::makeFrame();
        continue;
      }
      if (rc == AVERROR_EOF) break;
      if (rc != AVERROR(EAGAIN)) {
        failure = ffmpeg::errorFrom(rc, "decode");
        break;
      }
      if (inputDone) break;
      if (readOwnPacket()) {
        rc = avcodec_send_packet(decoder.get(), packet.get());
        av_packet_unref(packet.get());
      } else {
        inputDone = true;
        if (failure) break;
        rc = avcodec_send_packet(decoder.get(), nullptr);
      }
      if (rc < 0 && rc != AVERROR_EOF) {
        // A damaged picture in a torn file ends it; elsewhere it is a failure.
        if (!asset->truncated) failure = ffmpeg::errorFrom(rc, "decode");
        break;
      }
    }
    done = true;
    return std::nullopt;
  }

  // The frame as a sample in the asked pixel format, or none when it lies before the
  // range (sets `done` when it lies after).
  std::optional<SampleBuffer> deliver(ffmpeg::FramePtr frame) {
    Time pts = ffmpeg::timeFrom(frame->best_effort_timestamp, stream->time_base);
    Time duration = ffmpeg::timeFrom(frame->pkt_duration, stream->time_base);
    if (!pts.isValid()) pts = ffmpeg::timeFrom(frame->pts, stream->time_base);
    if (range) {
      if (pts >= range->end()) {
        done = true;
        return std::nullopt;
      }
      if (duration.isValid() && TimeRange{pts, duration}.end() <= range->start) return std::nullopt;
      if (pts < range->start) {
        // The picture on screen at the range's start opens the range.
        if (duration.isValid()) {
          Time end = TimeRange{pts, duration}.end();
          duration = TimeRange::fromStartEnd(range->start, end).duration;
        }
        pts = range->start;
      }
    }
    auto storage = std::make_shared<SampleBuffer::Storage>();
    storage->presentationTime = pts;
    storage->decodeTime = pts;
    storage->duration = duration;
    storage->pixelFormat = settings->pixelFormat;
    storage->frame = convert(std::move(frame));
    if (!storage->frame) {
      done = true;
      return std::nullopt;
    }
    return SampleBuffer(MediaType::video, SampleKind::pixels, std::move(storage));
  }

  ffmpeg::FramePtr convert(ffmpeg::FramePtr frame) {
    const AVPixelFormat wanted = avPixelFormat(settings->pixelFormat);
    if (frame->format == wanted) return frame;
    ffmpeg::FramePtr out = ffmpeg::makeFrame();
    out->format = wanted;
    out->width = frame->width;
    out->height = frame->height;
    if (frame->format == AV_PIX_FMT_YUV420P && wanted == AV_PIX_FMT_NV12) {
      // Luma is shared with the decoder's picture; only chroma is interleaved.
      out->buf[0] = av_buffer_ref(frame->buf[0]);
      out->data[0] = frame->data[0];
      out->linesize[0] = frame->linesize[0];
      const int cw = (frame->width + 1) / 2;
      const int ch = (frame->height + 1) / 2;
      out->linesize[1] = FFALIGN(cw * 2, 64);
      out->buf[1] = av_buffer_alloc(static_cast<size_t>(out->linesize[1]) * ch);
      if (!out->buf[0] || !out->buf[1]) return nullptr;
      out->data[1] = out->buf[1]->data;
      for (int y = 0; y < ch; ++y) {
        const uint8_t* u = frame->data[1] + static_cast<ptrdiff_t>(y) * frame->linesize[1];
        const uint8_t* v = frame->data[2] + static_cast<ptrdiff_t>(y) * frame->linesize[2];
        uint8_t* uv = out->data[1] + static_cast<ptrdiff_t>(y) * out->linesize[1];
        for (int x = 0; x < cw; ++x) {
          uv[2 * x] = u[x];
          uv[2 * x + 1] = v[x];
        }
      }
      return out;
    }
    if (av_frame_get_buffer(out.get(), 0) < 0) return nullptr;
    scaler.reset(sws_getCachedContext(scaler.release(), frame->width, frame->height,
                                      static_cast<AVPixelFormat>(frame->format), out->width,
                                      out->height, wanted, SWS_BILINEAR, nullptr, nullptr, nullptr));
    if (!scaler) return nullptr;
    sws_scale(scaler.get(), frame->data, frame->linesize, 0, frame->height, out->data, out->linesize);
    return out;
  }
};

}  // namespace

std::unique_ptr<OutputState> makeTrackOutputState(const AssetTrack& track,
                                                  std::optional<VideoOutputSettings> settings) {
  auto state = std::make_unique<TrackOutputState>();
  state->asset = track.state();
  state->trackID = track.trackID();
  state->type = track.mediaType();
  state->settings = settings;
  return state;
}

}  // namespace media
