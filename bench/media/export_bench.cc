// The walkthrough export on a 1080p30 working movie with two audio tracks,
// written once by our own writer: copy with FLAC, copy with AAC, and a 10 s
// re-encoded trim. bench/compare-export sets these against the ffmpeg program.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>

#include "core/task.h"
#include "platform/media/testdata/movie_fixture.h"
#include "recorder/engine/recorder.h"

namespace {

namespace fs = std::filesystem;

// The movie is written on the first call only, inside the initializer of a static; later calls,
// from whichever benchmark, get the same path back.
const std::string& workingMovie() {
  static const std::string path = [] {
    // Static so that the captureless exit handler can name it. It is constructed before the
    // handler is registered, so the handler runs before the string is destroyed.
    static const std::string folder = media::testdata::scratchFolder("media_export_bench");
    std::atexit([] { std::filesystem::remove_all(folder); });
    const std::string file = folder + "/tracks.mov";
    media::testdata::MovieRecipe recipe;
    recipe.width = 1920;
    recipe.height = 1080;
    recipe.seconds = 20;
    recipe.fragmentSeconds = 5;
    recipe.videoBitRate = 6000000;
    if (!media::testdata::writeMovie(file, recipe)) std::abort();
    return file;
  }();
  return path;
}

void exportOnce(benchmark::State& state, recorder::Recorder::Sound sound,
                std::optional<media::TimeRange> range) {
  // Fetched ahead of the loop, which keeps writing the movie out of the measured time.
  const std::string source = workingMovie();
  // Placed beside the source, so the exit handler removes it too; each iteration exports to this
  // same path.
  const std::string out = (fs::path(source).parent_path() / "walkthrough.mp4").string();
  for (auto _ : state) {
    auto result = core::runBlocking(recorder::Recorder::exportWalkthrough(source, out, sound, range));
    if (!result) state.SkipWithError("export failed");
  }
  // Seconds of movie exported: 15 - 5 = 10 for the trim, otherwise the whole movie, so 20.0 must
  // stay equal to recipe.seconds.
  state.counters["movie_s"] = range ? range->duration.seconds() : 20.0;
}

void BM_CopyFlac(benchmark::State& state) { exportOnce(state, recorder::Recorder::Sound::inQuorvel, std::nullopt); }
void BM_CopyAac(benchmark::State& state) { exportOnce(state, recorder::Recorder::Sound::everywhere, std::nullopt); }
void BM_Trim10s(benchmark::State& state) {
  exportOnce(state, recorder::Recorder::Sound::inQuorvel,
             media::TimeRange::fromStartEnd(media::Time::fromSeconds(5, 60000), media::Time::fromSeconds(15, 60000)));
}

// Wall time counts here, since CPU time of the blocked calling thread would leave out work done on
// other threads.
BENCHMARK(BM_CopyFlac)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_CopyAac)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Trim10s)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);

}  // namespace

BENCHMARK_MAIN();
