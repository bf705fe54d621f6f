// Runs the built screenreel program the way the host does and checks what it
// leaves behind: the exit status, the destination file and silence on both
// standard streams.
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <thread>

#include "platform/media/asset.h"
#include "platform/media/testdata/movie_fixture.h"
#include "testing/child_process.h"

namespace recorder {
namespace {

namespace fs = std::filesystem;

class ScreenreelTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* bin = std::getenv("COMPANIONS_BIN");
    ASSERT_NE(bin, nullptr) << "COMPANIONS_BIN names the folder of built programs";
    bin_ = bin;
    dir_ = media::testdata::scratchFolder("screenreel_test_" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
  }
  void TearDown() override { fs::remove_all(dir_); }

  std::string path(const std::string& name) const { return (dir_ / name).string(); }

  // Starts `program` with `args`, its output streams into files in the test
  // folder; `inChild` runs in the child before the program starts.
  std::unique_ptr<testbed::ChildProcess> spawn(const std::string& program, const std::vector<std::string>& args,
                                               std::function<void()> inChild = {}) {
    std::vector<std::string> argv{program};
    argv.insert(argv.end(), args.begin(), args.end());
    testbed::ChildOptions options;
    options.input = testbed::Stream::inherited();
    options.output = testbed::Stream::file(path("stdout"));
    options.errors = testbed::Stream::file(path("stderr"));
    options.inChild = std::move(inChild);
    return std::make_unique<testbed::ChildProcess>(program, argv, std::move(options));
  }

  // Runs screenreel and gives its exit status; it must print nothing.
  int screenreel(const std::vector<std::string>& args) {
    const int status = spawn((bin_ / "screenreel").string(), args)->wait();
    EXPECT_EQ(fs::file_size(path("stdout")), 0u);
    EXPECT_EQ(fs::file_size(path("stderr")), 0u);
    return status;
  }

  std::string movie(const std::string& name, media::testdata::MovieRecipe recipe = {}) {
    EXPECT_TRUE(media::testdata::writeMovie(path(name), recipe));
    return path(name);
  }

