#include "platform/media/asset_writer.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <future>
#include <utility>

#include "core/serial_queue.h"
#include "platform/media/asset.h"
#include "platform/media/testdata/movie_fixture.h"

namespace media {
namespace {

namespace fs = std::filesystem;

class AssetWriterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = media::testdata::scratchFolder("asset_writer_test_" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
  }
  void TearDown() override { fs::remove_all(dir_); }
  std::string path(const std::string& name) const { return (dir_ / name).string(); }
  bool folderEmpty() const { return fs::is_empty(dir_); }

  fs::path dir_;
  std::vector<std::unique_ptr<AssetWriter>> writers_;
};

SampleBuffer picture(int width, int height, double seconds) {
  SampleBuffer p = SampleBuffer::makePixels(PixelFormat::yuv420BiPlanarVideoRange, width, height,
                                            Time::fromSeconds(seconds, 90000), Time::fromSeconds(1.0 / 30, 90000));
  for (int y = 0; y < height; ++y) std::fill_n(p.plane(0) + y * p.bytesPerRow(0), width, uint8_t(y));
  for (int y = 0; y < height / 2; ++y) std::fill_n(p.plane(1) + y * p.bytesPerRow(1), width, uint8_t(128));
  return p;
}

SampleBuffer silence(int64_t first, int frames) {
  std::vector<uint8_t> bytes(static_cast<size_t>(frames) * 4, 0);
  return SampleBuffer::makePcm(PcmFormat::s16, 48000, 2, bytes, Time{first, 48000});
}

struct VideoAndFlac {
  std::shared_ptr<AssetWriterInput> video, audio;
};

// A 64 x 64 H.264 input and a stereo FLAC input added to `writer`, which is
// then started with its session at zero.
VideoAndFlac startVideoAndFlac(AssetWriter& writer) {
  VideoAndFlac inputs{
      std::make_shared<AssetWriterInput>(MediaType::video, VideoEncodingSettings{.width = 64, .height = 64}),
      std::make_shared<AssetWriterInput>(MediaType::audio,
                                         AudioEncodingSettings{AudioFormat::flac, 48000, 2, std::nullopt})};
  writer.add(inputs.video);
  writer.add(inputs.audio);
  EXPECT_TRUE(writer.startWriting());
  writer.startSession(Time::zero());
  return inputs;
}

TEST_F(AssetWriterTest, RefusesWhatItCannotWrite) {
  auto missing = AssetWriter::create(path("none/out.mp4"), FileType::mp4);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().code, MediaErrc::notFound);

  auto writer = AssetWriter::create(path("out.mp4"), FileType::mp4);
  ASSERT_TRUE(writer);
  AssetWriterInput noHint(MediaType::video, std::nullopt);
  EXPECT_FALSE((*writer)->canAdd(noHint)) << "passthrough needs a format hint";
  AssetWriterInput crossed(MediaType::audio, VideoEncodingSettings{.width = 64, .height = 64});
  EXPECT_FALSE((*writer)->canAdd(crossed)) << "video settings on an audio input";

  auto video = std::make_shared<AssetWriterInput>(MediaType::video, VideoEncodingSettings{.width = 64, .height = 64});
  (*writer)->add(video);
  EXPECT_FALSE(video->append(picture(64, 64, 0))) << "before startWriting";
  ASSERT_TRUE((*writer)->startWriting());
  EXPECT_FALSE((*writer)->startWriting());
  EXPECT_FALSE(video->append(picture(64, 64, 0))) << "before startSession";
  (*writer)->startSession(Time::zero());
  EXPECT_TRUE(video->append(picture(64, 64, 0)));
  EXPECT_FALSE(video->append(picture(64, 64, 0))) << "a picture at the same time again";
  EXPECT_FALSE(video->append(silence(0, 1024))) << "sound on a video input";
  (*writer)->cancelWriting();
  EXPECT_EQ((*writer)->status(), WriterStatus::cancelled);
  EXPECT_TRUE(folderEmpty());

