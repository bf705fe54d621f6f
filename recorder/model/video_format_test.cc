/*
 * Checks the limits, the strict text form and the canvas size of output shapes. The tables put
 * values right at and just past each limit, so a comparison that is off by one shows up.
 */
#include "recorder/model/video_format.h"

#include <gtest/gtest.h>

namespace recorder {
namespace {

TEST(ModelVideoFormatTest, SidesAndRatioLimits) {
  struct Case {
    std::int64_t width, height;
    bool valid;
  };
  // The first row names Case so that the loop can deduce the type of the bare rows. 4:13 fails
  // because 3 * 4 = 12 is less than 13.
  for (const Case c : {Case{3, 1, true},
                       {1, 3, true},
                       {1, 1, true},
                       {10000, 10000, true},
                       {10000, 3334, true},
                       {0, 1, false},
                       {1, 0, false},
                       {-5, 5, false},
                       {10001, 5000, false},
                       {10000, 3333, false},
                       {4, 13, false}}) {
    EXPECT_EQ(VideoFormat::make(c.width, c.height).has_value(), c.valid)
        << c.width << ":" << c.height;
  }
}

TEST(ModelVideoFormatTest, StrictNumberForm) {
  EXPECT_EQ(VideoFormat::number("1"), 1);
  EXPECT_EQ(VideoFormat::number("99999"), 99999);
  // The last entry is a digit outside ASCII, which must not count as a number.
  for (const char* bad : {"", "0", "007", "+5", "-5", " 5", "5 ", "100000", "1e3", "٣"}) {
    EXPECT_FALSE(VideoFormat::number(bad).has_value()) << bad;
  }
}

TEST(ModelVideoFormatTest, TextForm) {
  for (const char* good : {"16:9", "9:16", "1:1", "1920:1080", "3:1"}) {
    const auto f = VideoFormat::fromText(good);
    ASSERT_TRUE(f.has_value()) << good;
    EXPECT_EQ(f->text(), good);
  }
  // The rows fail at different steps: 100000:1 in number(), which stops at five digits, but
  // 10001:10000 only in make().
  for (const char* bad : {"16:9:1", "16-9", ":9", "16:", ":", "", "0:9", "16:09", "10001:10000",
                          "4:13", "100000:1", "16::9"}) {
    EXPECT_FALSE(VideoFormat::fromText(bad).has_value()) << bad;
  }
  // Same ratio, different values, same canvas.
  EXPECT_NE(VideoFormat::fromText("1920:1080"), VideoFormat::fromText("16:9"));
  EXPECT_EQ(VideoFormat::fromText("1920:1080")->pixels(), VideoFormat::fromText("16:9")->pixels());
}

TEST(ModelVideoFormatTest, Pixels) {
  struct Case {
    std::int64_t width, height;
    double pw, ph;
  };
  // In the last row the long side comes to 1080.108 and is evened to 1080, so a shape that is
  // nearly square gets a square canvas.
  for (const Case c : {Case{16, 9, 1920, 1080},
                       {9, 16, 1080, 1920},
                       {1, 1, 1080, 1080},
                       {4, 3, 1440, 1080},
                       {4, 5, 1080, 1350},
                       {21, 9, 1920, 822},
                       {3, 1, 1920, 640},
                       {1, 3, 640, 1920},
                       {10000, 9999, 1080, 1080}}) {
    const auto f = VideoFormat::make(c.width, c.height);
    ASSERT_TRUE(f.has_value());
    EXPECT_EQ(f->pixels(), (geometry::Size{c.pw, c.ph})) << c.width << ":" << c.height;
  }
}

}  // namespace
}  // namespace recorder
