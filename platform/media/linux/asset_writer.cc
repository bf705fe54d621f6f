#include "platform/media/asset_writer.h"

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <limits>
#include <map>
#include <mutex>
#include <string_view>

#include "platform/media/linux/batch_scheduling.h"
#include "platform/media/linux/bgra_to_nv12.h"
#include "platform/media/linux/index_room.h"
#include "platform/media/linux/segmented_encoder.h"
#include "platform/media/linux/sample_storage.h"
#include "platform/media/linux/temporary_sibling.h"

namespace media {

namespace {

// How far (seconds) an input may run ahead of the slowest other input before it
// is held back; bounds the muxer's interleaving queue. A held input goes on
// only once its lead is down to the resume lead, so that it then feeds a batch
// instead of being woken for every sample the others append.
constexpr double interleaveWindowSeconds = 1.0;
constexpr double resumeLeadSeconds = 0.5;
// A segmented sound's packets may lead the other inputs by more: they are
// small (the muxer holds 4 s of AAC in some 100 kB) and all ready at once, and
// with a lead of a second the segment and a copied video's feeder took turns
// every half second of the movie, each turn a wake-up of both. With this lead
// the video is fed without a break and the segment is woken every 2 s. The
// muxer interleaves by time whatever the lead (up to its own 10 s), so the
// file is the same.
constexpr double segmentLeadSeconds = 4.0;
constexpr double segmentResumeLeadSeconds = 2.0;
constexpr int videoTimescale = 90000;
// Pictures a second assumed of copied video, whose rate the writer is not told,
// when keeping room for the index; a faster source only outgrows the room.
constexpr double assumedCopiedPictureRate = 60;
// The index's room is kept for this much more than the expected length.
constexpr double indexRoomMargin = 1.1;
// AAC that is not live is encoded in segments (see segmented_encoder.h), up to
// this many at once: two halves of a movie whose length is known, else pieces
// of some 30 s, and never shorter (a movie known to be no longer is encoded
// in one piece as it comes). Each pre-roll costs its frames once more,
// and a second of it (48 frames at 48 kHz) lets the encoder settle: on sound
// with transients a segment then starts as well as one encoder goes on (with a
// third of a second its first quarter second came out some 20 dB noisier); on
// a steady tone the encoder's slowest state takes some seconds more, the
// start of a segment keeping 45-50 dB of signal to noise where one encoder
// has 60.
constexpr int segmentsAtOnce = 4;
constexpr int segmentsOfAKnownLength = 2;
constexpr double shortestSegmentSeconds = 30;
constexpr double segmentPreRollSeconds = 1;
// Added to the halves, so that a movie a little longer than told does not
// begin a third segment (and its pre-roll) for its last moments.
constexpr double segmentSlackSeconds = 2;

std::string folderOf(const std::string& path) {
  std::filesystem::path parent = std::filesystem::path(path).parent_path();
  return parent.empty() ? std::string(".") : parent.string();
}

// The size of the first box of the file at `path`, its file type box.
std::optional<int64_t> firstBoxSize(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  unsigned char head[8];
  if (!file.read(reinterpret_cast<char*>(head), sizeof head)) return std::nullopt;
  if (std::string_view(reinterpret_cast<const char*>(head + 4), 4) != "ftyp") return std::nullopt;
  return int64_t{head[0]} << 24 | int64_t{head[1]} << 16 | int64_t{head[2]} << 8 | head[3];
}

}  // namespace

struct WriterState;

struct InputState {
  MediaType type = MediaType::video;
  std::optional<OutputSettings> settings;
  std::optional<FormatDescription> hint;
  bool realTime = false;
  std::weak_ptr<WriterState> writer;
  bool added = false;

  // Set up by startWriting; touched afterwards only by the feeding thread.
  AVStream* stream = nullptr;
  AVRational sourceBase{1, 1};  // time base of packets handed to the muxer
  ffmpeg::CodecPtr encoder;
  ffmpeg::SwsPtr scaler;
  ffmpeg::SwrPtr resampler;
  int resamplerRate = 0, resamplerChannels = 0, resamplerFormat = -1;
  ffmpeg::FifoPtr fifo;  // in the queued format
  // The format sound is queued in: the encoder's, or for segments fed 16-bit
  // sound at the encoder's rate and channels, that (see appendPcm).
  AVSampleFormat queuedFormat = AV_SAMPLE_FMT_NONE;
  // The encoder's frames come from a pool: an export makes one every 21 ms of
  // sound, and segments hold many at once.
  ffmpeg::BufferPoolPtr framePool;
  int framePlaneBytes = 0;
  std::vector<uint8_t> converted;  // appended sound in the encoder's format, reused
  int64_t nextAudioPts = 0;
  bool audioStarted = false;
  int64_t lastVideoPts = std::numeric_limits<int64_t>::min();
  std::map<int64_t, int64_t> frameDurations;  // encoder pts -> duration, until its packet leaves
  int64_t muxedSamples = 0;  // under the writer's mutex
  bool segmented = false;    // AAC encoded in segments
  int segmentsPending = 0;   // under the writer's mutex: begun, not yet muxed

  // Guarded by the writer's mutex.
  bool finished = false;
  double lastSeconds = 0;  // latest appended presentation time on the file's timeline
  core::Executor* executor = nullptr;
  std::function<void()> block;
  bool scheduled = false;
  bool waiting = false;

  // Last: its threads end before the rest of the input goes.
  std::unique_ptr<SegmentedEncoder> segments;
};

std::unique_ptr<SegmentedEncoder> segmentsFor(InputState& input, std::optional<Time> expectedDuration);
ffmpeg::FramePtr pooledAudioFrame(InputState& in, int frameSize);

struct WriterState {
  std::string path;     // the file asked for
  std::string writing;  // the file being written (a sibling until complete)
  std::optional<TemporarySibling> temporary;  // the sibling of a plain movie
  FileType type = FileType::mp4;

