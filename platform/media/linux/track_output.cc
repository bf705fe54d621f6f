// AssetReaderTrackOutput: stored packets unchanged, or decoded pictures.
#include <algorithm>
#include <cstring>
#include <deque>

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
  bool pending = false;  // `packet` holds a packet read ahead while seeking
  ffmpeg::PacketPtr ahead = ffmpeg::makePacket();
  bool haveAhead = false;
  Time trackEnd;
  ffmpeg::FramePtr held;  // the last picture before the range's start
  std::deque<SampleBuffer> ready;

  std::vector<int> trackIDs() const override { return {trackID}; }
  // Few pictures: each holds a whole frame's planes.
  size_t readAhead() const override { return settings ? 4 : 0; }

  std::optional<MediaError> start(const AssetState& assetState, std::optional<TimeRange> r,
                                  bool copySamples) override {
    auto opened = openForReading(assetState, {trackID});
    if (!opened) return opened.error();
    input = std::move(*opened);
    stream = input->streams[trackID];
    if (const StreamInfo* info = assetState.stream(trackID)) trackEnd = info->end;
    range = r;
    copy = copySamples;
    if (range) {
      if (auto error = seekTo(range->start)) return error;
      // Seeking goes by decode time: with reordered pictures the key frame found
      // may be shown after pictures that belong to the range. Then start a second
      // earlier, where a key frame before the range's start is sure to be found.
      if (readOwnPacket()) {
        const Time shown = ffmpeg::timeFrom(packet->pts, stream->time_base);
        if (shown.isValid() && shown > range->start) {
          av_packet_unref(packet.get());
          forgetAhead();
          const Time earlier = Time::fromSeconds(std::max(0.0, range->start.seconds() - 1.0), 90000);
          if (auto error = seekTo(earlier)) return error;
        } else {
          pending = true;
        }
      }
      if (failure) return failure;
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

  std::optional<MediaError> seekTo(Time t) {
    const int rc = av_seek_frame(input.get(), trackID, ffmpeg::tsFrom(t, stream->time_base),
                                 AVSEEK_FLAG_BACKWARD);
    if (rc < 0) return ffmpeg::errorFrom(rc, "seek");
    return std::nullopt;
  }

  // The next packet of our stream into `packet`; false at the end or on failure.
  // FFmpeg leaves the duration of samples in movie fragments unknown; one packet
  // of look-ahead gives it (the next decode time), and the track's end gives the
  // last one's, so that copies and re-encodes keep the last picture's time.
  bool readOwnPacket() {
    if (pending) {
      pending = false;
      return true;
    }
    if (!haveAhead && !readRaw(ahead.get())) return false;
    av_packet_move_ref(packet.get(), ahead.get());
    haveAhead = readRaw(ahead.get());
    if (packet->duration <= 0 && packet->dts != AV_NOPTS_VALUE) {
      const int64_t next = haveAhead ? ahead->dts : ffmpeg::tsFrom(trackEnd, stream->time_base);
      if (next != AV_NOPTS_VALUE && next > packet->dts) packet->duration = next - packet->dts;
    }
    return true;
  }

  // Drops the packet read ahead, before a seek.
  void forgetAhead() {
    av_packet_unref(ahead.get());
    haveAhead = false;
  }

  bool readRaw(AVPacket* into) {
    if (failure) return false;
    while (true) {
      auto got = readPacket(input.get(), into, *asset);
      if (!got) {
        failure = got.error();
        return false;
      }
      if (*got == 0) return false;
      if (into->stream_index == trackID) return true;
      av_packet_unref(into);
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
    while (ready.empty() && !done) decodeMore();
    if (ready.empty()) return std::nullopt;
    SampleBuffer sample = std::move(ready.front());
    ready.pop_front();
    return sample;
  }

  // Decodes until at least one picture is ready or the track (or range) ends.
  void decodeMore() {
    ffmpeg::FramePtr frame = ffmpeg::makeFrame();
    int rc = avcodec_receive_frame(decoder.get(), frame.get());
    if (rc == 0) {
      take(std::move(frame));
      return;
    }
    if (rc == AVERROR(EAGAIN) && !inputDone) {
      if (readOwnPacket()) {
        rc = avcodec_send_packet(decoder.get(), packet.get());
        av_packet_unref(packet.get());
      } else {
        inputDone = true;
        rc = failure ? AVERROR_EOF : avcodec_send_packet(decoder.get(), nullptr);
      }
      if (rc >= 0 || rc == AVERROR(EAGAIN)) return;
    }
    // The end of the pictures, or a failure. A damaged picture in a torn file ends
    // it; elsewhere it is a failure.
    if (rc != AVERROR_EOF && rc != AVERROR(EAGAIN) && !asset->truncated && !failure) {
      failure = ffmpeg::errorFrom(rc, "decode");
    }
    finish();
  }

  void finish() {
    if (held) emit(std::move(held), range->start, Time::invalid());
    done = true;
  }

  // Sorts one decoded picture against the range. The picture on screen at the
  // range's start opens it: the last one before the start is held until the
  // next one shows whether it is still on screen then.
  void take(ffmpeg::FramePtr frame) {
    Time pts = ffmpeg::timeFrom(frame->best_effort_timestamp, stream->time_base);
    if (!pts.isValid()) pts = ffmpeg::timeFrom(frame->pts, stream->time_base);
    Time duration = ffmpeg::timeFrom(frame->pkt_duration, stream->time_base);
    if (duration.isValid() && duration.value <= 0) duration = Time::invalid();  // unknown
    if (!range) {
      emit(std::move(frame), pts, duration);
      return;
    }
    if (pts >= range->end()) {
      finish();
      return;
    }
    if (pts < range->start) {
      const bool endsBefore = duration.isValid() && TimeRange{pts, duration}.end() <= range->start;
      if (!endsBefore) held = std::move(frame);
      return;
    }
    if (held) {
      if (pts > range->start) {
        emit(std::move(held), range->start, TimeRange::fromStartEnd(range->start, pts).duration);
      }
      held.reset();
    }
    emit(std::move(frame), pts, duration);
  }

  void emit(ffmpeg::FramePtr frame, Time pts, Time duration) {
    auto storage = std::make_shared<SampleBuffer::Storage>();
    storage->presentationTime = pts;
    storage->decodeTime = pts;
    storage->duration = duration;
    storage->pixelFormat = settings->pixelFormat;
    storage->frame = convert(std::move(frame));
    if (!storage->frame) {
      failure = MediaError{MediaErrc::io, "out of memory"};
      done = true;
      return;
    }
    ready.push_back(SampleBuffer(MediaType::video, SampleKind::pixels, std::move(storage)));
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
