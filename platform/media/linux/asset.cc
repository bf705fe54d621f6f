/*
 * Finds out what a movie file holds and how much of it is whole, and answers the loads of Asset
 * and AssetTrack from that. The first load walks the file's top-level boxes to find where complete
 * data ends, then opens the file with FFmpeg and turns its video and audio streams into StreamInfo
 * entries. The result, or the failure, stays in the AssetState that an Asset shares with its
 * tracks. Each load method goes through AssetState::load first and reads the kept fields only when
 * it succeeds.
 */
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>

#include "platform/media/asset.h"
#include "platform/media/linux/asset_state.h"

namespace media {

namespace {

// Moves the earlier bytes up by eight bits at each step: 00 00 01 00 gives 256. The result has
// room for a count of at most 8.
uint64_t bigEndian(const unsigned char* bytes, int count) {
  uint64_t value = 0;
  for (int i = 0; i < count; ++i) value = (value << 8) | bytes[i];
  return value;
}

// Box types a QuickTime or MPEG-4 file may open with.
bool startsAMovie(const unsigned char* type) {
  static const char* const firstBoxTypes[] = {"ftyp", "moov", "mdat", "free", "skip", "wide", "pnot", "uuid"};
  return std::any_of(std::begin(firstBoxTypes), std::end(firstBoxTypes),
                     [&](const char* name) { return std::memcmp(type, name, 4) == 0; });
}

MediaError errnoError(int error, const std::string& what) {
  return ffmpeg::errorFrom(AVERROR(error), what);
}

}  // namespace

// Hops from box header to box header without reading the contents. For example, with a moov ending
// at 1000, a moof and mdat ending at 5000, and a second moof whose mdat claims to reach 9000 in a
// file of 7000 bytes, the result is truncated with completeEnd 5000.
core::Expected<BoxScan, MediaError> scanBoxes(const std::string& path) {
  std::FILE* file = std::fopen(path.c_str(), "rb");
  if (!file) return core::unexpected(errnoError(errno, "open " + path));
  std::fseek(file, 0, SEEK_END);
  const int64_t size = std::ftell(file);
  BoxScan scan;
  int64_t offset = 0;
  bool afterMoof = false;
  while (offset + 8 <= size) {
    unsigned char header[16];
    std::fseek(file, offset, SEEK_SET);
    if (std::fread(header, 1, 8, file) != 8) break;
    if (offset == 0 && !startsAMovie(header + 4)) {
      std::fclose(file);
      return core::unexpected(MediaError{MediaErrc::notMovie, "not a QuickTime or MPEG-4 movie"});
    }
    // A 32-bit size of 1 means that the real size follows the type as 64 bits, which makes the
    // header 16 bytes long. Either size counts the header too.
    uint64_t boxSize = bigEndian(header, 4);
    int headerSize = 8;
    if (boxSize == 1) {
      if (std::fread(header + 8, 1, 8, file) != 8) {
        scan.truncated = true;
        break;
      }
      boxSize = bigEndian(header + 8, 8);
      headerSize = 16;
    } else if (boxSize == 0) {
      boxSize = static_cast<uint64_t>(size - offset);  // runs to the end of the file
    }
    // A size below the header's own would keep the walk from moving on, and one past the end of
    // the file means a cut. Testing before the cast to signed also keeps boxEnd from overflowing.
    if (boxSize < static_cast<uint64_t>(headerSize) ||
        boxSize > static_cast<uint64_t>(size - offset)) {
      scan.truncated = true;
      break;
    }
    const int64_t boxEnd = offset + static_cast<int64_t>(boxSize);
    if (std::memcmp(header + 4, "moof", 4) == 0) {
      scan.fragmented = true;
      afterMoof = true;
    } else if (std::memcmp(header + 4, "mdat", 4) == 0) {
      // A moof only describes samples, so a fragment counts as complete once its mdat has ended as
      // well. An mdat with no moof before it leaves the end where it was.
      if (afterMoof) scan.completeEnd = boxEnd;
      afterMoof = false;
    } else if (std::memcmp(header + 4, "moov", 4) == 0) {
      // If not even one fragment is whole, the end stays just after the moov: the tracks are known
      // but have no samples.
      scan.completeEnd = boxEnd;
    }
    offset = boxEnd;
  }
  std::fclose(file);
  if (offset < size && !scan.truncated) scan.truncated = true;  // a torn box header
  if (!scan.truncated) scan.completeEnd = size;
  return scan;
}

// The lock is held for the whole work, so threads that arrive meanwhile wait and get the same
// answer. Later calls change no field, which is why callers may read through the returned pointer
// without the lock.
core::Expected<const AssetState*, MediaError> AssetState::load() {
  std::lock_guard lock(mutex);
  if (loaded) {
    if (failure) return core::unexpected(*failure);
    return this;
  }
  // Set before the work, so that a failure is kept too and the file is not tried again.
  loaded = true;
  auto fail = [&](MediaError error) -> core::Expected<const AssetState*, MediaError> {
    failure = error;
    return core::unexpected(std::move(error));
  };

  auto scan = scanBoxes(path);
  if (!scan) return fail(scan.error());
  // A plain movie cut short lost its index or its data; only fragmented movies are
  // built to survive that.
  if (scan->truncated && !scan->fragmented) {
    return fail({MediaErrc::unreadable, "the movie is cut short"});
  }
  completeEnd = scan->completeEnd;
  truncated = scan->truncated;

  auto input = ffmpeg::openInput(path);
  if (!input) return fail(input.error());
  AVFormatContext* context = input->get();

  // FFmpeg's reading of a VP9 track's configuration (vpcC) keeps only its
  // colours; the picture format and profile that a copy must write back come
  // from decoding the first picture. Only then: it costs a decode.
  std::vector<int> vp9;
  for (unsigned i = 0; i < context->nb_streams; ++i) {
    const AVCodecParameters* par = context->streams[i]->codecpar;
    if (par->codec_id == AV_CODEC_ID_VP9 && par->format == AV_PIX_FMT_NONE) vp9.push_back(static_cast<int>(i));
  }
  if (!vp9.empty()) {
    for (unsigned i = 0; i < context->nb_streams; ++i) {
      const bool probed = std::find(vp9.begin(), vp9.end(), static_cast<int>(i)) != vp9.end();
      context->streams[i]->discard = probed ? AVDISCARD_DEFAULT : AVDISCARD_ALL;
    }
    // A failure leaves the format unknown, and a copy of the track is refused.
    (void)avformat_find_stream_info(context, nullptr);
    for (unsigned i = 0; i < context->nb_streams; ++i) context->streams[i]->discard = AVDISCARD_DEFAULT;
  }

  if (scan->fragmented) {
    // FFmpeg reads movie fragments lazily as packets are asked for. Walking every
    // packet with all streams discarded makes it parse each fragment's header
    // (skipping the sample data), so the index covers the whole file.
    for (unsigned i = 0; i < context->nb_streams; ++i) context->streams[i]->discard = AVDISCARD_ALL;
    // The walk stops at an error as well as at the end of the file, so a torn last fragment merely
    // ends it. Entries past completeEnd are left out further down.
    ffmpeg::PacketPtr packet = ffmpeg::makePacket();
    while (av_read_frame(context, packet.get()) >= 0) av_packet_unref(packet.get());
  }

  Time longest = Time::zero();
  for (unsigned i = 0; i < context->nb_streams; ++i) {
    AVStream* st = context->streams[i];
    const AVCodecParameters* par = st->codecpar;
    StreamInfo info;
    // FFmpeg's stream number serves as the track ID, not the position in `streams`: for a file
    // with video, data and audio streams the list has two entries, numbered 0 and 2.
    info.index = static_cast<int>(i);
    if (par->codec_type == AVMEDIA_TYPE_VIDEO) {
      info.type = MediaType::video;
    } else if (par->codec_type == AVMEDIA_TYPE_AUDIO) {
      info.type = MediaType::audio;
    } else {
      continue;
    }
    FormatDescription& d = info.description;
    d.mediaType = info.type;
    d.codec = avcodec_get_name(par->codec_id);
    d.width = par->width;
    d.height = par->height;
    d.sampleRate = par->sample_rate;
    d.channelCount = par->ch_layout.nb_channels;
    d.timescale = st->time_base.num == 1 ? st->time_base.den : 0;
    d.extradata.assign(par->extradata, par->extradata + par->extradata_size);
    if (info.type == MediaType::video) {
      if (const char* name = av_get_pix_fmt_name(static_cast<AVPixelFormat>(par->format))) d.pixelFormat = name;
      d.profile = par->profile;
      d.level = par->level;
      d.colorRange = par->color_range;
      d.colorPrimaries = par->color_primaries;
      d.transferFunction = par->color_trc;
      d.yCbCrMatrix = par->color_space;
      d.chromaLocation = par->chroma_location;
      d.pixelAspectWidth = par->sample_aspect_ratio.num;
      d.pixelAspectHeight = par->sample_aspect_ratio.den;
    }

    const int64_t startTs = st->start_time == AV_NOPTS_VALUE ? 0 : st->start_time;
    info.start = ffmpeg::timeFrom(startTs, st->time_base);
    int64_t endTs = st->duration == AV_NOPTS_VALUE ? startTs : startTs + st->duration;
    const int entries = avformat_index_get_entries_count(st);
    // With a time base of 1/30000, a track from 0 with a duration of 90000 ends at 3 seconds; if
    // the first entry past completeEnd has timestamp 60000, it ends at 2 seconds. In a complete
    // file completeEnd is the file size.
    for (int e = 0; e < entries; ++e) {
      const AVIndexEntry* entry = avformat_index_get_entry(st, e);
      if (entry->pos + entry->size > completeEnd) {
        // The first sample of the torn fragment ends the usable track.
        endTs = std::min(endTs, entry->timestamp);
        break;
      }
      info.dataBytes += entry->size;
      ++info.sampleCount;
    }
    if (info.sampleCount == 0) endTs = startTs;
    // An index timestamp is a decoding time and may lie before the first picture's display time,
    // so the end is kept from falling before the start.
    info.end = ffmpeg::timeFrom(std::max(endTs, startTs), st->time_base);
    // A track without a single complete sample adds no time to the movie.
    if (info.sampleCount > 0 && info.end > longest) longest = info.end;
    streams.push_back(std::move(info));
  }
  duration = longest;
  return this;
}

// Takes no lock and relies on load() having succeeded. The result points into `streams` and is
// good only while the state lives.
const StreamInfo* AssetState::stream(int trackID) const {
  for (const StreamInfo& info : streams) {
    if (info.index == trackID) return &info;
  }
  return nullptr;
}

Asset::Asset(std::string path) : state_(std::make_shared<AssetState>()) {
  state_->path = std::move(path);
}

const std::string& Asset::path() const { return state_->path; }

core::Expected<Time, MediaError> Asset::loadDuration() const {
  auto state = state_->load();
  if (!state) return core::unexpected(state.error());
  return (*state)->duration;
}

// Each track holds the shared state, so it stays usable after the Asset is gone. A type the movie
// lacks gives an empty list, not an error.
core::Expected<std::vector<AssetTrack>, MediaError> Asset::loadTracks(MediaType type) const {
  auto state = state_->load();
  if (!state) return core::unexpected(state.error());
  std::vector<AssetTrack> tracks;
  for (const StreamInfo& info : (*state)->streams) {
    if (info.type == type) tracks.emplace_back(state_, info.index, type);
  }
  return tracks;
}

namespace {

core::Expected<const StreamInfo*, MediaError> loadStream(const std::shared_ptr<AssetState>& asset,
                                                         int trackID) {
  auto state = asset->load();
  if (!state) return core::unexpected(state.error());
  const StreamInfo* info = (*state)->stream(trackID);
  if (!info) return core::unexpected(MediaError{MediaErrc::invalid, "no such track"});
  return info;
}

// Zero for a track without a complete sample, so the rates below test for it before they divide.
double trackSeconds(const StreamInfo& info) {
  return info.end.seconds() - info.start.seconds();
}

}  // namespace

core::Expected<std::vector<FormatDescription>, MediaError> AssetTrack::loadFormatDescriptions() const {
  auto info = loadStream(asset_, trackID_);
  if (!info) return core::unexpected(info.error());
  return std::vector<FormatDescription>{(*info)->description};
}

core::Expected<Size, MediaError> AssetTrack::loadNaturalSize() const {
  auto info = loadStream(asset_, trackID_);
  if (!info) return core::unexpected(info.error());
  return Size{static_cast<double>((*info)->description.width),
              static_cast<double>((*info)->description.height)};
}

core::Expected<double, MediaError> AssetTrack::loadEstimatedDataRate() const {
  auto info = loadStream(asset_, trackID_);
  if (!info) return core::unexpected(info.error());
  const double seconds = trackSeconds(**info);
  // Only complete samples are counted: 1,250,000 bytes over 10 seconds give 1,000,000 bits per
  // second.
  return seconds > 0 ? static_cast<double>((*info)->dataBytes) * 8.0 / seconds : 0.0;
}

core::Expected<double, MediaError> AssetTrack::loadNominalFrameRate() const {
  auto info = loadStream(asset_, trackID_);
  if (!info) return core::unexpected(info.error());
  const double seconds = trackSeconds(**info);
  // An average worked out from the samples, not a rate the file states: 300 samples in 10 seconds
  // give 30.
  return seconds > 0 ? static_cast<double>((*info)->sampleCount) / seconds : 0.0;
}

}  // namespace media