  fs::path bin_;
  fs::path dir_;
};

TEST_F(ScreenreelTest, JobsWriteTheirWalkthroughs) {
  const std::string source = movie("tracks.mov", {.seconds = 2});
  const std::string before = media::testdata::fileBytes(source);
  EXPECT_EQ(screenreel({"--recover", source, path("recovered.mp4")}), 0);
  EXPECT_EQ(media::testdata::probe(path("recovered.mp4"), "stream=codec_name"),
            "codec_name=h264\ncodec_name=flac\n");
  EXPECT_EQ(screenreel({"--export", source, path("shared.mp4")}), 0);
  EXPECT_EQ(media::testdata::probe(path("shared.mp4"), "stream=codec_name"),
            "codec_name=h264\ncodec_name=aac\n");
  EXPECT_EQ(screenreel({"--trim", source, path("trimmed.mp4"), "0.5", "1.5"}), 0);
  auto trimmed = media::Asset(path("trimmed.mp4")).loadDuration();
  ASSERT_TRUE(trimmed);
  EXPECT_NEAR(trimmed->seconds(), 1.0, 0.1);
  // An end just past the duration is cut back to it.
  EXPECT_EQ(screenreel({"--trim", source, path("tail.mp4"), "1.5", "2.04"}), 0);
  EXPECT_EQ(media::testdata::fileBytes(source), before);
}

TEST_F(ScreenreelTest, FailuresEndWithOneAndLeaveNoFile) {
  const std::string source = movie("tracks.mov", {.seconds = 1});
  const std::string out = path("out.mp4");
  struct Case {
    const char* name;
    std::vector<std::string> args;
  } cases[] = {
      {"missing source", {"--recover", path("none.mov"), out}},
      {"source not a movie", {"--export", path("stdout"), out}},
      {"folder missing", {"--export", source, path("none/out.mp4")}},
      {"trim past the end", {"--trim", source, out, "0.5", "1.2"}},
      {"trim starting at the end", {"--trim", source, out, "1", "1.04"}},
      {"trim of a missing source", {"--trim", path("none.mov"), out, "0", "1"}},
      {"trim with a word", {"--trim", source, out, "0", "end"}},
      {"panel without language", {out}},
      {"panel with a bad format", {out, "en", "--format", "4:13"}},
      {"panel with a bad size", {out, "en", "square", "0.5", "0.5", "0.9"}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(screenreel(c.args), 1) << c.name;
    EXPECT_FALSE(fs::exists(out)) << c.name;
  }
}

// Without a display server there is nowhere to show the panel.
TEST_F(ScreenreelTest, PanelWithoutDisplayServerEndsAsAbandonedAndTouchesNothing) {
  unsetenv("DISPLAY");
  unsetenv("QT_QPA_PLATFORM");
  const std::string out = path("walkthrough.mp4");
  EXPECT_EQ(screenreel({out, "en"}), 2);
  EXPECT_EQ(screenreel({out, "tr", "square", "0.5", "0.5", "0.72", "--format", "9:16"}), 2);
  EXPECT_FALSE(fs::exists(out));
  EXPECT_FALSE(fs::exists(path("tracks.mov")));
}

// Writing fails once the walkthrough has begun (the file may not grow past
// 100 KB, and the signal that would kill the process is ignored, so writes fail
// with EFBIG): exit 1, and no partial walkthrough nor a leftover remains.
TEST_F(ScreenreelTest, FailureWhileWritingLeavesNoPartialWalkthrough) {
  const std::string source = movie("tracks.mov", {.seconds = 3, .videoBitRate = 2000000});
  ASSERT_GT(fs::file_size(source), 200000u);
  const std::string out = path("out.mp4");
  auto runLimited = [&](const char* mode, rlim_t bytes) {
    return spawn((bin_ / "screenreel").string(), {mode, source, out}, [bytes] {
             rlimit limit{bytes, bytes};
             setrlimit(RLIMIT_FSIZE, &limit);
             signal(SIGXFSZ, SIG_IGN);
           })
        ->wait();
  };
  for (const char* mode : {"--recover", "--export"}) {
    EXPECT_EQ(runLimited(mode, 100000), 1) << mode;
    EXPECT_FALSE(fs::exists(out)) << mode;
    for (const auto& entry : fs::directory_iterator(dir_)) {
      EXPECT_EQ(entry.path().filename().string().find("out.mp4"), std::string::npos) << entry.path();
    }
  }
  // A walkthrough already at the destination survives a failed job whole, and
  // a job that succeeds replaces it.
  const std::string earlier = "an earlier walkthrough";
  std::ofstream(out, std::ios::binary) << earlier;
  EXPECT_EQ(runLimited("--export", 100000), 1);
  EXPECT_EQ(media::testdata::fileBytes(out), earlier);
  // The same job with room to write succeeds: the limit was the only obstacle.
  EXPECT_EQ(runLimited("--recover", 100000000), 0);
  EXPECT_EQ(media::testdata::probe(out, "stream=codec_name"), "codec_name=h264\ncodec_name=flac\n");
}

// A job told to stop (the host quits, the terminal closes, Ctrl-C) while it
// writes: it cancels, leaves neither a temporary file nor a partial
// walkthrough, keeps the walkthrough already at the destination, and exits 1.
TEST_F(ScreenreelTest, SignalDuringAJobCancelsItAndLeavesNoTemporaryFile) {
  // Long enough that the job is still encoding its sound when the signal comes:
  // the AAC encoder needs about a second for this much.
  const std::string source = movie("tracks.mov", {.width = 64, .height = 36, .seconds = 40});
  ASSERT_TRUE(fs::exists(source));
  const std::string out = path("out.mp4");
  const std::string earlier = "an earlier walkthrough";
  for (int signal : {SIGTERM, SIGINT, SIGHUP}) {
    SCOPED_TRACE(strsignal(signal));
    std::ofstream(out, std::ios::binary) << earlier;
    const int watch = inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
    ASSERT_GE(watch, 0);
    ASSERT_GE(inotify_add_watch(watch, dir_.c_str(), IN_CREATE), 0);
    auto job = spawn((bin_ / "screenreel").string(), {"--export", source, out});
    // The temporary file's creation says the writer has started.
    bool started = false;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!started && std::chrono::steady_clock::now() < deadline) {
      pollfd ready{watch, POLLIN, 0};
      if (poll(&ready, 1, 1000) <= 0) continue;
      alignas(inotify_event) char events[4096];
      const ssize_t got = read(watch, events, sizeof events);
      for (ssize_t at = 0; at < got;) {
        const auto* event = reinterpret_cast<const inotify_event*>(events + at);
        if (event->len > 0 && std::string(event->name).starts_with("out.mp4.sb-")) started = true;
        at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
      }
    }
    close(watch);
    EXPECT_TRUE(started);
    job->kill(started ? signal : SIGKILL);
    EXPECT_EQ(job->wait(), 1);
    EXPECT_EQ(fs::file_size(path("stdout")), 0u);
    EXPECT_EQ(fs::file_size(path("stderr")), 0u);
    EXPECT_EQ(media::testdata::fileBytes(out), earlier);
    for (const auto& entry : fs::directory_iterator(dir_)) {
      EXPECT_EQ(entry.path().filename().string().find(".sb-"), std::string::npos) << entry.path();
    }
  }
}

// The writer of a working movie killed mid-recording: --recover saves what its
// complete fragments hold.
TEST_F(ScreenreelTest, RecoversAWorkingMovieWhoseWriterWasKilled) {
  const std::string working = path("tracks.mov");
  auto writer = spawn((bin_.parent_path() / "tests" / "make_working_movie").string(), {working, "600", "320", "180"});
  // Fragments close every 5 s of movie time; once a third has begun, two are whole.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  auto fragments = [&] {
    const std::string bytes = media::testdata::fileBytes(working);
    int count = 0;
    for (size_t at = bytes.find("moof"); at != std::string::npos; at = bytes.find("moof", at + 4)) ++count;
    return count;
  };
  while (fragments() < 3 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  writer->kill(SIGKILL);
  EXPECT_EQ(writer->wait(), 128 + SIGKILL);
  ASSERT_GE(fragments(), 3);

  EXPECT_EQ(screenreel({"--recover", working, path("recovered.mp4")}), 0);
  auto duration = media::Asset(path("recovered.mp4")).loadDuration();
  ASSERT_TRUE(duration);
  EXPECT_GE(duration->seconds(), 9.9);
  EXPECT_EQ(media::testdata::probe(path("recovered.mp4"), "stream=codec_name,channels"),
            "codec_name=h264\ncodec_name=flac\nchannels=2\n");
}

}  // namespace
}  // namespace recorder