  // H.264 at 4:2:0 needs at least two pixels a side; the start fails and
  // leaves nothing behind.
  auto thin = AssetWriter::create(path("thin.mp4"), FileType::mp4);
  (*thin)->add(std::make_shared<AssetWriterInput>(MediaType::video, VideoEncodingSettings{.width = 1, .height = 64}));
  EXPECT_FALSE((*thin)->startWriting());
  EXPECT_EQ((*thin)->status(), WriterStatus::failed);
  EXPECT_EQ((*thin)->error()->code, MediaErrc::unsupported);
  EXPECT_TRUE(folderEmpty());
}

// Copied video whose configuration the writer cannot carry is refused at the
// start, before anything is written.
TEST_F(AssetWriterTest, RefusesToCopyVideoItCannotDescribe) {
  struct Case {
    const char* name;
    FormatDescription hint;
  } cases[] = {
      {"VP9 of unknown picture format", {.codec = "vp9", .width = 64, .height = 64, .timescale = 90000}},
      {"MPEG-4 Visual", {.codec = "mpeg4", .width = 64, .height = 64, .timescale = 90000}},
      {"ProRes", {.codec = "prores", .width = 64, .height = 64, .timescale = 90000}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto writer = AssetWriter::create(path("out.mp4"), FileType::mp4);
    (*writer)->add(std::make_shared<AssetWriterInput>(MediaType::video, std::nullopt, c.hint));
    EXPECT_FALSE((*writer)->startWriting());
    EXPECT_EQ((*writer)->error()->code, MediaErrc::unsupported);
    EXPECT_TRUE(folderEmpty());
  }
}

// A plain movie, small and quick, written the way an export writes one.
testdata::MovieRecipe plainMovie() {
  return {.width = 64, .height = 36, .seconds = 0.2, .microphoneTone = std::nullopt,
          .type = FileType::mp4, .fragmentSeconds = std::nullopt};
}

std::vector<std::string> namesIn(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// Writers whose run died leave their temporary files beside the destination;
// only those go: regular files named exactly as the writer names them, of that
// destination, that no live writer holds. A user's folder or file that merely
// shares the prefix stays, whatever it holds.
TEST_F(AssetWriterTest, RemoveLeftoversDeletesOnlyDeadTemporaryFilesOfItsPath) {
  const std::string out = path("walkthrough.mp4");
  std::ofstream(path("walkthrough.mp4.sb-k3j9x0qa")) << "from a run that died";
  std::ofstream(path("walkthrough.mp4.sb-7aa01zzq")) << "from another";
  const char* kept[] = {"walkthrough.mp4", "other.mp4.sb-abcdefgh", "walkthrough.mp4.sb", "notes.txt",
                        "walkthrough.mp4.sb-abcdefg", "walkthrough.mp4.sb-abcdefghi", "walkthrough.mp4.sb-ABCDEFGH",
                        "walkthrough.mp4.sb-abcd efg"};
  for (const char* name : kept) std::ofstream(path(name)) << name;
  fs::create_directory(path("walkthrough.mp4.sb-my notes"));
  std::ofstream(path("walkthrough.mp4.sb-my notes/draft.txt")) << "the user's own";
  fs::create_directory(path("walkthrough.mp4.sb-folder00"));
  std::ofstream(path("walkthrough.mp4.sb-folder00/inside")) << "in a folder of the writer's form";
  fs::create_symlink("notes.txt", path("walkthrough.mp4.sb-link0000"));
  // A writer still at work holds its file locked.
  std::ofstream(path("walkthrough.mp4.sb-live0000")) << "a job at work";
  const int live = ::open(path("walkthrough.mp4.sb-live0000").c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(live, 0);
  ASSERT_EQ(flock(live, LOCK_EX), 0);

  AssetWriter::removeLeftovers(out);
  ::close(live);

  std::vector<std::string> expected(std::begin(kept), std::end(kept));
  for (const char* name : {"walkthrough.mp4.sb-my notes", "walkthrough.mp4.sb-folder00",
                           "walkthrough.mp4.sb-link0000", "walkthrough.mp4.sb-live0000"}) {
    expected.push_back(name);
  }
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(namesIn(dir_), expected);
  EXPECT_TRUE(fs::exists(path("walkthrough.mp4.sb-my notes/draft.txt")));
  EXPECT_TRUE(fs::exists(path("walkthrough.mp4.sb-folder00/inside")));
  EXPECT_TRUE(fs::exists(path("notes.txt")));
  AssetWriter::removeLeftovers(path("missing-folder/out.mp4"));  // nothing to list, nothing happens
}

// Jobs to one destination at the same time: each one's clean-up leaves the
// others' files alone, so every writer completes.
TEST_F(AssetWriterTest, WritersOfOneDestinationDoNotRemoveEachOthersFiles) {
  const std::string out = path("walkthrough.mp4");
  std::vector<std::unique_ptr<AssetWriter>> writers;
  std::vector<std::shared_ptr<AssetWriterInput>> inputs;
  for (int i = 0; i < 4; ++i) {
    auto writer = AssetWriter::create(out, FileType::mp4);
    ASSERT_TRUE(writer);
    inputs.push_back(std::make_shared<AssetWriterInput>(MediaType::video, VideoEncodingSettings{.width = 64, .height = 64}));
    (*writer)->add(inputs.back());
    ASSERT_TRUE((*writer)->startWriting());
    (*writer)->startSession(Time::zero());
    ASSERT_TRUE(inputs.back()->append(picture(64, 64, 0)));
    writers.push_back(std::move(*writer));
  }
  for (size_t i = 0; i < writers.size(); ++i) {
    inputs[i]->markAsFinished();
    writers[i]->finishWriting();
    EXPECT_EQ(writers[i]->status(), WriterStatus::completed) << i;
    AssetWriter::removeLeftovers(out);
  }
  EXPECT_EQ(namesIn(dir_), std::vector<std::string>{"walkthrough.mp4"});
}

// A name of 244 to 255 bytes leaves no room for the temporary suffix: the
// temporary name is cut, never inside a UTF-8 character, and the clean-up
// finds leftovers under the cut name as well as under the full one.
TEST_F(AssetWriterTest, DestinationNamesUpToTheLimitAreWritten) {
  const std::string e = "\xc3\xa9";  // two bytes
  struct Case {
    const char* name;
    std::string file;
  } cases[] = {
      {"244 bytes", std::string(240, 'a') + ".mp4"},
      {"255 bytes", std::string(251, 'b') + ".mp4"},
      {"a character across the cut", std::string(242, 'c') + e + e + e + "x.mp4"},
      {"two-byte characters only", [&] { std::string n; while (n.size() < 250) n += e; return n + ".mp4"; }()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_LE(c.file.size(), 255u);
    const std::string out = path(c.file);
    ASSERT_TRUE(testdata::writeMovie(out, plainMovie()));
    EXPECT_EQ(testdata::readStoredSamples(out, MediaType::video).size(), 6u);

    // A writer cancelled after its start stands in for a run that died: its
    // file is where the clean-up must find it.
    auto writer = AssetWriter::create(out, FileType::mp4);
    auto video = std::make_shared<AssetWriterInput>(MediaType::video, VideoEncodingSettings{.width = 64, .height = 64});
    (*writer)->add(video);
    ASSERT_TRUE((*writer)->startWriting());
    std::string temporary;
    for (const std::string& name : namesIn(dir_)) {
      if (name != c.file) temporary = name;
    }
    ASSERT_FALSE(temporary.empty());
    EXPECT_LE(temporary.size(), 255u);
    EXPECT_EQ(temporary.compare(temporary.size() - 12, 4, ".sb-"), 0) << temporary;
    EXPECT_TRUE(c.file.starts_with(temporary.substr(0, temporary.size() - 12))) << temporary;
    EXPECT_NE(static_cast<unsigned char>(temporary[temporary.size() - 13]) & 0xC0, 0xC0u)
        << "cut after the lead byte of a character";
    writers_.push_back(std::move(*writer));  // keeps the file, and the lock, until dropped
    AssetWriter::removeLeftovers(out);
    EXPECT_EQ(namesIn(dir_).size(), 2u) << "a live writer's file stays";
    const std::string copy = path("saved");
    fs::copy_file(path(temporary), copy);
    writers_.clear();  // cancels: its own file goes
    fs::rename(copy, path(temporary));  // what a run that died would have left
    AssetWriter::removeLeftovers(out);
    EXPECT_EQ(namesIn(dir_), std::vector<std::string>{c.file});
    fs::remove(out);
  }
}

// A walkthrough written over an earlier one keeps its permissions and owner.
TEST_F(AssetWriterTest, ReplacedFileKeepsItsModeAndOwner) {
  const std::string out = path("walkthrough.mp4");
  std::ofstream(out) << "an earlier walkthrough";
  ASSERT_EQ(::chmod(out.c_str(), 0600), 0);
  // Only a privileged process may give a file to someone else.
  const bool privileged = geteuid() == 0;
  const uid_t owner = privileged ? 4321 : geteuid();
  const gid_t group = privileged ? 8765 : getegid();
  if (privileged) {
    ASSERT_EQ(::chown(out.c_str(), owner, group), 0);
  }

  ASSERT_TRUE(testdata::writeMovie(out, plainMovie()));
  struct stat replaced {};
  ASSERT_EQ(::stat(out.c_str(), &replaced), 0);
  EXPECT_EQ(replaced.st_mode & 07777, 0600u);
  EXPECT_EQ(replaced.st_uid, owner);
  EXPECT_EQ(replaced.st_gid, group);
  EXPECT_EQ(testdata::readStoredSamples(out, MediaType::video).size(), 6u);
}

// 4:2:0 H.264 has only even sides: odd-sized pictures are stored one column and
// one row shorter instead of failing the movie.
TEST_F(AssetWriterTest, OddSizedPicturesLoseTheirLastColumnAndRow) {
  struct Case {
    int width, height;
    const char* stored;
  } cases[] = {{65, 63, "width=64\nheight=62\n"}, {64, 63, "width=64\nheight=62\n"}, {65, 64, "width=64\nheight=64\n"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.stored);
    const std::string out = path("odd.mp4");
    auto writer = AssetWriter::create(out, FileType::mp4);
    auto video = std::make_shared<AssetWriterInput>(MediaType::video,
                                                    VideoEncodingSettings{.width = c.width, .height = c.height});
    (*writer)->add(video);
    ASSERT_TRUE((*writer)->startWriting());
    (*writer)->startSession(Time::zero());
    for (int i = 0; i < 10; ++i) ASSERT_TRUE(video->append(picture(c.width, c.height, i / 30.0)));
    video->markAsFinished();
    (*writer)->finishWriting();
    ASSERT_EQ((*writer)->status(), WriterStatus::completed);
    EXPECT_EQ(testdata::probe(out, "stream=width,height"), c.stored);
    EXPECT_EQ(testdata::readStoredSamples(out, MediaType::video).size(), 10u);
  }
}

// Two inputs, each fed from its own queue as fast as it takes samples. The
// video starts alone: it is held back about a second ahead of the silent sound
// input instead of running to its end, and goes on as the sound catches up.
TEST_F(AssetWriterTest, ParallelInputsStayInterleaved) {
  auto writer = AssetWriter::create(path("out.mp4"), FileType::mp4);
  auto [video, audio] = startVideoAndFlac(**writer);
  ASSERT_EQ((*writer)->status(), WriterStatus::writing);

  constexpr int durationSeconds = 4;
  std::atomic<double> audioAt{0}, largestLead{0};
  std::promise<bool> videoHeld;  // true: held back; false: ran to its end
  std::promise<void> videoDone, audioDone;
  bool told = false;
  core::SerialQueue videoQueue("test.video"), audioQueue("test.audio");
  int frame = 0;
  video->requestMediaDataWhenReady(videoQueue, [&] {
    while (video->isReadyForMoreMediaData()) {
      if (frame == durationSeconds * 30) {
        video->markAsFinished();
        if (!std::exchange(told, true)) videoHeld.set_value(false);
        videoDone.set_value();
        return;
      }
      ASSERT_TRUE(video->append(picture(64, 64, frame / 30.0)));
      ++frame;
      largestLead = std::max(largestLead.load(), frame / 30.0 - audioAt);
    }
    if (!std::exchange(told, true)) videoHeld.set_value(true);
  });
  ASSERT_TRUE(videoHeld.get_future().get()) << "the video ran ahead to its end";

  int64_t written = 0;
  audio->requestMediaDataWhenReady(audioQueue, [&] {
    while (audio->isReadyForMoreMediaData()) {
      if (written >= durationSeconds * 48000) {
        audio->markAsFinished();
        audioDone.set_value();
        return;
      }
      ASSERT_TRUE(audio->append(silence(written, 480)));
      written += 480;
      audioAt = written / 48000.0;
    }
  });
  videoDone.get_future().wait();
  audioDone.get_future().wait();
  (*writer)->finishWriting();
  ASSERT_EQ((*writer)->status(), WriterStatus::completed);
  EXPECT_LT(largestLead.load(), 1.2);
  auto duration = Asset(path("out.mp4")).loadDuration();
  ASSERT_TRUE(duration);
  EXPECT_NEAR(duration->seconds(), durationSeconds, 0.1);
}

// The types of a file's top-level boxes, in file order.
std::vector<std::string> topLevelBoxes(const std::string& file) {
  const std::string bytes = testdata::fileBytes(file);
  std::vector<std::string> boxes;
  for (size_t at = 0; at + 8 <= bytes.size();) {
    auto byte = [&](size_t i) { return uint64_t(static_cast<unsigned char>(bytes[at + i])); };
    uint64_t size = byte(0) << 24 | byte(1) << 16 | byte(2) << 8 | byte(3);
    if (size == 1 && at + 16 <= bytes.size()) {
      size = 0;
      for (size_t i = 8; i < 16; ++i) size = size << 8 | byte(i);
    }
    boxes.push_back(bytes.substr(at + 4, 4));
    if (size < 8) break;
    at += size;
  }
  return boxes;
}

// The index goes before the samples whether the room kept for it fits it,
// is outgrown, or none is kept; the samples are the same in every case.
TEST_F(AssetWriterTest, IndexGoesInFrontWithOrWithoutRoomKeptForIt) {
  struct Case {
    const char* name;
    std::optional<double> expectedSeconds;
    std::vector<std::string> boxes;
  };
  const std::vector<Case> cases{
      {"no room", std::nullopt, {"ftyp", "moov", "free", "mdat"}},
      {"room that fits", 2.0, {"ftyp", "moov", "free", "free", "mdat"}},
      {"room outgrown", 0.01, {"ftyp", "moov", "free", "free", "mdat"}},
  };
  std::vector<testdata::StoredSample> firstSound;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string file = path(std::string(c.name) + ".mp4");
    auto writer = AssetWriter::create(file, FileType::mp4);
    (*writer)->shouldOptimizeForNetworkUse = true;
    if (c.expectedSeconds) (*writer)->expectedDuration = Time::fromSeconds(*c.expectedSeconds, 600);
    auto [video, audio] = startVideoAndFlac(**writer);
    ASSERT_EQ((*writer)->status(), WriterStatus::writing);
    for (int frame = 0; frame < 60; ++frame) {
      ASSERT_TRUE(video->append(picture(64, 64, frame / 30.0)));
      std::vector<int16_t> tone(1600 * 2);
      for (size_t i = 0; i < tone.size(); ++i) tone[i] = static_cast<int16_t>((frame * 1600 + i / 2) * 37 % 20000);
      ASSERT_TRUE(audio->append(SampleBuffer::makePcm(
          PcmFormat::s16, 48000, 2, {reinterpret_cast<uint8_t*>(tone.data()), tone.size() * 2},
          Time{frame * 1600LL, 48000})));
    }
    video->markAsFinished();
    audio->markAsFinished();
    (*writer)->finishWriting();
    ASSERT_EQ((*writer)->status(), WriterStatus::completed);

    EXPECT_EQ(topLevelBoxes(file), c.boxes);
    EXPECT_EQ(testdata::readStoredSamples(file, MediaType::video).size(), 60u);
    const std::vector<testdata::StoredSample> sound = testdata::readStoredSamples(file, MediaType::audio);
    ASSERT_FALSE(sound.empty());
    if (firstSound.empty()) firstSound = sound;
    ASSERT_EQ(sound.size(), firstSound.size());
    for (size_t i = 0; i < sound.size(); ++i) {
      ASSERT_EQ(sound[i].bytes, firstSound[i].bytes) << "sample " << i;
      ASSERT_EQ(sound[i].seconds, firstSound[i].seconds) << "sample " << i;
    }
  }
}

}  // namespace
}  // namespace media

namespace media {
namespace {

// What a recording feeds the working movie: BGRA pictures and float PCM stamped
// with host time (nanoseconds of uptime), a session that starts at the first
// picture's host time, and a fragment interval. The movie plays from zero.
TEST_F(AssetWriterTest, TakesWhatARecordingFeeds) {
  const std::string file = path("tracks.mov");
  auto writer = AssetWriter::create(file, FileType::quickTimeMovie);
  (*writer)->movieFragmentInterval = Time::fromSeconds(0.5, 600);
  auto video = std::make_shared<AssetWriterInput>(MediaType::video, VideoEncodingSettings{.width = 64, .height = 36});
  auto system = std::make_shared<AssetWriterInput>(
      MediaType::audio, AudioEncodingSettings{AudioFormat::aac, 48000, 2, 128000});
  auto microphone = std::make_shared<AssetWriterInput>(
      MediaType::audio, AudioEncodingSettings{AudioFormat::aac, 48000, 1, 128000});
  for (const auto& input : {video, system, microphone}) {
    input->setExpectsMediaDataInRealTime(true);
    (*writer)->add(input);
  }
  ASSERT_TRUE((*writer)->startWriting());
  const int64_t began = 123456789012345;  // ns of uptime
  (*writer)->startSession(Time{began, 1000000000});
  for (int frame = 0; frame < 45; ++frame) {
    const int64_t at = began + frame * 33333333LL;
    SampleBuffer bgra = SampleBuffer::makePixels(PixelFormat::bgra, 64, 36, Time{at, 1000000000}, Time::invalid());
    for (int y = 0; y < 36; ++y) std::fill_n(bgra.plane(0) + y * bgra.bytesPerRow(0), 64 * 4, uint8_t(255));
    ASSERT_TRUE(video->append(bgra));
    std::vector<float> stereo(1600 * 2, 0.25f), mono(1600, -0.25f);
    ASSERT_TRUE(system->append(SampleBuffer::makePcm(
        PcmFormat::f32, 48000, 2, {reinterpret_cast<uint8_t*>(stereo.data()), stereo.size() * 4}, Time{at, 1000000000})));
    ASSERT_TRUE(microphone->append(SampleBuffer::makePcm(
        PcmFormat::f32, 48000, 1, {reinterpret_cast<uint8_t*>(mono.data()), mono.size() * 4}, Time{at, 1000000000})));
  }
  for (const auto& input : {video, system, microphone}) input->markAsFinished();
  (*writer)->finishWriting();
  ASSERT_EQ((*writer)->status(), WriterStatus::completed);

  auto duration = Asset(file).loadDuration();
  ASSERT_TRUE(duration);
  EXPECT_NEAR(duration->seconds(), 1.5, 0.06);
  auto stored = testdata::readStoredSamples(file, MediaType::video);
  ASSERT_EQ(stored.size(), 45u);
  EXPECT_EQ(stored.front().seconds, 0.0);
  EXPECT_EQ(testdata::probe(file, "stream=codec_name,width,height,channels"),
            "codec_name=h264\nwidth=64\nheight=36\ncodec_name=aac\nchannels=2\ncodec_name=aac\nchannels=1\n");
}

TEST_F(AssetWriterTest, AFragmentedMovieNeverGoesOverAFileAlreadyThere) {
  { std::ofstream(path("tracks.mov")) << "left by a crash"; }
  auto writer = AssetWriter::create(path("tracks.mov"), FileType::quickTimeMovie);
  ASSERT_TRUE(writer);
  (*writer)->movieFragmentInterval = Time{5, 1};
  (*writer)->add(std::make_shared<AssetWriterInput>(MediaType::video, VideoEncodingSettings{.width = 64, .height = 64}));
  EXPECT_FALSE((*writer)->startWriting());
  EXPECT_EQ((*writer)->status(), WriterStatus::failed);
  EXPECT_EQ(testdata::fileBytes(path("tracks.mov")), "left by a crash");
}

}  // namespace
}  // namespace media
