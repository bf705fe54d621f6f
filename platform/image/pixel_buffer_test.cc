/*
 * Exercises buffers and their pool through the public interface: row layout, refused sizes, and
 * when memory is released or reused. The lifetime tests use inner scopes to force destruction at a
 * known point, then check a counter or the pool's free count.
 */
#include "platform/image/pixel_buffer.h"

#include <gtest/gtest.h>

#include "platform/image/pixel_buffer_pool.h"

namespace image {
namespace {

TEST(ImagePixelBufferTest, RowsAreAlignedAndZeroed) {
  auto b = PixelBuffer::make(3, 2);
  ASSERT_TRUE(b);
  EXPECT_EQ(b->bytesPerRow() % 64, 0u);
  EXPECT_GE(b->bytesPerRow(), 12u);
  EXPECT_EQ(b->pixel(2, 1), 0u);
  // Column 2 starts at byte 2 x 4 = 8 of its row.
  b->row(1)[8] = 0x11;   // B
  b->row(1)[9] = 0x22;   // G
  b->row(1)[10] = 0x33;  // R
  b->row(1)[11] = 0x44;  // A
  EXPECT_EQ(b->pixel(2, 1), 0x44332211u);
}

TEST(ImagePixelBufferTest, BadSizesAreRefused) {
  // The last pair, 65536 wide, is over the limit of 32768 per side.
  for (auto [w, h] : {std::pair{0, 1}, {1, 0}, {-1, 5}, {1 << 16, 1}}) {
    auto b = PixelBuffer::make(w, h);
    ASSERT_FALSE(b);
    EXPECT_EQ(b.error(), ImageError::invalidSize);
  }
  std::uint8_t bytes[16];
  EXPECT_FALSE(PixelBuffer::wrap(bytes, 2, 2, 7, nullptr));  // row shorter than 2 pixels
  EXPECT_FALSE(PixelBuffer::wrap(nullptr, 2, 2, 8, nullptr));
}

TEST(ImagePixelBufferTest, WrappedMemoryIsReleasedOnceByItsLastOwner) {
  std::uint8_t bytes[32] = {};
  int released = 0;
  {
    auto b = PixelBuffer::wrap(bytes, 2, 2, 16, [&] { ++released; });
    ASSERT_TRUE(b);
    // The emptied source is destroyed in this scope too, so the count of 1 below shows that it
    // released nothing.
    PixelBuffer moved = std::move(*b);
    EXPECT_EQ(moved.data(), bytes);
    EXPECT_EQ(released, 0);
  }
  EXPECT_EQ(released, 1);
}

TEST(ImagePixelBufferPoolTest, ReturnedBuffersAreReused) {
  auto pool = PixelBufferPool::make(4, 4);
  ASSERT_TRUE(pool);
  const PixelBuffer* first;
  {
    auto a = (*pool)->create();
    ASSERT_TRUE(a);
    first = a->get();
    EXPECT_EQ((*a)->width(), 4);
    auto b = (*pool)->create();
    ASSERT_TRUE(b);
    EXPECT_NE(b->get(), first);
  }
  // The pool starts with one buffer, which `a` takes; `b` has to allocate a second, and both come
  // back.
  EXPECT_EQ((*pool)->freeCount(), 2u);
  auto again = (*pool)->create();
  ASSERT_TRUE(again);
  EXPECT_TRUE(again->get() == first || (*pool)->freeCount() == 1u);
  EXPECT_EQ((*pool)->freeCount(), 1u);
}

TEST(ImagePixelBufferPoolTest, BoundedPoolRefusesThenRecovers) {
  auto pool = PixelBufferPool::make(2, 2, 1);
  ASSERT_TRUE(pool);
  auto held = (*pool)->create();
  ASSERT_TRUE(held);
  auto refused = (*pool)->create();
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), ImageError::exhausted);
  // Dropping the last holder runs the deleter, which brings the lent count from 1 back to 0 and
  // makes room under the bound.
  held->reset();
  EXPECT_TRUE((*pool)->create());
  EXPECT_FALSE(PixelBufferPool::make(0, 2));
}

TEST(ImagePixelBufferPoolTest, BuffersOutliveThePool) {
  std::shared_ptr<PixelBuffer> kept;
  {
    auto pool = PixelBufferPool::make(8, 8);
    ASSERT_TRUE(pool);
    auto b = (*pool)->create();
    ASSERT_TRUE(b);
    kept = *b;
  }
  // Byte 31 is the alpha of column 7 (7 x 4 + 3), in the last pixel of the picture.
  kept->row(7)[31] = 1;  // still valid memory; freed when released (checked by ASan)
  kept.reset();
}

}  // namespace
}  // namespace image
