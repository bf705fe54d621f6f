#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "core/task.h"
#include "platform/media/asset.h"
#include "platform/media/asset_reader.h"
#include "platform/media/testdata/movie_fixture.h"
#include "recorder/engine/recorder.h"

namespace recorder {
namespace {

namespace fs = std::filesystem;
using media::testdata::MovieRecipe;

class ExportTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = media::testdata::scratchFolder("export_test_" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
  }
  void TearDown() override { fs::remove_all(dir_); }

  std::string path(const std::string& name) const { return (dir_ / name).string(); }

  std::string movie(const std::string& name, MovieRecipe recipe = {}) {
    auto written = media::testdata::writeMovie(path(name), recipe);
    EXPECT_TRUE(written) << written.error().reason;
    return path(name);
  }

  static core::Expected<void, RecorderError> run(const std::string& source, const std::string& destination,
                                                 Recorder::Sound sound,
                                                 std::optional<media::TimeRange> range = std::nullopt) {
    return core::runBlocking(Recorder::exportWalkthrough(source, destination, sound, range));
  }

  static double durationOf(const std::string& file) {
    auto d = media::Asset(file).loadDuration();
    return d ? d->seconds() : -1;
  }

  fs::path dir_;
};

media::TimeRange seconds(double start, double end) {
  return media::TimeRange::fromStartEnd(media::Time::fromSeconds(start, 60000),
                                        media::Time::fromSeconds(end, 60000));
}

TEST_F(ExportTest, CopyPassesVideoSamplesThroughAndMixesBothTracksIntoFlac) {
  const std::string source = movie("tracks.mov", {.seconds = 2});
  const std::string before = media::testdata::fileBytes(source);
  const std::string out = path("walkthrough.mp4");
  ASSERT_TRUE(run(source, out, Recorder::Sound::inQuorvel));

  EXPECT_EQ(media::testdata::probe(out, "stream=codec_type,codec_name,channels,sample_rate,width,height"),
            "codec_name=h264\ncodec_type=video\nwidth=320\nheight=180\n"
            "codec_name=flac\ncodec_type=audio\nsample_rate=48000\nchannels=2\n");
  // The stored pictures are the source's own bytes, at the same times.
  auto in = media::testdata::readStoredSamples(source, media::MediaType::video);
  auto copied = media::testdata::readStoredSamples(out, media::MediaType::video);
  ASSERT_EQ(in.size(), copied.size());
  ASSERT_EQ(in.size(), 60u);
  for (size_t i = 0; i < in.size(); ++i) {
    ASSERT_EQ(in[i].bytes, copied[i].bytes) << "sample " << i;
    ASSERT_NEAR(in[i].seconds, copied[i].seconds, 1e-3) << "sample " << i;
  }
  // Both tones at their full level in both channels: the mono microphone is not
  // lowered by 3 dB and nothing is normalised.
  auto pcm = media::testdata::readMixedPcm(out);
  ASSERT_GT(pcm.size(), 48000u * 2 * 19 / 10);
  std::vector<int16_t> middle(pcm.begin() + 9600, pcm.begin() + 9600 + 48000 * 2);
  for (int channel = 0; channel < 2; ++channel) {
    EXPECT_NEAR(media::testdata::toneLevel(middle, 2, channel, 440), 0.25, 0.02) << channel;
    EXPECT_NEAR(media::testdata::toneLevel(middle, 2, channel, 1000), 0.25, 0.02) << channel;
  }
  // The last picture keeps its time: the copy lasts as long as the source.
  EXPECT_EQ(media::testdata::probe(out, "stream=codec_type,duration").substr(0, 35),
            "codec_type=video\nduration=2.000000\n");
  EXPECT_EQ(media::testdata::fileBytes(source), before);
  // The index comes first, for playback while downloading.
  const std::string bytes = media::testdata::fileBytes(out);
  EXPECT_LT(bytes.find("moov"), bytes.find("mdat"));
}

TEST_F(ExportTest, EverywhereStoresAacAt192kbits) {
  const std::string source = movie("tracks.mov", {.seconds = 3});
  const std::string out = path("share.mp4");
  ASSERT_TRUE(run(source, out, Recorder::Sound::everywhere));
  const std::string audio = media::testdata::probe(out, "stream=codec_name,channels,bit_rate:stream_tags=");
  EXPECT_NE(audio.find("codec_name=aac\nchannels=2\n"), std::string::npos) << audio;
  const auto at = audio.find("codec_name=aac");
  const long bitRate = std::stol(audio.substr(audio.find("bit_rate=", at) + 9));
  EXPECT_NEAR(bitRate, 192000, 30000);
  auto pcm = media::testdata::readMixedPcm(out);
  std::vector<int16_t> middle(pcm.begin() + 48000, pcm.begin() + 48000 * 3);
  EXPECT_NEAR(media::testdata::toneLevel(middle, 2, 1, 1000), 0.25, 0.03);
}

TEST_F(ExportTest, RangeReencodesOnlyThatPartFromItsStart) {
  const std::string source = movie("tracks.mov", {.seconds = 3, .fragmentSeconds = 0.5});
  // A start on a picture's own time, and one while a picture is on screen: that
  // picture opens the range.
  for (double start : {1.0, 1.01}) {
    SCOPED_TRACE(start);
    const std::string out = path("trim.mp4");
    ASSERT_TRUE(run(source, out, Recorder::Sound::inQuorvel, seconds(start, start + 1.0)));
    EXPECT_NEAR(durationOf(out), 1.0, 0.05);
    auto samples = media::testdata::readStoredSamples(out, media::MediaType::video);
    ASSERT_NEAR(samples.size(), 30u, 1);
    double first = samples.front().seconds;
    for (const auto& s : samples) first = std::min(first, s.seconds);
    EXPECT_EQ(first, 0.0);  // the writer's session starts at the range
    auto original = media::testdata::readStoredSamples(source, media::MediaType::video);
    EXPECT_NE(samples[5].bytes, original[35].bytes);  // re-encoded, not copied
    EXPECT_TRUE(samples.front().sync);
    EXPECT_EQ(media::testdata::probe(out, "stream=codec_name,width,height"),
              "codec_name=h264\nwidth=320\nheight=180\ncodec_name=flac\n");
    auto pcm = media::testdata::readMixedPcm(out);
    EXPECT_NEAR(static_cast<double>(pcm.size()) / 2 / 48000, 1.0, 0.03);
    fs::remove(out);
  }
}

// Makes `file` with the ffmpeg program from its test picture: movies that our
// writer, which only speaks H.264, cannot make.
void makeWithFfmpeg(const std::string& file, const std::string& size, const std::string& codec) {
  const std::string command = "ffmpeg -nostdin -v error -f lavfi -i testsrc=size=" + size +
                              ":rate=30 -t 2 -c:v " + codec + " '" + file + "'";
  ASSERT_EQ(std::system(command.c_str()), 0) << command;
}

// The re-encoded video asks for the source's own data rate, but never less than
// 2 Mbit/s. The rate asked for is what the movie's bit-rate box gives as the
// stream's peak while the pictures themselves need less.
TEST_F(ExportTest, RangeAsksForTheSourceDataRateButAtLeast2Mbits) {
  const std::string jpeg = path("jpeg.mov");  // over 2 Mbit/s
  makeWithFfmpeg(jpeg, "320x180", "mjpeg -q:v 1");
  for (const std::string& source : {movie("tracks.mov", {.seconds = 2}), jpeg}) {
    SCOPED_TRACE(source);
    auto tracks = media::Asset(source).loadTracks(media::MediaType::video);
    ASSERT_TRUE(tracks && !tracks->empty());
    const double measured = *tracks->front().loadEstimatedDataRate();
    EXPECT_EQ(measured > 2000000, source == jpeg) << "the sources lie on either side of 2 Mbit/s";
    const int64_t asked = std::max<int64_t>(static_cast<int64_t>(measured), 2000000);
    const std::string out = path("trim.mp4");
    ASSERT_TRUE(run(source, out, Recorder::Sound::inQuorvel, seconds(0.5, 1.5)));
    const std::string bytes = media::testdata::fileBytes(out);
    const size_t box = bytes.find("btrt");
    ASSERT_NE(box, std::string::npos);
    const auto* peak = reinterpret_cast<const unsigned char*>(bytes.data() + box + 8);
    // libx264 keeps its rate in whole kbit/s.
    EXPECT_NEAR((int64_t{peak[0]} << 24) | (peak[1] << 16) | (peak[2] << 8) | peak[3], asked, 1000)
        << "source measured at " << measured;
    fs::remove(out);
  }
}

// Movies from elsewhere may have odd sides, which 4:2:0 H.264 cannot store: a
// trim keeps all but the last column and row instead of failing.
TEST_F(ExportTest, RangeOfAnOddSizedMovieIsReencodedAtTheEvenSizeBelow) {
  const std::string source = path("odd.mov");
  makeWithFfmpeg(source, "321x181", "mjpeg");
  ASSERT_EQ(media::testdata::probe(source, "stream=width,height"), "width=321\nheight=181\n");
  const std::string out = path("trim.mp4");
  ASSERT_TRUE(run(source, out, Recorder::Sound::inQuorvel, seconds(0.5, 1.5)));
  EXPECT_EQ(media::testdata::probe(out, "stream=codec_name,width,height"), "codec_name=h264\nwidth=320\nheight=180\n");
  EXPECT_NEAR(durationOf(out), 1.0, 0.05);
}

// Pictures that cannot be decoded halfway through fail the export once writing
// has begun: no walkthrough is left, and the one already at the destination
// stays as it was.
TEST_F(ExportTest, SourceThatFailsWhileReadingKeepsTheEarlierWalkthrough) {
  const std::string source = path("damaged.mov");
  makeWithFfmpeg(source, "320x180", "mjpeg");
  std::string bytes = media::testdata::fileBytes(source);
  std::fill_n(bytes.begin() + static_cast<ptrdiff_t>(bytes.size() / 2), 20000, '\0');
  std::ofstream(source, std::ios::binary | std::ios::trunc) << bytes;
  const std::string out = path("walkthrough.mp4");
  const std::string earlier = "an earlier walkthrough";
  std::ofstream(out, std::ios::binary) << earlier;
  EXPECT_FALSE(run(source, out, Recorder::Sound::inQuorvel, seconds(0, 1.9)));
  EXPECT_EQ(media::testdata::fileBytes(out), earlier);
  for (const auto& entry : fs::directory_iterator(dir_)) {
    EXPECT_EQ(entry.path().string().find(".sb-"), std::string::npos) << entry.path();
  }
}

TEST_F(ExportTest, VideoOnlySourceGivesVideoOnlyWalkthrough) {
  MovieRecipe recipe{.seconds = 1};
  recipe.systemTone.reset();
  recipe.microphoneTone.reset();
  const std::string out = path("silent.mp4");
  ASSERT_TRUE(run(movie("tracks.mov", recipe), out, Recorder::Sound::inQuorvel));
  EXPECT_EQ(media::testdata::probe(out, "stream=codec_type"), "codec_type=video\n");
}

// Every picture of the file's video track, decoded through our reader; -1 when
// the file cannot be read.
int decodedPictures(const std::string& file) {
  media::Asset asset(file);
  auto tracks = asset.loadTracks(media::MediaType::video);
  if (!tracks || tracks->empty()) return -1;
  auto reader = media::AssetReader::create(asset);
  if (!reader) return -1;
  auto output = std::make_shared<media::AssetReaderTrackOutput>(tracks->front(), media::VideoOutputSettings{});
  (*reader)->add(output);
  if (!(*reader)->startReading()) return -1;
  int pictures = 0;
  while (output->copyNextSampleBuffer()) ++pictures;
  return (*reader)->status() == media::ReaderStatus::completed ? pictures : -1;
}

// Movies a user may have, in each video codec FFmpeg puts into MPEG-4 or
// QuickTime: a copy either carries the codec's configuration, so that the
// walkthrough reads back through our reader sample for sample and decodes, or
// the export fails and leaves nothing.
TEST_F(ExportTest, CopiedVideoOfEveryCodecReadsBackOrTheExportFails) {
  struct Case {
    const char* name;
    const char* file;
    const char* encoder;  // ffmpeg's options
    bool carried;
  } cases[] = {
      {"H.264", "h264.mp4", "-c:v libx264 -pix_fmt yuv420p", true},
      {"HEVC", "hevc.mp4", "-c:v libx265 -x265-params log-level=none -pix_fmt yuv420p", true},
      {"VP9", "vp9.mp4", "-c:v libvpx-vp9 -deadline realtime -cpu-used 8 -pix_fmt yuv420p", true},
      {"VP9 10-bit", "vp9-10.mp4", "-c:v libvpx-vp9 -deadline realtime -cpu-used 8 -pix_fmt yuv420p10le", true},
      {"AV1", "av1.mp4", "-c:v libaom-av1 -cpu-used 8 -pix_fmt yuv420p", true},
      {"MJPEG", "mjpeg.mov", "-c:v mjpeg -pix_fmt yuvj420p", true},
      {"ProRes", "prores.mov", "-c:v prores_ks", false},
  };
  // The video stream's codec and picture format as FFmpeg itself reads them.
  auto videoStream = [](const std::string& file) {
    const std::string all = media::testdata::probe(file, "stream=codec_name,pix_fmt");
    return all.substr(0, all.find("codec_name=", 1));
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string source = path(c.file);
    const std::string command = std::string("ffmpeg -v error -nostdin -y -f lavfi -i testsrc2=size=128x72:rate=10 ") +
                                "-f lavfi -i sine=frequency=440:sample_rate=48000 -t 1 " + c.encoder +
                                " -c:a aac '" + source + "'";
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
    const int sourcePictures = decodedPictures(source);
    ASSERT_EQ(sourcePictures, 10);

    // AAC, not FLAC: FFmpeg's MPEG-4 muxer (5.1) leaks a little when FLAC
    // shares a file with VP9 or MJPEG, which the leak checker would report.
    const std::string out = path("out.mp4");
    const bool exported = static_cast<bool>(run(source, out, Recorder::Sound::everywhere));
    EXPECT_EQ(exported, c.carried);
    if (!exported) {
      EXPECT_FALSE(fs::exists(out));
      continue;
    }
    auto in = media::testdata::readStoredSamples(source, media::MediaType::video);
    auto copied = media::testdata::readStoredSamples(out, media::MediaType::video);
    ASSERT_EQ(copied.size(), in.size());
    for (size_t i = 0; i < in.size(); ++i) EXPECT_EQ(copied[i].bytes, in[i].bytes) << "sample " << i;
    EXPECT_EQ(decodedPictures(out), sourcePictures);
    EXPECT_EQ(videoStream(out), videoStream(source));
    fs::remove(out);
  }
}

// Bad sources: the export fails, leaves no destination and does not touch the source.
TEST_F(ExportTest, BadSourcesFailWithoutLeavingADestination) {
  MovieRecipe audioOnly{.seconds = 1};
  audioOnly.video = false;
  const std::string text = path("notes.mov");
  std::ofstream(text) << "not a movie at all\n";
  const std::string plain = movie("plain.mov", {.seconds = 1, .fragmentSeconds = std::nullopt});
  const std::string torn = path("torn.mov");
  {
    std::string bytes = media::testdata::fileBytes(plain);
    std::ofstream(torn, std::ios::binary) << bytes.substr(0, bytes.size() - 1000);
  }
  const std::string fragmented = movie("fragmented.mov", {.seconds = 1, .fragmentSeconds = 0.5});
  const std::string emptyFragmented = path("empty.mov");
  {
    // Only the header and the empty index: the writer died before a fragment ended.
    std::string bytes = media::testdata::fileBytes(fragmented);
    std::ofstream(emptyFragmented, std::ios::binary) << bytes.substr(0, bytes.find("moof") + 20);
  }
  const std::string zeroBytes = path("zero.mov");
  std::ofstream(zeroBytes).flush();

  struct Case {
    const char* name;
    std::string source;
  } cases[] = {
      {"missing", path("nothing-here.mov")},
      {"text file", text},
      {"zero bytes", zeroBytes},
      {"audio only", movie("audio.mov", audioOnly)},
      {"plain movie cut short", torn},
      {"fragmented movie without a complete fragment", emptyFragmented},
      {"a folder", dir_.string()},
  };
  for (const Case& c : cases) {
    const std::string before = fs::exists(c.source) && fs::is_regular_file(c.source)
                                   ? media::testdata::fileBytes(c.source)
                                   : "";
    const std::string out = path("out.mp4");
    EXPECT_FALSE(run(c.source, out, Recorder::Sound::inQuorvel)) << c.name;
    EXPECT_FALSE(fs::exists(out)) << c.name;
    if (!before.empty()) {
      EXPECT_EQ(media::testdata::fileBytes(c.source), before) << c.name;
    }
  }
  // A plain movie keeps its index at the end: cut anywhere, nothing is readable.
  const std::string plainBytes = media::testdata::fileBytes(plain);
  for (size_t cut = 5; cut < plainBytes.size(); cut += plainBytes.size() / 8) {
    std::ofstream(torn, std::ios::binary | std::ios::trunc) << plainBytes.substr(0, cut);
    EXPECT_FALSE(run(torn, path("out.mp4"), Recorder::Sound::inQuorvel)) << "cut at " << cut;
    EXPECT_FALSE(fs::exists(path("out.mp4"))) << "cut at " << cut;
  }
  for (const auto& entry : fs::directory_iterator(dir_)) {
    EXPECT_EQ(entry.path().string().find(".sb-"), std::string::npos) << entry.path();
  }
}

TEST_F(ExportTest, BadDestinationsFail) {
  const std::string source = movie("tracks.mov", {.seconds = 1});
  const std::string before = media::testdata::fileBytes(source);
  fs::create_directories(path("locked"));
  fs::permissions(path("locked"), fs::perms::owner_read | fs::perms::owner_exec);
  const bool rootIgnoresPermissions = access(path("locked").c_str(), W_OK) == 0;
  EXPECT_FALSE(run(source, path("no/such/folder/out.mp4"), Recorder::Sound::inQuorvel));
  EXPECT_FALSE(run(source, source, Recorder::Sound::inQuorvel)) << "writing over the source";
  if (!rootIgnoresPermissions) {
    EXPECT_FALSE(run(source, path("locked/out.mp4"), Recorder::Sound::inQuorvel));
  }
  fs::permissions(path("locked"), fs::perms::owner_all);
  EXPECT_EQ(media::testdata::fileBytes(source), before);
}

// A working movie whose writer died is recovered up to its last complete
// fragment, wherever it was cut; a cut before the first fragment ended fails.
TEST_F(ExportTest, RecoversTornWorkingMovieUpToItsLastCompleteFragment) {
  const std::string full = movie("full.mov", {.seconds = 3, .fragmentSeconds = 1});
  const std::string bytes = media::testdata::fileBytes(full);
  std::vector<size_t> fragmentEnds;  // byte offsets where a fragment's data ends
  for (size_t at = 0; at + 8 <= bytes.size();) {
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.data() + at);
    const size_t size = (size_t{p[0]} << 24) | (size_t{p[1]} << 16) | (size_t{p[2]} << 8) | p[3];
    if (bytes.compare(at + 4, 4, "mdat") == 0) fragmentEnds.push_back(at + size);
    at += size;
  }
  ASSERT_GE(fragmentEnds.size(), 2u);
  const size_t firstEnd = fragmentEnds[0];
  std::vector<size_t> cuts = {0, 7, 100, firstEnd - 1, firstEnd, firstEnd + 10, fragmentEnds[1] - 3,
                              fragmentEnds[1] + 1, bytes.size() - 1};
  for (size_t cut = 13; cut < bytes.size(); cut += bytes.size() / 16) cuts.push_back(cut);
  for (size_t cut : cuts) {
    const std::string torn = path("torn.mov");
    std::ofstream(torn, std::ios::binary | std::ios::trunc) << bytes.substr(0, cut);
    const std::string out = path("recovered.mp4");
    auto result = run(torn, out, Recorder::Sound::inQuorvel);
    if (cut < firstEnd) {
      EXPECT_FALSE(result) << "cut at " << cut;
      EXPECT_FALSE(fs::exists(out)) << "cut at " << cut;
      continue;
    }
    ASSERT_TRUE(result) << "cut at " << cut;
    const int complete = static_cast<int>(
        std::upper_bound(fragmentEnds.begin(), fragmentEnds.end(), cut) - fragmentEnds.begin());
    EXPECT_NEAR(durationOf(out), std::min(complete * 1.0, durationOf(full)), 0.15) << "cut at " << cut;
    fs::remove(out);
  }
}

}  // namespace
}  // namespace recorder
