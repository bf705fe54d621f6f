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
