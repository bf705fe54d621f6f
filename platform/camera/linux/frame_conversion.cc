/*
 * Turns camera pictures into opaque BGRA in a PixelBuffer the caller has already sized. YUYV goes
 * through integer arithmetic straight into the target's rows, with nothing kept between calls.
 * MJPEG passes through a decoder and then a scaler, both held in State from one picture to the
 * next, and the target's size decides the output size. Either path returns false for a picture it
 * can't use, and the target is marked opaque only on success.
 */
#include "platform/camera/linux/frame_conversion.h"

#include <algorithm>

#include "platform/media/linux/ffmpeg_util.h"

namespace camera::linux_camera {

namespace {

uint8_t clamp(int value) { return static_cast<uint8_t>(std::clamp(value, 0, 255)); }

}  // namespace

bool convertYuyv(std::span<const uint8_t> source, std::size_t bytesPerRow, image::PixelBuffer& target) {
  const int width = target.width();
  const int height = target.height();
  const std::size_t rowBytes = static_cast<std::size_t>(width) * 2;
  // The last row need not carry its padding. For 6 x 3 pixels at 16 bytes a row, 16 * 2 + 12 = 44
  // bytes are enough.
  if (bytesPerRow < rowBytes || height <= 0 ||
      source.size() < bytesPerRow * static_cast<std::size_t>(height - 1) + rowBytes) {
    return false;
  }
  for (int y = 0; y < height; ++y) {
    const uint8_t* in = source.data() + bytesPerRow * static_cast<std::size_t>(y);
    uint8_t* out = target.row(y);
    // Two pixels share one U and one V: Y0 U Y1 V.
    for (int x = 0; x < width; x += 2, in += 4) {
      const int u = in[1] - 128;
      const int v = in[3] - 128;
      // Factors are scaled by 256, and the 128 rounds the later shift by 8. White, Y = 235 with
      // neutral chroma, gives 298 * 219 + 128 = 65390, and 65390 >> 8 = 255.
      const int red = 409 * v + 128;
      const int green = -100 * u - 208 * v + 128;
      const int blue = 516 * u + 128;
      for (int half = 0; half < 2 && x + half < width; ++half) {
        const int luma = 298 * (in[half * 2] - 16);
        uint8_t* pixel = out + 4 * (x + half);
        pixel[0] = clamp((luma + blue) >> 8);
        pixel[1] = clamp((luma + green) >> 8);
        pixel[2] = clamp((luma + red) >> 8);
        pixel[3] = 255;
      }
    }
  }
  target.setOpaque(true);
  return true;
}

struct MjpegDecoder::State {
  // Stays null when the decoder can't be found or opened; decode then returns false for every
  // picture.
  media::ffmpeg::CodecPtr codec;
  media::ffmpeg::PacketPtr packet = media::ffmpeg::makePacket();
  media::ffmpeg::FramePtr frame = media::ffmpeg::makeFrame();
  SwsContext* scaler = nullptr;  // cached across pictures of one size

  ~State() { sws_freeContext(scaler); }
};

MjpegDecoder::MjpegDecoder() : state_(std::make_unique<State>()) {
  media::ffmpeg::silenceLibraries();
  if (const AVCodec* mjpeg = avcodec_find_decoder(AV_CODEC_ID_MJPEG)) {
    media::ffmpeg::CodecPtr codec(avcodec_alloc_context3(mjpeg));
    if (codec && avcodec_open2(codec.get(), mjpeg, nullptr) == 0) state_->codec = std::move(codec);
  }
}

MjpegDecoder::~MjpegDecoder() = default;

bool MjpegDecoder::decode(std::span<const uint8_t> source, image::PixelBuffer& target) {
  State& s = *state_;
  if (!s.codec || source.empty() || !s.packet || !s.frame) return false;
  // The packet borrows the camera's buffer: the decoder is done with it
  // before this returns, since every MJPEG packet is one whole picture.
  s.packet->data = const_cast<uint8_t*>(source.data());
  s.packet->size = static_cast<int>(source.size());
  const int sent = avcodec_send_packet(s.codec.get(), s.packet.get());
  s.packet->data = nullptr;
  s.packet->size = 0;
  if (sent < 0 || avcodec_receive_frame(s.codec.get(), s.frame.get()) < 0) return false;
  AVFrame* frame = s.frame.get();
  // The old context is handed in and may be freed, so the result must replace it even when null.
  s.scaler = sws_getCachedContext(s.scaler, frame->width, frame->height, static_cast<AVPixelFormat>(frame->format),
                                  target.width(), target.height(), AV_PIX_FMT_BGRA, SWS_BILINEAR, nullptr,
                                  nullptr, nullptr);
  bool ok = false;
  if (s.scaler) {
    uint8_t* planes[4] = {target.data(), nullptr, nullptr, nullptr};
    int strides[4] = {static_cast<int>(target.bytesPerRow()), 0, 0, 0};
    ok = sws_scale(s.scaler, frame->data, frame->linesize, 0, frame->height, planes, strides) > 0;
  }
  // Runs before either return, so the decoded picture isn't held until the next call.
  av_frame_unref(frame);
  if (!ok) return false;
  // libswscale leaves BGRA's fourth byte as the source had none: set it.
  for (int y = 0; y < target.height(); ++y) {
    uint8_t* row = target.row(y);
    for (int x = 0; x < target.width(); ++x) row[4 * x + 3] = 255;
  }
  target.setOpaque(true);
  return true;
}

}  // namespace camera::linux_camera
