#include "platform/media/asset.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "platform/media/asset_reader.h"
#include "platform/media/testdata/movie_fixture.h"

namespace media {
namespace {

using testdata::MovieRecipe;

// What the export loads from a working movie: duration, tracks by type and
// what each track holds.
TEST(Asset, LoadsAWorkingMovie) {
  const std::string dir = testdata::scratchFolder("asset_loads");
  const std::string path = dir + "/tracks.mov";
  ASSERT_TRUE(testdata::writeMovie(path, {.seconds = 2, .fragmentSeconds = 0.5, .videoBitRate = 800000}));
  Asset asset(path);
  auto duration = asset.loadDuration();
  ASSERT_TRUE(duration) << duration.error().reason;
  EXPECT_NEAR(duration->seconds(), 2.0, 0.05);

  auto video = asset.loadTracks(MediaType::video);
  ASSERT_TRUE(video);
  ASSERT_EQ(video->size(), 1u);
  auto descriptions = video->front().loadFormatDescriptions();
  ASSERT_TRUE(descriptions);
  ASSERT_EQ(descriptions->size(), 1u);
  EXPECT_EQ(descriptions->front().codec, "h264");
  EXPECT_FALSE(descriptions->front().extradata.empty());  // avcC, needed to copy the samples
  auto size = video->front().loadNaturalSize();
  EXPECT_EQ(size->width, 320);
  EXPECT_EQ(size->height, 180);
  EXPECT_NEAR(*video->front().loadNominalFrameRate(), 30, 0.5);
  size_t bytes = 0;
  for (const auto& sample : testdata::readStoredSamples(path, MediaType::video)) bytes += sample.bytes.size();
  EXPECT_NEAR(*video->front().loadEstimatedDataRate(), bytes * 8 / 2.0, bytes * 8 / 2.0 * 0.03);

  auto audio = asset.loadTracks(MediaType::audio);
  ASSERT_TRUE(audio);
  ASSERT_EQ(audio->size(), 2u);
  auto system = audio->at(0).loadFormatDescriptions();
  auto microphone = audio->at(1).loadFormatDescriptions();
  EXPECT_EQ(system->front().codec, "aac");
  EXPECT_EQ(system->front().channelCount, 2);
  EXPECT_EQ(microphone->front().channelCount, 1);
  EXPECT_EQ(microphone->front().sampleRate, 48000);
  std::filesystem::remove_all(dir);
}

TEST(Asset, LoadFailuresSayWhy) {
  const std::string dir = testdata::scratchFolder("asset_failures");
  {
    std::FILE* text = std::fopen((dir + "/notes.mov").c_str(), "w");
    std::fputs("not a movie\n", text);
    std::fclose(text);
  }
  struct Case {
    const char* name;
    MediaErrc code;
  } cases[] = {{"missing.mov", MediaErrc::notFound}, {"notes.mov", MediaErrc::notMovie}};
  for (const Case& c : cases) {
    Asset asset(dir + "/" + c.name);
    auto duration = asset.loadDuration();
    ASSERT_FALSE(duration) << c.name;
    EXPECT_EQ(duration.error().code, c.code) << c.name;
    EXPECT_FALSE(asset.loadTracks(MediaType::video)) << c.name;
  }
  std::filesystem::remove_all(dir);
}

// Two loud tracks of one tone sum past full scale: the mix clips instead of
// wrapping around or scaling the sum down, and the mono track reaches both
// channels alike.
TEST(AudioMix, SumsAtFullLevelAndClips) {
  const std::string dir = testdata::scratchFolder("audio_mix_clips");
  const std::string path = dir + "/loud.mov";
  testdata::MovieRecipe recipe{.seconds = 1, .systemTone = 500, .systemLevel = 0.8,
                           .microphoneTone = 500, .microphoneLevel = 0.8};
  ASSERT_TRUE(testdata::writeMovie(path, recipe));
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

// A microphone stored at 44.1 kHz is resampled into the 48 kHz mix at its full
// level and to its very end.
TEST(AudioMix, ResamplesTracksOfOtherRates) {
  const std::string dir = testdata::scratchFolder("audio_mix_rates");
  const std::string path = dir + "/tracks.mov";
  MovieRecipe recipe{.seconds = 2, .microphoneRate = 44100};
  recipe.systemTone.reset();
  ASSERT_TRUE(testdata::writeMovie(path, recipe));
  auto pcm = testdata::readMixedPcm(path);
  EXPECT_NEAR(pcm.size() / 2 / 48000.0, 2.0, 0.05);
  std::vector<int16_t> middle(pcm.begin() + 48000, pcm.begin() + 48000 * 3);
  EXPECT_NEAR(testdata::toneLevel(middle, 2, 0, 1000), 0.25, 0.02);
  EXPECT_NEAR(testdata::toneLevel(middle, 2, 1, 1000), 0.25, 0.02);
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace media
