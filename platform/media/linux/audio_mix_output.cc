// AssetReaderAudioMixOutput: every given audio track decoded, resampled to the
// output rate and summed sample by sample at its volume, with clipping at full
// scale and no normalisation. Each track is placed on the timeline by the time
// of its first decoded sample.
//
// FFmpeg's resampler would turn mono into stereo at -3 dB and its mixers
// normalise by the number of inputs; neither is what the mix promises, so the
// resampler only changes rate and sample format and the channel mapping and the
// sum happen here: a mono track reaches both channels at its full level.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <deque>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "platform/media/linux/packet_source.h"
#include "platform/media/linux/reader_state.h"

namespace media {

namespace {

constexpr int chunkFrames = 4096;
constexpr size_t chunkBytes = chunkFrames * 2 * sizeof(int16_t);
// Bytes the mix reads from the file at a time. Its tracks' samples lie in
// separate runs, and each switch between them seeks: reading FFmpeg's usual
// 32 kB after each seek for a packet of a few hundred bytes read the file
// twice over.
constexpr int readBlockBytes = 4096;

// Adds `frames` frames of a mono or stereo track at `volume` onto the stereo
// `sum`; mono reaches both channels. One loop per layout, so that each is a
// plain run over contiguous samples the compiler vectorises.
void addScaled(const float* in, int channels, float volume, float* sum, size_t frames) {
  if (channels == 2) {
    for (size_t i = 0; i < frames * 2; ++i) sum[i] += in[i] * volume;
  } else {
    for (size_t f = 0; f < frames; ++f) {
      const float v = in[f] * volume;
      sum[2 * f] += v;
      sum[2 * f + 1] += v;
    }
  }
}

// Full-scale float samples to 16 bits, clipped, rounded to the nearest
// integer with ties to even as lrint does: eight at a time with SSE2 rather
// than a library call per sample. MAXPS gives its second operand for NaN,
// which so clips to the bottom, as lrint's result would.
void toPcm16(const float* in, int16_t* out, size_t count) {
  size_t i = 0;
#if defined(__SSE2__)
  const __m128 scale = _mm_set1_ps(32768.0f);
  const __m128 low = _mm_set1_ps(-32768.0f);
  const __m128 high = _mm_set1_ps(32767.0f);
  for (; i + 8 <= count; i += 8) {
    const __m128 a = _mm_min_ps(_mm_max_ps(_mm_mul_ps(_mm_loadu_ps(in + i), scale), low), high);
    const __m128 b = _mm_min_ps(_mm_max_ps(_mm_mul_ps(_mm_loadu_ps(in + i + 4), scale), low), high);
    // CVTPS2DQ rounds in the current rounding mode, as lrint does.
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), _mm_packs_epi32(_mm_cvtps_epi32(a), _mm_cvtps_epi32(b)));
  }
#endif
  // Clipped before rounding, as above, so that a value past what lrint can
  // hold clips to the same end in the tail as in the vector part; NaN still
  // ends at the bottom.
  for (; i < count; ++i) {
    const float clipped = std::min(std::max(in[i] * 32768.0f, -32768.0f), 32767.0f);
    out[i] = static_cast<int16_t>(std::clamp(std::lrint(clipped), -32768L, 32767L));
  }
}

struct MixTrack {
  int trackID = 0;
  AVStream* stream = nullptr;
  ffmpeg::CodecPtr decoder;
  ffmpeg::SwrPtr resampler;
  int channels = 0;  // after resampling: 1 or 2
  float volume = 1.0f;
  std::vector<float> pcm;  // interleaved at `channels`, starting at `first`
  int64_t first = 0;       // output frame index of pcm[0]
  bool placed = false;
  bool ended = false;

  int64_t bufferedEnd() const { return first + static_cast<int64_t>(pcm.size()) / channels; }
};

struct MixOutputState : OutputState {
  std::vector<int> ids;
  AudioOutputSettings settings;
  std::optional<AudioMix> mix;

  ffmpeg::InputPtr input;
  std::vector<MixTrack> tracks;
  ffmpeg::PacketPtr packet = ffmpeg::makePacket();
  ffmpeg::FramePtr frame = ffmpeg::makeFrame();
  std::vector<float> sum;           // the mix of one chunk, reused
  ffmpeg::BufferPoolPtr framePool;  // the chunks' 16-bit buffers
  int64_t position = 0;             // next output frame
  int64_t endPosition = INT64_MAX;  // range end, in output frames
  bool inputDone = false;

  std::vector<int> trackIDs() const override { return ids; }
  size_t readAhead() const override { return 16; }  // chunks of chunkFrames

