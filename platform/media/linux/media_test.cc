#include <gtest/gtest.h>

#include <filesystem>

#include "platform/media/asset.h"
#include "platform/media/asset_reader.h"
#include "platform/media/testdata/movie_fixture.h"

namespace media {
namespace {

TEST(MediaSmoke, WritesAndReadsBack) {
  auto dir = std::filesystem::temp_directory_path() / "media_smoke";
  std::filesystem::create_directories(dir);
  auto path = (dir / "tracks.mov").string();
  auto written = testdata::writeMovie(path, {});
  ASSERT_TRUE(written) << written.error().reason;
  Asset asset(path);
  auto duration = asset.loadDuration();
  ASSERT_TRUE(duration) << duration.error().reason;
  EXPECT_NEAR(duration->seconds(), 2.0, 0.1);
}

}  // namespace
}  // namespace media

namespace media {
namespace {

// Two loud tracks of one tone sum past full scale: the mix clips instead of
// wrapping around or scaling the sum down, and the mono track reaches both
// channels alike.
TEST(AudioMix, SumsAtFullLevelAndClips) {
  auto dir = std::filesystem::temp_directory_path() / "media_mix_clip";
  std::filesystem::create_directories(dir);
  auto path = (dir / "loud.mov").string();
  testdata::MovieSpec spec{.seconds = 1, .systemTone = 500, .systemLevel = 0.8,
                           .microphoneTone = 500, .microphoneLevel = 0.8};
  ASSERT_TRUE(testdata::writeMovie(path, spec));
  auto pcm = testdata::readMixedPcm(path);
  ASSERT_GT(pcm.size(), 48000u);
  int clipped = 0;
  for (size_t i = 4800; i + 1 < pcm.size() - 4800; i += 2) {
    ASSERT_EQ(pcm[i], pcm[i + 1]) << "frame " << i / 2;
    if (pcm[i] == 32767 || pcm[i] == -32768) ++clipped;
  }
  EXPECT_GT(clipped, 1000);  // 1.6 times full scale spends much of each cycle clipped
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace media
