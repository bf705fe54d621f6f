/*
 * Sends six pooled pictures through an adaptor and a movie writer, then reads the movie back to
 * check their colours and times. Along the way it checks that the pool is offered only while the
 * writer runs, and that pictures return to it.
 */
#include "platform/media/pixel_buffer_adaptor.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "platform/media/testdata/movie_fixture.h"

namespace media {
namespace {

// Goes row by row through row(), so padding between rows does no harm. On a little-endian machine
// 0xFFFF0000 lies in memory as 00 00 FF FF, which is B, G, R, A for opaque red.
void fill(image::PixelBuffer& buffer, uint32_t bgra) {
  for (int y = 0; y < buffer.height(); ++y) {
    std::fill_n(reinterpret_cast<uint32_t*>(buffer.row(y)), buffer.width(), bgra);
  }
}

TEST(PixelBufferAdaptor, PooledPicturesReachTheMovieAndTheirBuffersComeBack) {
  const std::string dir = testdata::scratchFolder("pixel_buffer_adaptor_test");
  const std::string path = dir + "/tracks.mov";
  auto writer = AssetWriter::create(path, FileType::quickTimeMovie);
  ASSERT_TRUE(writer);
  (*writer)->movieFragmentInterval = Time{5, 1};
  auto input = std::make_shared<AssetWriterInput>(MediaType::video,
                                                  VideoEncodingSettings{.width = 64, .height = 48});
  input->setExpectsMediaDataInRealTime(true);
  PixelBufferAdaptor adaptor(input, {.width = 64, .height = 48});
  (*writer)->add(input);
  EXPECT_EQ(adaptor.pixelBufferPool(), nullptr) << "no pool before the writer starts";
  ASSERT_TRUE((*writer)->startWriting());
  (*writer)->startSession(Time{0, 30});

  image::PixelBufferPool* pool = adaptor.pixelBufferPool();
  ASSERT_NE(pool, nullptr);
  for (int frame = 0; frame < 6; ++frame) {
    auto buffer = pool->create();
    ASSERT_TRUE(buffer);
    fill(**buffer, frame < 3 ? 0xFFFF0000u : 0xFF0000FFu);  // red, then blue
    ASSERT_TRUE(adaptor.append(std::move(*buffer), Time{frame, 30}));
  }
  // Each buffer was moved into append, so the test keeps none alive and a free one must have been
  // released further down.
  EXPECT_GE(pool->freeCount(), 1u) << "the encoder let go of the pixels it converted";
  // Refused by the adaptor's own size check before it reaches the input, so the movie still holds
  // six pictures.
  auto wrongSize = image::PixelBuffer::make(32, 32);
  EXPECT_FALSE(adaptor.append(std::make_shared<image::PixelBuffer>(std::move(*wrongSize)), Time{7, 30}));

  input->markAsFinished();
  (*writer)->finishWriting();
  ASSERT_EQ((*writer)->status(), WriterStatus::completed);
  EXPECT_EQ(adaptor.pixelBufferPool(), nullptr) << "no pool once the writer stopped";

  const auto pictures = testdata::readPictures(path);
  ASSERT_EQ(pictures.size(), 6u);
  for (size_t i = 0; i < pictures.size(); ++i) {
    // Samples the centre of the 64 x 48 picture; the loose thresholds leave room for colour
    // conversion and encoding to shift the values.
    const uint32_t c = pictures[i].rgb(32, 24);
    const bool red = (c >> 16 & 0xFF) > 200 && (c & 0xFF) < 60;
    const bool blue = (c & 0xFF) > 200 && (c >> 16 & 0xFF) < 60;
    EXPECT_TRUE(i < 3 ? red : blue) << "picture " << i << " is " << std::hex << c;
    EXPECT_NEAR(pictures[i].seconds, i / 30.0, 1e-3);
  }
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace media