  mutable std::mutex mutex;
  // Segments waiting for the other inputs to reach a time before their next
  // packet goes to the muxer, woken when they do or writing ends.
  struct PacedSegment {
    const InputState* input;
    double until;
  };
  std::condition_variable progressed;
  std::vector<PacedSegment> paced;
  std::optional<Time> expectedDuration;
  WriterStatus status = WriterStatus::unknown;
  std::optional<MediaError> error;
  AVFormatContext* output = nullptr;
  std::vector<std::shared_ptr<InputState>> inputs;
  Time sessionStart = Time::invalid();
  // Room kept for the index behind the file type box: its size (0: none) and
  // where it starts.
  int64_t indexRoom = 0;
  int64_t indexRoomAt = 0;

  ~WriterState() { closeOutput(); }

  void closeOutput() {
    if (!output) return;
    avio_closep(&output->pb);
    avformat_free_context(output);
    output = nullptr;
  }

  // The muxer skipped the room behind the file type box; until the index
  // fills it, a free box spans it, so that the file stays a sequence of boxes
  // even where the index ends up elsewhere.
  bool markIndexRoom() {
    avio_flush(output->pb);
    const std::optional<int64_t> fileType = firstBoxSize(writing);
    if (!fileType) return false;
    indexRoomAt = *fileType;
    const int64_t end = avio_tell(output->pb);
    avio_seek(output->pb, indexRoomAt, SEEK_SET);
    avio_wb32(output->pb, static_cast<unsigned>(indexRoom));
    avio_write(output->pb, reinterpret_cast<const unsigned char*>("free"), 4);
    return avio_seek(output->pb, end, SEEK_SET) == end && output->pb->error == 0;
  }

  // Before the trailer: the muxer writes the index into its room, leaving the
  // rest free, when the index surely fits with a free box's header to spare;
  // otherwise the index goes in front of the room and the samples are moved up
  // behind it, as without a room. Call with the mutex held.
  void chooseIndexPlace() {
    std::vector<TrackIndexLoad> loads;
    for (const auto& in : inputs) loads.push_back({in->muxedSamples, in->stream->codecpar->extradata_size});
    if (indexBytesAtMost(loads) + 8 <= indexRoom) return;
    av_opt_set_int(output->priv_data, "moov_size", 0, 0);
    av_opt_set(output->priv_data, "movflags", "+faststart", 0);
  }

  // Call with the mutex held.
  void fail(MediaError e) {
    if (status != WriterStatus::writing) return;
    status = WriterStatus::failed;
    error = std::move(e);
    wakeLocked();
  }

  // After a failure or a cancel an unfinished input reads as ready, so that its
  // feeder runs once more, sees its append refused and ends instead of waiting
  // for ever.
  bool readyLocked(const InputState& input) const {
    if (input.finished) return false;
    if (status != WriterStatus::writing) return true;
    if (input.realTime) return true;
    if (input.segmented) {
      // Its packets reach the muxer at the others' pace (deliverSegment); what
      // it is fed goes to its segments.
      return input.segmentsPending < segmentsAtOnce && (!input.segments || input.segments->wantsMore());
    }
    const double lead = input.waiting ? resumeLeadSeconds : interleaveWindowSeconds;
    for (const auto& other : inputs) {
      if (other.get() == &input || other->finished || other->realTime) continue;
      if (input.lastSeconds > other->lastSeconds + lead) return false;
    }
    return true;
  }

  // Whether every input but `input` that is still fed has reached `seconds`.
  // Call with the mutex held.
  bool othersReached(const InputState& input, double seconds) const {
    return std::all_of(inputs.begin(), inputs.end(), [&](const auto& other) {
      return other.get() == &input || other->finished || other->realTime || other->lastSeconds >= seconds;
    });
  }

  // Call with the mutex held.
  void schedule(const std::shared_ptr<InputState>& input) {
    if (input->scheduled || input->finished || !input->executor || !input->block) return;
    input->scheduled = true;
    input->waiting = false;
    std::weak_ptr<WriterState> self = input->writer;
    std::function<void()> block = input->block;  // the block may end the input while it runs
    input->executor->post([self, input, block] {
      block();
      auto writer = self.lock();
      if (!writer) return;
      std::lock_guard lock(writer->mutex);
      input->scheduled = false;
      if (input->finished) {
        input->block = nullptr;
        return;
      }
      if (writer->readyLocked(*input)) {
        writer->schedule(input);
      } else {
        input->waiting = true;
      }
    });
  }

  void wakeLocked() {
    const bool anyGoesOn = std::any_of(paced.begin(), paced.end(), [&](const PacedSegment& segment) {
      return status != WriterStatus::writing || othersReached(*segment.input, segment.until);
    });
    if (anyGoesOn) progressed.notify_all();
    for (const auto& other : inputs) {
      if (other->waiting && readyLocked(*other)) schedule(other);
    }
  }

  // Hands a packet in `input->sourceBase` to the muxer.
  bool mux(InputState& input, AVPacket* packet) {
    std::lock_guard lock(mutex);
    return muxLocked(input, packet);
  }

  bool muxLocked(InputState& input, AVPacket* packet) {
    if (status != WriterStatus::writing) return false;
    packet->stream_index = input.stream->index;
    av_packet_rescale_ts(packet, input.sourceBase, input.stream->time_base);
    const int rc = av_interleaved_write_frame(output, packet);
    if (rc < 0) {
      fail(ffmpeg::errorFrom(rc, "write sample"));
      return false;
    }
    ++input.muxedSamples;
    return true;
  }

  // Moves every packet the encoder has ready to the muxer.
  bool drainEncoder(InputState& input) {
    ffmpeg::PacketPtr packet = ffmpeg::makePacket();
    while (true) {
      const int rc = avcodec_receive_packet(input.encoder.get(), packet.get());
      if (rc == AVERROR(EAGAIN) || rc == AVERROR_EOF) return true;
      if (rc < 0) {
        std::lock_guard lock(mutex);
        fail(ffmpeg::errorFrom(rc, "encode"));
        return false;
      }
      if (input.type == MediaType::video) {
        auto known = input.frameDurations.find(packet->pts);
        if (known != input.frameDurations.end()) {
          packet->duration = known->second;
          input.frameDurations.erase(known);
        }
      }
      if (!mux(input, packet.get())) return false;
    }
  }

