/*
 * Encodes one flat-coloured picture to a single JPEG by filling a planar frame and passing it
 * through the encoder once. The smart pointers release the codec objects on each early return.
 */
#include "platform/camera/testdata/mjpeg_picture.h"

#include <cstring>

#include "platform/media/linux/ffmpeg_util.h"

namespace camera {

std::vector<uint8_t> encodeMjpeg(int width, int height, std::span<const uint8_t> luma, uint8_t u, uint8_t v) {
  // The cast widens the product to size_t, and a short plane is refused before the row copies
  // could read past it.
  if (luma.size() < static_cast<size_t>(width) * height) return {};
  media::ffmpeg::silenceLibraries();
  const AVCodec* codec = avcodec_find_encoder(AV_CODEC_ID_MJPEG);
  if (!codec) return {};
  media::ffmpeg::CodecPtr context(avcodec_alloc_context3(codec));
  context->width = width;
  context->height = height;
  context->pix_fmt = AV_PIX_FMT_YUVJ422P;
  context->time_base = {1, 30};
  if (avcodec_open2(context.get(), codec, nullptr) < 0) return {};
  auto frame = media::ffmpeg::makeFrame();
  frame->width = width;
  frame->height = height;
  frame->format = AV_PIX_FMT_YUVJ422P;
  if (av_frame_get_buffer(frame.get(), 0) < 0) return {};
  for (int y = 0; y < height; ++y) {
    // Copied row by row because linesize may exceed the width through padding.
    std::memcpy(frame->data[0] + y * frame->linesize[0], luma.data() + static_cast<size_t>(y) * width,
                static_cast<size_t>(width));
    // 4:2:2 halves chroma across but not down: a 640 x 480 picture has 320 chroma bytes in each of
    // 480 rows.
    std::memset(frame->data[1] + y * frame->linesize[1], u, static_cast<size_t>(width / 2));
    std::memset(frame->data[2] + y * frame->linesize[2], v, static_cast<size_t>(width / 2));
  }
  auto packet = media::ffmpeg::makePacket();
  if (avcodec_send_frame(context.get(), frame.get()) < 0 ||
      avcodec_receive_packet(context.get(), packet.get()) < 0) {
    return {};
  }
  return {packet->data, packet->data + packet->size};
}

}  // namespace camera
