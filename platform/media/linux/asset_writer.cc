#include "platform/media/asset_writer.h"

#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <limits>
#include <map>
#include <mutex>

#include "platform/media/linux/batch_scheduling.h"
#include "platform/media/linux/bgra_to_nv12.h"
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
constexpr int videoTimescale = 90000;

std::string folderOf(const std::string& path) {
  std::filesystem::path parent = std::filesystem::path(path).parent_path();
  return parent.empty() ? std::string(".") : parent.string();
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
  ffmpeg::FifoPtr fifo;
  int64_t nextAudioPts = 0;
  bool audioStarted = false;
  int64_t lastVideoPts = std::numeric_limits<int64_t>::min();
  std::map<int64_t, int64_t> frameDurations;  // encoder pts -> duration, until its packet leaves

  // Guarded by the writer's mutex.
  bool finished = false;
  double lastSeconds = 0;  // latest appended presentation time on the file's timeline
  core::Executor* executor = nullptr;
  std::function<void()> block;
  bool scheduled = false;
  bool waiting = false;
};

struct WriterState {
  std::string path;     // the file asked for
  std::string writing;  // the file being written (a sibling until complete)
  std::optional<TemporarySibling> temporary;  // the sibling of a plain movie
  FileType type = FileType::mp4;

  mutable std::mutex mutex;
  WriterStatus status = WriterStatus::unknown;
  std::optional<MediaError> error;
  AVFormatContext* output = nullptr;
  std::vector<std::shared_ptr<InputState>> inputs;
  Time sessionStart = Time::invalid();

  ~WriterState() { closeOutput(); }

  void closeOutput() {
    if (!output) return;
    avio_closep(&output->pb);
    avformat_free_context(output);
    output = nullptr;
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
    const double lead = input.waiting ? resumeLeadSeconds : interleaveWindowSeconds;
    for (const auto& other : inputs) {
      if (other.get() == &input || other->finished || other->realTime) continue;
      if (input.lastSeconds > other->lastSeconds + lead) return false;
    }
    return true;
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
    for (const auto& other : inputs) {
      if (other->waiting && readyLocked(*other)) schedule(other);
    }
  }

  // Hands a packet in `input->sourceBase` to the muxer.
  bool mux(InputState& input, AVPacket* packet) {
    std::lock_guard lock(mutex);
    if (status != WriterStatus::writing) return false;
    packet->stream_index = input.stream->index;
    av_packet_rescale_ts(packet, input.sourceBase, input.stream->time_base);
    const int rc = av_interleaved_write_frame(output, packet);
    if (rc < 0) {
      fail(ffmpeg::errorFrom(rc, "write sample"));
      return false;
    }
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
      ffmpeg::FramePtr frame = ffmpeg::makeFrame();
      frame->nb_samples = std::min(frameSize, av_audio_fifo_size(input.fifo.get()));
      frame->format = enc->sample_fmt;
      frame->sample_rate = enc->sample_rate;
      av_channel_layout_copy(&frame->ch_layout, &enc->ch_layout);
      if (av_frame_get_buffer(frame.get(), 0) < 0) return false;
      av_audio_fifo_read(input.fifo.get(), reinterpret_cast<void**>(frame->data), frame->nb_samples);
      frame->pts = input.nextAudioPts;
      input.nextAudioPts += frame->nb_samples;
      if (!encode(input, frame.get())) return false;
    }
    return true;
  }

  bool flush(InputState& input) {
    if (!input.encoder) return true;
    if (input.fifo && !encodeAudioFifo(input, true)) return false;
    return encode(input, nullptr);
  }
};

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

}  // namespace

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
  if (!in.resampler || in.resamplerRate != source->sample_rate ||
      in.resamplerChannels != source->ch_layout.nb_channels || in.resamplerFormat != source->format) {
    SwrContext* swr = nullptr;
    int rc = swr_alloc_set_opts2(&swr, &enc->ch_layout, enc->sample_fmt, enc->sample_rate,
                                 &source->ch_layout, static_cast<AVSampleFormat>(source->format),
                                 source->sample_rate, 0, nullptr);
    if (rc >= 0) rc = swr_init(swr);
    in.resampler.reset(swr);
    if (rc < 0) return false;
    in.resamplerRate = source->sample_rate;
    in.resamplerChannels = source->ch_layout.nb_channels;
    in.resamplerFormat = source->format;
  }
  if (!in.audioStarted) {
    in.audioStarted = true;
    in.nextAudioPts = std::llround(seconds * enc->sample_rate);
  }
  const int capacity = swr_get_out_samples(in.resampler.get(), source->nb_samples);
  ffmpeg::FramePtr converted = ffmpeg::makeFrame();
  converted->nb_samples = capacity;
  converted->format = enc->sample_fmt;
  converted->sample_rate = enc->sample_rate;
  av_channel_layout_copy(&converted->ch_layout, &enc->ch_layout);
  if (av_frame_get_buffer(converted.get(), 0) < 0) return false;
  const int got = swr_convert(in.resampler.get(), converted->data, capacity,
                              const_cast<const uint8_t**>(source->extended_data), source->nb_samples);
  if (got < 0) return false;
  av_audio_fifo_write(in.fifo.get(), reinterpret_cast<void**>(converted->data), got);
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
  if (seconds > in.lastSeconds) {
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
        in.fifo.reset(av_audio_fifo_alloc(in.encoder->sample_fmt, in.encoder->ch_layout.nb_channels,
                                          in.encoder->sample_rate));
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
    av_dict_set(&options, "movflags", "faststart", 0);
  }
  // FFmpeg still calls FLAC in MPEG-4 experimental, though players read it.
  w.output->strict_std_compliance = FF_COMPLIANCE_EXPERIMENTAL;
  rc = avformat_write_header(w.output, &options);
  av_dict_free(&options);
  if (rc < 0) return failStart(ffmpeg::errorFrom(rc, "write the movie header"));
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