  bool encode(InputState& input, AVFrame* frame) {
    const int rc = avcodec_send_frame(input.encoder.get(), frame);
    if (rc < 0 && rc != AVERROR_EOF) {
      std::lock_guard lock(mutex);
      fail(ffmpeg::errorFrom(rc, "encode"));
      return false;
    }
    return drainEncoder(input);
  }

  // Encodes whole encoder frames from the FIFO; with `all`, the short rest too.
  bool encodeAudioFifo(InputState& input, bool all) {
    AVCodecContext* enc = input.encoder.get();
    const int frameSize = enc->frame_size > 0 ? enc->frame_size : 4096;
    while (av_audio_fifo_size(input.fifo.get()) >= frameSize ||
           (all && av_audio_fifo_size(input.fifo.get()) > 0)) {
      ffmpeg::FramePtr frame = pooledAudioFrame(input, frameSize);
      if (!frame) return false;
      frame->nb_samples = std::min(frameSize, av_audio_fifo_size(input.fifo.get()));
      av_audio_fifo_read(input.fifo.get(), reinterpret_cast<void**>(frame->data), frame->nb_samples);
      frame->pts = input.nextAudioPts;
      input.nextAudioPts += frame->nb_samples;
      if (input.segmented) {
        pushToSegments(input, *frame);
      } else if (!encode(input, frame.get())) {
        return false;
      }
    }
    return true;
  }

  void pushToSegments(InputState& input, const AVFrame& frame) {
    if (!input.segments) input.segments = segmentsFor(input, expectedDuration);
    if (input.segments->push(frame)) {
      std::lock_guard lock(mutex);
      ++input.segmentsPending;
    }
  }

  // The whole encoder frames of `source`, 16-bit sound in the queued format
  // with nothing queued before it, go to the segments as references into its
  // buffer, not copies; the rest is queued.
  void pushSlices(InputState& input, const AVFrame& source) {
    AVCodecContext* enc = input.encoder.get();
    const int frameSize = enc->frame_size;
    const int bytesPerFrame = av_get_bytes_per_sample(input.queuedFormat) * enc->ch_layout.nb_channels;
    int offset = 0;
    for (; source.nb_samples - offset >= frameSize; offset += frameSize) {
      ffmpeg::FramePtr slice = ffmpeg::makeFrame();
      slice->buf[0] = av_buffer_ref(source.buf[0]);
      slice->data[0] = source.data[0] + static_cast<ptrdiff_t>(offset) * bytesPerFrame;
      slice->extended_data = slice->data;
      slice->linesize[0] = frameSize * bytesPerFrame;
      slice->format = input.queuedFormat;
      slice->sample_rate = enc->sample_rate;
      slice->nb_samples = frameSize;
      av_channel_layout_copy(&slice->ch_layout, &enc->ch_layout);
      slice->pts = input.nextAudioPts;
      input.nextAudioPts += frameSize;
      pushToSegments(input, *slice);
    }
    const uint8_t* rest = source.data[0] + static_cast<ptrdiff_t>(offset) * bytesPerFrame;
    av_audio_fifo_write(input.fifo.get(), reinterpret_cast<void**>(const_cast<uint8_t**>(&rest)),
                        source.nb_samples - offset);
  }

  // One segment's packets, in order after the segment before. They go to the
  // muxer at the pace of the other inputs, as an encoder's packets would, so
  // that the muxer interleaves them finely instead of holding a segment's
  // worth; the input's time, which the others keep pace with, is what has
  // reached the muxer.
  bool deliverSegment(InputState& input, core::Expected<std::vector<ffmpeg::PacketPtr>, MediaError> packets) {
    std::unique_lock lock(mutex);
    if (!packets) {
      fail(packets.error());
      return false;
    }
    const double base = av_q2d(input.sourceBase);
    for (ffmpeg::PacketPtr& packet : *packets) {
      const double begins = static_cast<double>(packet->pts) * base;
      const double ends = static_cast<double>(packet->pts + packet->duration) * base;
      if (!othersReached(input, begins - segmentLeadSeconds)) {
        const double until = begins - segmentResumeLeadSeconds;
        paced.push_back({&input, until});
        progressed.wait(lock, [&] { return status != WriterStatus::writing || othersReached(input, until); });
        std::erase_if(paced, [&](const PacedSegment& segment) { return segment.input == &input; });
      }
      if (!muxLocked(input, packet.get())) return false;
      if (ends > input.lastSeconds) {
        input.lastSeconds = ends;
        wakeLocked();
      }
    }
    --input.segmentsPending;
    wakeLocked();
    return true;
  }