  std::optional<MediaError> start(const AssetState& assetState, std::optional<TimeRange> range,
                                  bool) override {
    if (settings.bitDepth != 16 || settings.isFloat || settings.isBigEndian ||
        settings.isNonInterleaved || settings.channelCount != 2 || settings.sampleRate <= 0) {
      return MediaError{MediaErrc::unsupported, "audio output must be 16-bit interleaved stereo"};
    }
    auto opened = openForReading(assetState, ids, readBlockBytes);
    if (!opened) return opened.error();
    input = std::move(*opened);
    for (int id : ids) {
      MixTrack track;
      track.trackID = id;
      track.stream = input->streams[id];
      if (mix) {
        for (const auto& p : mix->inputParameters) {
          if (p.trackID == id) track.volume = p.volume;
        }
      }
      const AVCodecParameters* par = track.stream->codecpar;
      const AVCodec* codec = avcodec_find_decoder(par->codec_id);
      if (!codec) return MediaError{MediaErrc::unsupported, "no decoder for an audio track"};
      track.decoder.reset(avcodec_alloc_context3(codec));
      avcodec_parameters_to_context(track.decoder.get(), par);
      track.decoder->pkt_timebase = track.stream->time_base;
      int rc = avcodec_open2(track.decoder.get(), codec, nullptr);
      if (rc < 0) return ffmpeg::errorFrom(rc, "open audio decoder");

      AVChannelLayout& in = track.decoder->ch_layout;
      track.channels = in.nb_channels == 1 ? 1 : 2;
      AVChannelLayout out;
      av_channel_layout_default(&out, track.channels);
      SwrContext* swr = nullptr;
      rc = swr_alloc_set_opts2(&swr, &out, AV_SAMPLE_FMT_FLT, settings.sampleRate, &in,
                               track.decoder->sample_fmt, track.decoder->sample_rate, 0, nullptr);
      if (rc >= 0) {
        // Keep levels as they are when more than two channels fold into two.
        av_opt_set_double(swr, "rematrix_maxval", 0.0, 0);
        rc = swr_init(swr);
      }
      track.resampler.reset(swr);
      if (rc < 0) return ffmpeg::errorFrom(rc, "set up resampling");
      tracks.push_back(std::move(track));
    }
    if (range) {
      position = framesAt(range->start);
      endPosition = framesAt(range->end());
      if (!tracks.empty()) {
        AVStream* st = tracks.front().stream;
        // A little early, so that the decoder is primed when the range begins.
        const Time from = Time::fromSeconds(std::max(0.0, range->start.seconds() - 0.2), 90000);
        const int rc = av_seek_frame(input.get(), tracks.front().trackID, ffmpeg::tsFrom(from, st->time_base),
                                     AVSEEK_FLAG_BACKWARD);
        if (rc < 0) return ffmpeg::errorFrom(rc, "seek");
      }
    }
    return std::nullopt;
  }

  int64_t framesAt(Time t) const {
    return static_cast<int64_t>(std::llround(t.seconds() * settings.sampleRate));
  }

  MixTrack* trackFor(int streamIndex) {
    for (MixTrack& t : tracks) {
      if (t.trackID == streamIndex) return &t;
    }
    return nullptr;
  }

  // Decodes and resamples everything `track` has ready into its buffer.
  bool drain(MixTrack& track) {
    while (true) {
      const int rc = avcodec_receive_frame(track.decoder.get(), frame.get());
      if (rc == AVERROR(EAGAIN)) return true;
      if (rc == AVERROR_EOF) {
        append(track, nullptr);  // what the resampler still holds
        track.ended = true;
        return true;
      }
      if (rc < 0) {
        failure = ffmpeg::errorFrom(rc, "decode audio");
        return false;
      }
      append(track, frame.get());
      av_frame_unref(frame.get());
    }
  }

  // Resamples `decoded` onto the end of the track's buffer; nullptr drains the
  // resampler.
  void append(MixTrack& track, AVFrame* decoded) {
    const int in = decoded ? decoded->nb_samples : 0;
    const int capacity = swr_get_out_samples(track.resampler.get(), in);
    if (capacity <= 0) return;
    const size_t held = track.pcm.size();
    track.pcm.resize(held + static_cast<size_t>(capacity) * track.channels);
    uint8_t* outPlanes[1] = {reinterpret_cast<uint8_t*>(track.pcm.data() + held)};
    const int got = swr_convert(track.resampler.get(), outPlanes, capacity,
                                decoded ? const_cast<const uint8_t**>(decoded->extended_data) : nullptr, in);
    track.pcm.resize(held + static_cast<size_t>(std::max(got, 0)) * track.channels);
    if (got <= 0) return;
    if (!track.placed) {
      if (!decoded) {
        track.pcm.resize(held);
        return;
      }
      track.placed = true;
      const Time pts = ffmpeg::timeFrom(decoded->best_effort_timestamp, track.stream->time_base);
      track.first = pts.isValid() ? framesAt(pts) : 0;
    }
    // Samples before the current position are never mixed.
    if (track.first < position) {
      const int64_t drop = std::min<int64_t>(position - track.first, track.bufferedEnd() - track.first);
      track.pcm.erase(track.pcm.begin(), track.pcm.begin() + drop * track.channels);
      track.first += drop;
    }
  }

