#include "platform/media/linux/ffmpeg_util.h"

#include <cerrno>
#include <mutex>

#include "core/expected.h"

namespace media::ffmpeg {

MediaError errorFrom(int averror, const std::string& what) {
  char text[AV_ERROR_MAX_STRING_SIZE] = {};
  av_strerror(averror, text, sizeof text);
  std::string reason = what + ": " + text;
  switch (averror) {
    case AVERROR(ENOENT):
    case AVERROR(ENOTDIR):
      return {MediaErrc::notFound, reason};
    case AVERROR(EACCES):
    case AVERROR(EPERM):
    case AVERROR(EROFS):
      return {MediaErrc::denied, reason};
    case AVERROR_INVALIDDATA:
      return {MediaErrc::notMovie, reason};
    case AVERROR_EOF:
      return {MediaErrc::unreadable, reason};
    case AVERROR_DECODER_NOT_FOUND:
    case AVERROR_ENCODER_NOT_FOUND:
    case AVERROR_DEMUXER_NOT_FOUND:
    case AVERROR_MUXER_NOT_FOUND:
    case AVERROR_PATCHWELCOME:
    case AVERROR_EXPERIMENTAL:
      return {MediaErrc::unsupported, reason};
    case AVERROR(EINVAL):
      return {MediaErrc::invalid, reason};
    default:
      return {MediaErrc::io, reason};
  }
}

SwrPtr makeResampler(const AVChannelLayout& outLayout, AVSampleFormat outFormat, int outRate,
                     const AVChannelLayout& inLayout, AVSampleFormat inFormat, int inRate) {
  SwrContext* swr = nullptr;
  // The layouts are only read; this FFmpeg's declaration lacks the const.
  if (swr_alloc_set_opts2(&swr, const_cast<AVChannelLayout*>(&outLayout), outFormat, outRate,
                          const_cast<AVChannelLayout*>(&inLayout), inFormat, inRate, 0, nullptr) < 0) {
    return nullptr;
  }
  SwrPtr resampler(swr);
  if (swr_init(swr) < 0) return nullptr;
  return resampler;
}

void silenceLibraries() {
  // The libraries report to standard error by default; the programs that use this
  // layer never write there, and every failure reaches the caller as a value.
  static std::once_flag once;
  std::call_once(once, [] { av_log_set_level(AV_LOG_QUIET); });
}

core::Expected<InputPtr, MediaError> openInput(const std::string& path, int readBlock) {
  silenceLibraries();
  AVFormatContext* raw = nullptr;
  AVDictionary* options = nullptr;
  if (readBlock > 0) av_dict_set_int(&options, "blocksize", readBlock, 0);
  // Only QuickTime-family files are movies here; probing for other formats would
  // let a stray text or audio file pass as one.
  int rc = avformat_open_input(&raw, path.c_str(), av_find_input_format("mov"), &options);
  av_dict_free(&options);
  if (rc < 0) return core::unexpected(errorFrom(rc, "open " + path));
  // No avformat_find_stream_info: a movie's sample descriptions already say all
  // that the layer needs (codec, size, rate, channels, setup bytes), and probing
  // decodes pictures, some 75 ms per open of a 1080p movie.
  return InputPtr(raw);
}

}  // namespace media::ffmpeg