  bool flush(InputState& input) {
    if (!input.encoder) return true;
    if (input.fifo && !encodeAudioFifo(input, true)) return false;
    if (input.segmented) return !input.segments || input.segments->finish();
    return encode(input, nullptr);
  }
};

// An empty frame of the queued format and `frameSize` samples, its planes in
// one buffer of the input's pool.
ffmpeg::FramePtr pooledAudioFrame(InputState& in, int frameSize) {
  AVCodecContext* enc = in.encoder.get();
  const AVSampleFormat format = in.queuedFormat;
  const bool planar = av_sample_fmt_is_planar(format) != 0;
  const int channels = enc->ch_layout.nb_channels;
  const int planes = planar ? channels : 1;
  if (!in.framePool) {
    const int planeBytes = frameSize * av_get_bytes_per_sample(format) * (planar ? 1 : channels);
    in.framePlaneBytes = FFALIGN(planeBytes, 64);
    in.framePool.reset(av_buffer_pool_init(static_cast<size_t>(in.framePlaneBytes) * planes, nullptr));
    if (!in.framePool || planes > AV_NUM_DATA_POINTERS) return nullptr;
  }
  ffmpeg::FramePtr frame = ffmpeg::makeFrame();
  frame->buf[0] = av_buffer_pool_get(in.framePool.get());
  if (!frame->buf[0]) return nullptr;
  frame->format = format;
  frame->sample_rate = enc->sample_rate;
  frame->nb_samples = frameSize;
  av_channel_layout_copy(&frame->ch_layout, &enc->ch_layout);
  for (int p = 0; p < planes; ++p) frame->data[p] = frame->buf[0]->data + static_cast<ptrdiff_t>(p) * in.framePlaneBytes;
  frame->linesize[0] = in.framePlaneBytes;
  frame->extended_data = frame->data;
  return frame;
}

namespace {

// Video codecs whose configuration a copy carries into the file, each one
// checked to read back. Any other is refused instead of being written into a
// file that may not play.
bool carriesVideo(const FormatDescription& d) {
  if (d.codec == "h264" || d.codec == "hevc" || d.codec == "av1" || d.codec == "mjpeg") return true;
  // vpcC is built from the description alone: without the picture format it
  // would be written empty.
  return d.codec == "vp9" && !d.pixelFormat.empty();
}

core::Expected<ffmpeg::CodecPtr, MediaError> openVideoEncoder(const VideoEncodingSettings& s,
                                                              bool globalHeader, bool live) {
  const AVCodec* codec = avcodec_find_encoder_by_name("libx264");
  if (!codec) return core::unexpected(MediaError{MediaErrc::unsupported, "no H.264 encoder"});
  // 4:2:0 H.264 has no odd sides (its cropping works in whole chroma samples),
  // so an odd side is encoded one pixel shorter and append drops the picture's
  // last column or row: a movie of any size can be re-encoded.
  const int width = s.width & ~1;
  const int height = s.height & ~1;
  if (width <= 0 || height <= 0) {
    return core::unexpected(MediaError{MediaErrc::unsupported, "H.264 needs at least 2 x 2 pixels"});
  }
  ffmpeg::CodecPtr enc(avcodec_alloc_context3(codec));
  const double fps = s.expectedSourceFrameRate.value_or(30.0) > 0 ? s.expectedSourceFrameRate.value_or(30.0) : 30.0;
  enc->width = width;
  enc->height = height;
  enc->pix_fmt = AV_PIX_FMT_NV12;
  enc->time_base = {1, videoTimescale};
  enc->framerate = av_d2q(fps, 100000);
  if (s.averageBitRate) enc->bit_rate = *s.averageBitRate;
  if (s.maxKeyFrameIntervalDuration) {
    enc->gop_size = std::max(1, static_cast<int>(std::floor(*s.maxKeyFrameIntervalDuration * fps)));
  }
  // A live picture needs no more than a few threads to keep up; libx264's
  // automatic count (1.5 a core) holds a frame and its lookahead per thread,
  // some 500 MB more at 1080p on a large machine, and costs CPU in hand-overs.
  enc->thread_count = live ? 4 : 0;
  if (globalHeader) enc->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
  AVDictionary* options = nullptr;
  // A fast preset: screen recordings are encoded live at up to 1080p30 on the CPU.
  // A live source gets a faster one still: it must keep up while the same core
  // also composites every frame (bench/compare-recording measures it).
  av_dict_set(&options, "preset", live ? "superfast" : "veryfast", 0);
  // No reordered pictures: they leave the encoder at once (a live source needs
  // that), and libx264's decode times for reordered starts come out short of
  // the reorder delay, which the muxer turns into an empty edit: the movie's
  // first picture would show a frame late.
  av_dict_set(&options, "bf", "0", 0);
  int rc;
  {
    // libx264 starts its threads here; a live encoder's must not preempt the frame tick.
    std::optional<BatchScheduling> batch;
    if (live) batch.emplace();
    rc = avcodec_open2(enc.get(), codec, &options);
  }
  av_dict_free(&options);
  if (rc < 0) return core::unexpected(ffmpeg::errorFrom(rc, "open H.264 encoder"));
  return enc;
}

core::Expected<ffmpeg::CodecPtr, MediaError> openAudioEncoder(const AudioEncodingSettings& s,
                                                              bool globalHeader) {
  const AVCodec* codec =
      avcodec_find_encoder(s.format == AudioFormat::aac ? AV_CODEC_ID_AAC : AV_CODEC_ID_FLAC);
  if (!codec || s.sampleRate <= 0 || s.channelCount < 1 || s.channelCount > 2) {
    return core::unexpected(MediaError{MediaErrc::unsupported, "unsupported audio settings"});
  }
  ffmpeg::CodecPtr enc(avcodec_alloc_context3(codec));
  enc->sample_rate = s.sampleRate;
  av_channel_layout_default(&enc->ch_layout, s.channelCount);
  enc->sample_fmt = codec->sample_fmts[0];
  enc->time_base = {1, s.sampleRate};
  if (s.format == AudioFormat::aac) enc->bit_rate = s.encoderBitRate.value_or(128000);
  if (globalHeader) enc->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
  const int rc = avcodec_open2(enc.get(), codec, nullptr);
  if (rc < 0) return core::unexpected(ffmpeg::errorFrom(rc, "open audio encoder"));
  return enc;
}

// Samples a second the input is expected to store.
double expectedSampleRate(const InputState& in) {
  if (in.encoder && in.type == MediaType::audio) {
    const int frame = in.encoder->frame_size > 0 ? in.encoder->frame_size : 1024;
    return static_cast<double>(in.encoder->sample_rate) / frame;
  }
  if (in.encoder) return av_q2d(in.encoder->framerate);
  if (in.type == MediaType::audio) return in.hint->sampleRate > 0 ? in.hint->sampleRate / 1024.0 : 50;
  return assumedCopiedPictureRate;
}

// Room for the index of `seconds` of the inputs; 0 where it would not be worth
// keeping (nothing expected) or cannot be (beyond the muxer's limit).
int64_t indexRoomFor(const std::vector<std::shared_ptr<InputState>>& inputs, double seconds) {
  if (!std::isfinite(seconds) || seconds <= 0) return 0;
  std::vector<TrackIndexLoad> loads;
  for (const auto& in : inputs) {
    const double samples = std::ceil(expectedSampleRate(*in) * (seconds * indexRoomMargin + 1));
    if (!(samples < 1e9)) return 0;
    loads.push_back({static_cast<int64_t>(samples), in->stream->codecpar->extradata_size});
  }
  const int64_t room = indexBytesAtMost(loads);
  return room <= std::numeric_limits<int32_t>::max() ? room : 0;
}

}  // namespace

std::unique_ptr<SegmentedEncoder> segmentsFor(InputState& input, std::optional<Time> expectedDuration) {
  const AudioEncodingSettings settings = std::get<AudioEncodingSettings>(*input.settings);
  const double framesPerSecond = static_cast<double>(input.encoder->sample_rate) / input.encoder->frame_size;
  double segmentSeconds = shortestSegmentSeconds;
  const bool known = expectedDuration && expectedDuration->isValid() && expectedDuration->seconds() > 0;
  if (known) {
    segmentSeconds =
        std::max(segmentSeconds, expectedDuration->seconds() / segmentsOfAKnownLength + segmentSlackSeconds);
  }
  const int segmentFrames = static_cast<int>(std::min(std::ceil(segmentSeconds * framesPerSecond), 1e9));
  const int64_t planned = known ? static_cast<int64_t>(std::ceil(expectedDuration->seconds() * framesPerSecond /
                                                                 segmentFrames))
                                : 0;
  const int preRollFrames = static_cast<int>(std::ceil(segmentPreRollSeconds * framesPerSecond));
  const bool globalHeader = (input.encoder->flags & AV_CODEC_FLAG_GLOBAL_HEADER) != 0;
  std::weak_ptr<WriterState> writer = input.writer;
  InputState* in = &input;  // outlives its segments, which it holds
  return std::make_unique<SegmentedEncoder>(
      [settings, globalHeader] { return openAudioEncoder(settings, globalHeader); }, input.encoder->frame_size,
      segmentFrames, preRollFrames, planned,
      [writer, in](auto packets) {
        auto state = writer.lock();
        return state && state->deliverSegment(*in, std::move(packets));
      },
      [writer] {
        if (auto state = writer.lock()) {
          std::lock_guard lock(state->mutex);
          state->wakeLocked();
        }
      });
}

AssetWriterInput::AssetWriterInput(MediaType type, std::optional<OutputSettings> settings,
                                   std::optional<FormatDescription> hint)
    : state_(std::make_shared<InputState>()) {
  state_->type = type;
  state_->settings = std::move(settings);
  state_->hint = std::move(hint);
}

AssetWriterInput::~AssetWriterInput() = default;

MediaType AssetWriterInput::mediaType() const { return state_->type; }

void AssetWriterInput::setExpectsMediaDataInRealTime(bool realTime) { state_->realTime = realTime; }

bool AssetWriterInput::isReadyForMoreMediaData() const {
  auto writer = state_->writer.lock();
  if (!writer) return false;
  std::lock_guard lock(writer->mutex);
  if (writer->status == WriterStatus::unknown) return false;
  return writer->readyLocked(*state_);
}

void AssetWriterInput::requestMediaDataWhenReady(core::Executor& executor, std::function<void()> block) {
  auto writer = state_->writer.lock();
  if (!writer) return;
  std::lock_guard lock(writer->mutex);
  state_->executor = &executor;
  state_->block = std::move(block);
  if (writer->readyLocked(*state_)) {
    writer->schedule(state_);
  } else {
    state_->waiting = true;
  }
}

namespace {

// The three kinds of input an append feeds; each answers whether the sample
// went on to the file. `start` is the session's start; `seconds` the sample's
// time after it.

// Passthrough: the encoded packet, retimed onto the file's timeline.
bool appendEncoded(WriterState& writer, InputState& in, const SampleBuffer& sample, Time start) {
  const Time pts = sample.presentationTime();
  const AVRational startBase{1, start.timescale};
  if (sample.kind() != SampleKind::encoded) return false;
  const SampleBuffer::Storage& storage = sample.storage();
  ffmpeg::PacketPtr packet = ffmpeg::makePacket();
  if (av_packet_ref(packet.get(), storage.packet.get()) < 0) return false;
  auto onTimeline = [&](Time t) {
    if (!t.isValid()) return AV_NOPTS_VALUE;
    return ffmpeg::tsFrom(t, in.sourceBase) - av_rescale_q(start.value, startBase, in.sourceBase);
  };
  packet->pts = onTimeline(pts);
  packet->dts = onTimeline(sample.decodeTime());
  packet->duration = storage.duration.isValid() ? ffmpeg::tsFrom(storage.duration, in.sourceBase) : 0;
  packet->flags = storage.sync ? AV_PKT_FLAG_KEY : 0;
  packet->pos = -1;
  return writer.mux(in, packet.get());
}

// Pictures: cropped or converted to the encoder's format, then encoded.
bool appendPixels(WriterState& writer, InputState& in, const SampleBuffer& sample, double seconds) {
  if (sample.kind() != SampleKind::pixels) return false;
  AVFrame* source = sample.storage().frame.get();
  AVCodecContext* enc = in.encoder.get();
  ffmpeg::FramePtr cropped;
  const int extraWidth = source->width - enc->width;
  const int extraHeight = source->height - enc->height;
  if (extraWidth >= 0 && extraWidth <= 1 && extraHeight >= 0 && extraHeight <= 1 && extraWidth + extraHeight > 0) {
    // An odd-sized picture for its even encoding (see openVideoEncoder): the
    // same planes, one column or row shorter, not a rescaled picture.
    cropped = ffmpeg::makeFrame();
    if (av_frame_ref(cropped.get(), source) < 0) return false;
    cropped->width = enc->width;
    cropped->height = enc->height;
    source = cropped.get();
  }
  ffmpeg::FramePtr converted;
  AVFrame* frame = source;
  if (source->format != enc->pix_fmt || source->width != enc->width || source->height != enc->height) {
    converted = ffmpeg::makeFrame();
    converted->format = enc->pix_fmt;
    converted->width = enc->width;
    converted->height = enc->height;
    if (av_frame_get_buffer(converted.get(), 0) < 0) return false;
    if (source->format == AV_PIX_FMT_BGRA && enc->pix_fmt == AV_PIX_FMT_NV12 &&
        source->width == enc->width && source->height == enc->height) {
      bgraToNv12(source->data[0], source->linesize[0], enc->width, enc->height, converted->data[0],
                 converted->linesize[0], converted->data[1], converted->linesize[1]);
    } else {
      in.scaler.reset(sws_getCachedContext(in.scaler.release(), source->width, source->height,
                                           static_cast<AVPixelFormat>(source->format), enc->width,
                                           enc->height, enc->pix_fmt, SWS_BILINEAR, nullptr,
                                           nullptr, nullptr));
      if (!in.scaler) return false;
      sws_scale(in.scaler.get(), source->data, source->linesize, 0, source->height,
                converted->data, converted->linesize);
    }
    frame = converted.get();
  }
  const int64_t framePts = static_cast<int64_t>(std::llround(seconds * videoTimescale));
  if (framePts <= in.lastVideoPts) return false;  // the encoder needs rising times
  in.lastVideoPts = framePts;
  const Time frameDuration = sample.duration();
  if (frameDuration.isValid() && frameDuration.value > 0) {
    in.frameDurations[framePts] = std::llround(frameDuration.seconds() * videoTimescale);
  }
  ffmpeg::FramePtr ref = ffmpeg::makeFrame();
  if (av_frame_ref(ref.get(), frame) < 0) return false;
  ref->pts = framePts;
  ref->pict_type = AV_PICTURE_TYPE_NONE;
  return writer.encode(in, ref.get());
}

// Sound: resampled to the encoder's format and queued for whole frames.
bool appendPcm(WriterState& writer, InputState& in, const SampleBuffer& sample, double seconds) {
  if (sample.kind() != SampleKind::pcm) return false;
  AVFrame* source = sample.storage().frame.get();
  AVCodecContext* enc = in.encoder.get();
  const bool encoderShape =
      source->sample_rate == enc->sample_rate && av_channel_layout_compare(&source->ch_layout, &enc->ch_layout) == 0;
  if (!in.audioStarted) {
    in.audioStarted = true;
    in.nextAudioPts = std::llround(seconds * enc->sample_rate);
    // Segments hold what they are fed until they encode it, the first half
    // of an export's sound at once: 16-bit sound is held as it comes, half
    // the memory of the encoder's float, and each segment converts it as it
    // encodes. Should other sound follow, it is queued as 16-bit too.
    if (in.segmented && encoderShape && source->format == AV_SAMPLE_FMT_S16) {
      in.queuedFormat = AV_SAMPLE_FMT_S16;
      in.fifo.reset(av_audio_fifo_alloc(in.queuedFormat, enc->ch_layout.nb_channels, enc->sample_rate));
      if (!in.fifo) return false;
    }
  }
  if (in.queuedFormat != enc->sample_fmt && source->format == in.queuedFormat && encoderShape && source->buf[0] &&
      !source->buf[1] && av_audio_fifo_size(in.fifo.get()) == 0) {
    writer.pushSlices(in, *source);
    return true;
  }
  if (!in.resampler || in.resamplerRate != source->sample_rate ||
      in.resamplerChannels != source->ch_layout.nb_channels || in.resamplerFormat != source->format) {
    in.resampler = ffmpeg::makeResampler(enc->ch_layout, in.queuedFormat, enc->sample_rate, source->ch_layout,
                                         static_cast<AVSampleFormat>(source->format), source->sample_rate);
    if (!in.resampler) return false;
    in.resamplerRate = source->sample_rate;
    in.resamplerChannels = source->ch_layout.nb_channels;
    in.resamplerFormat = source->format;
  }
  const int capacity = swr_get_out_samples(in.resampler.get(), source->nb_samples);
  if (capacity < 0) return false;
  const AVSampleFormat format = in.queuedFormat;
  const int channels = enc->ch_layout.nb_channels;
  const bool planar = av_sample_fmt_is_planar(format) != 0;
  const int planes = planar ? channels : 1;
  const size_t planeBytes = static_cast<size_t>(capacity) * av_get_bytes_per_sample(format) * (planar ? 1 : channels);
  if (planes > AV_NUM_DATA_POINTERS) return false;
  if (in.converted.size() < planeBytes * planes) in.converted.resize(planeBytes * planes);
  uint8_t* converted[AV_NUM_DATA_POINTERS] = {};
  for (int p = 0; p < planes; ++p) converted[p] = in.converted.data() + p * planeBytes;
  const int got = swr_convert(in.resampler.get(), converted, capacity,
                              const_cast<const uint8_t**>(source->extended_data), source->nb_samples);
  if (got < 0) return false;
  av_audio_fifo_write(in.fifo.get(), reinterpret_cast<void**>(converted), got);
  return writer.encodeAudioFifo(in, false);
}

}  // namespace

bool AssetWriterInput::append(const SampleBuffer& sample) {
  auto writer = state_->writer.lock();
  if (!writer) return false;
  InputState& in = *state_;
  Time start;
  {
    std::lock_guard lock(writer->mutex);
    if (writer->status != WriterStatus::writing || in.finished || !writer->sessionStart.isValid() ||
        sample.mediaType() != in.type) {
      return false;
    }
    start = writer->sessionStart;
  }
  const Time pts = sample.presentationTime();
  if (!pts.isValid()) return false;
  const double seconds = pts.seconds() - start.seconds();

  bool ok;
  if (!in.settings) {
    ok = appendEncoded(*writer, in, sample, start);
  } else if (in.type == MediaType::video) {
    ok = appendPixels(*writer, in, sample, seconds);
  } else {
    ok = appendPcm(*writer, in, sample, seconds);
  }

  std::lock_guard lock(writer->mutex);
  if (!ok) return false;
  if (!in.segmented && seconds > in.lastSeconds) {
    in.lastSeconds = seconds;
    writer->wakeLocked();
  }
  return true;
}

void AssetWriterInput::markAsFinished() {
  auto writer = state_->writer.lock();
  if (!writer) return;
  {
    std::lock_guard lock(writer->mutex);
    if (state_->finished || writer->status != WriterStatus::writing) {
      state_->finished = true;
      return;
    }
  }
  writer->flush(*state_);
  std::lock_guard lock(writer->mutex);
  state_->finished = true;
  writer->wakeLocked();
}

core::Expected<std::unique_ptr<AssetWriter>, MediaError> AssetWriter::create(std::string path,
                                                                             FileType type) {
  ffmpeg::silenceLibraries();
  const std::string folder = folderOf(path);
  if (access(folder.c_str(), W_OK | X_OK) != 0) {
    return core::unexpected(ffmpeg::errorFrom(AVERROR(errno), "write into " + folder));
  }
  auto state = std::make_shared<WriterState>();
  state->path = std::move(path);
  state->type = type;
  return std::unique_ptr<AssetWriter>(new AssetWriter(std::move(state)));
}

AssetWriter::AssetWriter(std::shared_ptr<WriterState> state) : state_(std::move(state)) {}

void AssetWriter::removeLeftovers(const std::string& path) { TemporarySibling::removeLeftovers(path); }

AssetWriter::~AssetWriter() {
  if (status() == WriterStatus::writing) cancelWriting();
  // Segments still at work end here, on the owner's thread: one that handed
  // its packets on last must not be the one that ends the writer.
  std::vector<std::shared_ptr<InputState>> inputs;
  {
    std::lock_guard lock(state_->mutex);
    inputs = state_->inputs;
  }
  for (const auto& input : inputs) input->segments.reset();
}

bool AssetWriter::canAdd(const AssetWriterInput& input) const {
  const InputState& in = *input.state();
  std::lock_guard lock(state_->mutex);
  if (state_->status != WriterStatus::unknown || in.added) return false;
  if (!in.settings) return in.hint.has_value() && in.hint->mediaType == in.type;
  const bool videoSettings = std::holds_alternative<VideoEncodingSettings>(*in.settings);
  return videoSettings == (in.type == MediaType::video);
}

void AssetWriter::add(std::shared_ptr<AssetWriterInput> input) {
  if (!canAdd(*input)) return;
  std::lock_guard lock(state_->mutex);
  input->state()->added = true;
  input->state()->writer = state_;
  state_->inputs.push_back(input->state());
}

bool AssetWriter::startWriting() {
  WriterState& w = *state_;
  std::lock_guard lock(w.mutex);
  if (w.status != WriterStatus::unknown) return false;
  auto failStart = [&](MediaError e) {
    w.status = WriterStatus::failed;
    w.error = std::move(e);
    const bool created = w.output && w.output->pb;  // a fragmented movie's own file
    w.closeOutput();
    if (w.temporary) {
      w.temporary->remove();
    } else if (created) {
      std::remove(w.writing.c_str());
    }
    return false;
  };

  w.expectedDuration = expectedDuration;
  const bool fragmented = w.type == FileType::quickTimeMovie && movieFragmentInterval &&
                          movieFragmentInterval->isValid() && movieFragmentInterval->value > 0;
  if (fragmented) {
    w.writing = w.path;
  } else {
    auto temporary = TemporarySibling::create(w.path);
    if (!temporary) return failStart(temporary.error());
    w.temporary = std::move(*temporary);
    w.writing = w.temporary->path();
  }
  const char* muxer = w.type == FileType::mp4 ? "mp4" : "mov";
  int rc = avformat_alloc_output_context2(&w.output, nullptr, muxer, w.writing.c_str());
  if (rc < 0) return failStart(ffmpeg::errorFrom(rc, "set up the movie"));
  const bool globalHeader = (w.output->oformat->flags & AVFMT_GLOBALHEADER) != 0;

  for (const auto& input : w.inputs) {
    InputState& in = *input;
    in.stream = avformat_new_stream(w.output, nullptr);
    if (!in.stream) return failStart({MediaErrc::io, "out of memory"});
    if (!in.settings) {
      const FormatDescription& d = *in.hint;
      const AVCodecDescriptor* codec = avcodec_descriptor_get_by_name(d.codec.c_str());
      if (!codec) return failStart({MediaErrc::unsupported, "unknown codec " + d.codec});
      if (d.mediaType == MediaType::video && !carriesVideo(d)) {
        return failStart({MediaErrc::unsupported, "cannot copy " + d.codec + " video"});
      }
      AVCodecParameters* par = in.stream->codecpar;
      par->codec_type = d.mediaType == MediaType::video ? AVMEDIA_TYPE_VIDEO : AVMEDIA_TYPE_AUDIO;
      par->codec_id = codec->id;
      par->width = d.width;
      par->height = d.height;
      par->sample_rate = d.sampleRate;
      if (d.channelCount > 0) av_channel_layout_default(&par->ch_layout, d.channelCount);
      if (d.mediaType == MediaType::video) {
        par->format = d.pixelFormat.empty() ? AV_PIX_FMT_NONE : av_get_pix_fmt(d.pixelFormat.c_str());
        par->profile = d.profile;
        par->level = d.level;
        par->color_range = static_cast<AVColorRange>(d.colorRange);
        par->color_primaries = static_cast<AVColorPrimaries>(d.colorPrimaries);
        par->color_trc = static_cast<AVColorTransferCharacteristic>(d.transferFunction);
        par->color_space = static_cast<AVColorSpace>(d.yCbCrMatrix);
        par->chroma_location = static_cast<AVChromaLocation>(d.chromaLocation);
        if (d.pixelAspectWidth > 0 && d.pixelAspectHeight > 0) {
          par->sample_aspect_ratio = {d.pixelAspectWidth, d.pixelAspectHeight};
        }
      }
      if (!d.extradata.empty()) {
        par->extradata = static_cast<uint8_t*>(av_mallocz(d.extradata.size() + AV_INPUT_BUFFER_PADDING_SIZE));
        std::copy(d.extradata.begin(), d.extradata.end(), par->extradata);
        par->extradata_size = static_cast<int>(d.extradata.size());
      }
      const int32_t scale = d.timescale > 0 ? d.timescale
                            : d.mediaType == MediaType::audio && d.sampleRate > 0 ? d.sampleRate
                                                                                   : videoTimescale;
      in.sourceBase = {1, scale};
    } else {
      auto encoder = std::holds_alternative<VideoEncodingSettings>(*in.settings)
                         ? openVideoEncoder(std::get<VideoEncodingSettings>(*in.settings), globalHeader, in.realTime)
                         : openAudioEncoder(std::get<AudioEncodingSettings>(*in.settings), globalHeader);
      if (!encoder) return failStart(encoder.error());
      in.encoder = std::move(*encoder);
      avcodec_parameters_from_context(in.stream->codecpar, in.encoder.get());
      in.sourceBase = in.encoder->time_base;
      if (in.type == MediaType::audio) {
        in.queuedFormat = in.encoder->sample_fmt;
        in.fifo.reset(av_audio_fifo_alloc(in.encoder->sample_fmt, in.encoder->ch_layout.nb_channels,
                                          in.encoder->sample_rate));
        // A movie no longer than one segment gains nothing from segments.
        const bool oneSegment = w.expectedDuration && w.expectedDuration->isValid() &&
                                w.expectedDuration->seconds() <= shortestSegmentSeconds;
        in.segmented = !in.realTime && !oneSegment && in.encoder->codec_id == AV_CODEC_ID_AAC &&
                       in.encoder->frame_size > 0;
      }
    }
    in.stream->time_base = in.sourceBase;
  }

  // A movie written in place never goes over a file already there: that may be
  // the working movie a crashed recording left, still waiting to be recovered.
  if (fragmented && access(w.writing.c_str(), F_OK) == 0) {
    return failStart({MediaErrc::invalid, "a file is already at " + w.writing});
  }
  rc = avio_open(&w.output->pb, w.writing.c_str(), AVIO_FLAG_WRITE);
  if (rc < 0) return failStart(ffmpeg::errorFrom(rc, "create " + w.writing));
  AVDictionary* options = nullptr;
  if (fragmented) {
    // A fragment every interval, each packet in the file at once: a writer that
    // dies leaves every complete fragment readable. Left alone, FFmpeg's
    // fragmented movies avoid edit lists by shifting every track by the AAC
    // encoder's priming (1024 samples), so the first picture would show 21 ms
    // late. Writing the index with the first fragment, edit lists included, keeps
    // each track on its own time as a plain movie would.
    av_dict_set(&options, "movflags", "delay_moov", 0);
    av_dict_set(&options, "use_editlist", "1", 0);
    av_dict_set_int(&options, "frag_duration",
                    av_rescale(movieFragmentInterval->value, 1000000, movieFragmentInterval->timescale), 0);
    w.output->flush_packets = 1;
  } else if (shouldOptimizeForNetworkUse) {
    if (expectedDuration && expectedDuration->isValid()) {
      w.indexRoom = indexRoomFor(w.inputs, expectedDuration->seconds());
    }
    if (w.indexRoom > 0) {
      av_dict_set_int(&options, "moov_size", w.indexRoom, 0);
    } else {
      av_dict_set(&options, "movflags", "faststart", 0);
    }
  }
  // FFmpeg still calls FLAC in MPEG-4 experimental, though players read it.
  w.output->strict_std_compliance = FF_COMPLIANCE_EXPERIMENTAL;
  rc = avformat_write_header(w.output, &options);
  av_dict_free(&options);
  if (rc < 0) return failStart(ffmpeg::errorFrom(rc, "write the movie header"));
  if (w.indexRoom > 0 && !w.markIndexRoom()) return failStart({MediaErrc::io, "keep room for the index"});
  w.status = WriterStatus::writing;
  return true;
}

void AssetWriter::startSession(Time startTime) {
  std::lock_guard lock(state_->mutex);
  if (!state_->sessionStart.isValid()) state_->sessionStart = startTime;
}

void AssetWriter::finishWriting() {
  WriterState& w = *state_;
  std::vector<std::shared_ptr<InputState>> open;
  {
    std::lock_guard lock(w.mutex);
    if (w.status != WriterStatus::writing && w.status != WriterStatus::failed) return;
    for (const auto& in : w.inputs) {
      if (!in->finished) open.push_back(in);
    }
  }
  if (w.status == WriterStatus::writing) {
    for (const auto& in : open) w.flush(*in);
  }
  std::lock_guard lock(w.mutex);
  for (const auto& in : w.inputs) in->finished = true;
  if (w.status == WriterStatus::writing) {
    if (w.indexRoom > 0) w.chooseIndexPlace();
    const int rc = av_write_trailer(w.output);
    if (rc < 0) w.fail(ffmpeg::errorFrom(rc, "finish the movie"));
  }
  if (w.output && w.output->pb) {
    const int rc = avio_closep(&w.output->pb);
    if (rc < 0) w.fail(ffmpeg::errorFrom(rc, "close the movie"));
  }
  w.closeOutput();
  if (w.status == WriterStatus::writing && w.temporary) {
    auto committed = w.temporary->commit(w.path);
    if (!committed) w.fail(committed.error());
  }
  if (w.status == WriterStatus::writing) {
    w.status = WriterStatus::completed;
  } else if (w.temporary) {
    w.temporary->remove();
  }
  w.wakeLocked();
}

void AssetWriter::cancelWriting() {
  WriterState& w = *state_;
  std::lock_guard lock(w.mutex);
  if (w.status != WriterStatus::writing && w.status != WriterStatus::failed) return;
  w.status = WriterStatus::cancelled;
  w.closeOutput();
  if (w.temporary) {
    w.temporary->remove();
  } else {
    std::remove(w.writing.c_str());
  }
  w.wakeLocked();
}

WriterStatus AssetWriter::status() const {
  std::lock_guard lock(state_->mutex);
  return state_->status;
}

std::optional<MediaError> AssetWriter::error() const {
  std::lock_guard lock(state_->mutex);
  return state_->error;
}

bool AssetWriterInput::isWriting() const {
  auto writer = state_->writer.lock();
  if (!writer) return false;
  std::lock_guard lock(writer->mutex);
  return writer->status == WriterStatus::writing;
}

}  // namespace media