  bool needMore(int64_t until) const {
    for (const MixTrack& t : tracks) {
      if (!t.ended && (!t.placed || t.bufferedEnd() < until)) return true;
    }
    return false;
  }

  bool feed() {
    if (inputDone) return false;
    auto got = readPacket(input.get(), packet.get(), *asset);
    if (!got) {
      failure = got.error();
      return false;
    }
    if (*got == 0) {
      inputDone = true;
      for (MixTrack& t : tracks) {
        avcodec_send_packet(t.decoder.get(), nullptr);
        if (!drain(t)) return false;
        t.ended = true;
      }
      return true;
    }
    MixTrack* track = trackFor(packet->stream_index);
    if (track && !track->ended) {
      const int rc = avcodec_send_packet(track->decoder.get(), packet.get());
      if (rc < 0 && rc != AVERROR(EAGAIN) && !asset->truncated) {
        failure = ffmpeg::errorFrom(rc, "decode audio");
        av_packet_unref(packet.get());
        return false;
      }
      if (!drain(*track)) {
        av_packet_unref(packet.get());
        return false;
      }
    }
    av_packet_unref(packet.get());
    return true;
  }

  std::optional<SampleBuffer> next() override {
    if (position >= endPosition) return std::nullopt;
    const int64_t want = std::min(position + chunkFrames, endPosition);
    while (needMore(want)) {
      if (!feed()) {
        if (failure) return std::nullopt;
        break;
      }
    }
    int64_t available = want;
    if (!needMore(want)) {
      // Everything ended: stop at the end of the longest track.
      bool allEnded = std::all_of(tracks.begin(), tracks.end(), [](const MixTrack& t) { return t.ended; });
      if (allEnded) {
        int64_t longest = position;
        for (const MixTrack& t : tracks) longest = std::max(longest, t.bufferedEnd());
        available = std::min(want, longest);
      }
    }
    const int64_t count = available - position;
    if (count <= 0) return std::nullopt;

    sum.assign(static_cast<size_t>(count) * 2, 0.0f);
    for (MixTrack& t : tracks) {
      const int64_t from = std::max(position, t.first);
      const int64_t to = std::min(available, t.bufferedEnd());
      if (to > from) {
        addScaled(t.pcm.data() + (from - t.first) * t.channels, t.channels, t.volume,
                  sum.data() + (from - position) * 2, static_cast<size_t>(to - from));
      }
      const int64_t consumed = std::max<int64_t>(0, std::min(available, t.bufferedEnd()) - t.first);
      t.pcm.erase(t.pcm.begin(), t.pcm.begin() + consumed * t.channels);
      t.first += consumed;
      if (t.first < available) t.first = std::max(t.first, available);
    }
    // Straight into the sample's own frame: no copy of the 16-bit mix. Its
    // buffer comes from the output's pool: the consumer frees the sample on
    // its own thread, and a fresh buffer for every chunk had each such free
    // wait for this thread's heap.
    if (!framePool) framePool.reset(av_buffer_pool_init(chunkBytes, nullptr));
    auto storage = std::make_shared<SampleBuffer::Storage>();
    storage->frame = ffmpeg::makeFrame();
    AVFrame* out = storage->frame.get();
    out->buf[0] = framePool ? av_buffer_pool_get(framePool.get()) : nullptr;
    if (!out->buf[0]) {
      failure = MediaError{MediaErrc::io, "out of memory"};
      return std::nullopt;
    }
    out->format = AV_SAMPLE_FMT_S16;
    out->sample_rate = settings.sampleRate;
    av_channel_layout_default(&out->ch_layout, 2);
    out->nb_samples = static_cast<int>(count);
    out->data[0] = out->buf[0]->data;
    out->extended_data = out->data;
    out->linesize[0] = static_cast<int>(count) * 4;
    toPcm16(sum.data(), reinterpret_cast<int16_t*>(out->data[0]), sum.size());
    storage->pcmFormat = PcmFormat::s16;
    storage->presentationTime = Time{position, settings.sampleRate};
    storage->decodeTime = storage->presentationTime;
    storage->duration = Time{count, settings.sampleRate};
    position = available;
    return SampleBuffer(MediaType::audio, SampleKind::pcm, std::move(storage));
  }
};

}  // namespace

std::unique_ptr<OutputState> makeMixOutputState(const std::vector<AssetTrack>& tracks,
                                                AudioOutputSettings settings) {
  auto state = std::make_unique<MixOutputState>();
  if (!tracks.empty()) state->asset = tracks.front().state();
  for (const AssetTrack& t : tracks) {
    if (t.state() != state->asset || t.mediaType() != MediaType::audio) {
      state->ids.clear();  // unusable: canAdd refuses an output without tracks
      break;
    }
    state->ids.push_back(t.trackID());
  }
  state->settings = settings;
  return state;
}

void setMix(OutputState& state, AudioMix mix) { static_cast<MixOutputState&>(state).mix = std::move(mix); }

}  // namespace media
