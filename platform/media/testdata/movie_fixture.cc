/*
 * Makes synthetic movies and reads them back for checking. The writing half synthesizes pictures
 * and sine tones and feeds them through AssetWriter in time order, audio ahead of each picture.
 * The reading half opens an Asset, attaches one output to an AssetReader, starts it and drains
 * samples until none is left, giving mixed PCM, stored packets or BGRA pictures. Helpers measure a
 * tone's strength in such PCM, query ffprobe and handle scratch files. The functions share no
 * state; a movie passes between them only as a path.
 */
#include "platform/media/testdata/movie_fixture.h"

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <unistd.h>
#include <fstream>
#include <sstream>
#include <cstring>
#include <memory>
#include <vector>

namespace media::testdata {

namespace {

constexpr int audioRate = 48000;
constexpr int chunkSize = 1024;

void paint(SampleBuffer& frame, int index) {
  // A gradient that slides one pixel per frame, with a bright bar, so that
  // consecutive pictures differ and re-encoding has something to do.
  const int w = frame.width();
  const int h = frame.height();
  for (int y = 0; y < h; ++y) {
    uint8_t* row = frame.plane(0) + static_cast<ptrdiff_t>(y) * frame.bytesPerRow(0);
    // Luma stays within 16 to 235, since the remainder is at most 219; the bar below uses the top
    // value.
    for (int x = 0; x < w; ++x) row[x] = static_cast<uint8_t>(16 + ((x + y + index) % 220));
    const int bar = (index * 4) % w;
    // The bar is clipped at the right edge: with w = 320, picture 79 starts it at 316 and paints
    // four columns, not eight.
    for (int x = bar; x < std::min(w, bar + 8); ++x) row[x] = 235;
  }
  for (int y = 0; y < h / 2; ++y) {
    uint8_t* row = frame.plane(1) + static_cast<ptrdiff_t>(y) * frame.bytesPerRow(1);
    // One interleaved chroma pair covers 2 x 2 luma pixels, so both loops run to half the size.
    // The chroma doesn't depend on `index`; only luma moves.
    for (int x = 0; x < w / 2; ++x) {
      row[2 * x] = static_cast<uint8_t>(128 + (x % 32));
      row[2 * x + 1] = static_cast<uint8_t>(128 - (y % 32));
    }
  }
}

// `first` is the chunk's position in frames from the start of the track. It sets both the sine's
// phase and the timestamp, so successive chunks join without a click or a gap.
SampleBuffer tone(double frequency, double level, int channels, int64_t first) {
  std::vector<int16_t> pcm(static_cast<size_t>(chunkSize) * channels);
  for (int i = 0; i < chunkSize; ++i) {
    const double t = static_cast<double>(first + i) / audioRate;
    const auto v = static_cast<int16_t>(std::lrint(level * 32767.0 * std::sin(2 * M_PI * frequency * t)));
    for (int c = 0; c < channels; ++c) pcm[static_cast<size_t>(i) * channels + c] = v;
  }
  // The size doubles because makePcm takes bytes and a sample has two. It copies them, so `pcm`
  // may go out of scope here. A timescale of audioRate makes the chunk's time exact.
  return SampleBuffer::makePcm(PcmFormat::s16, audioRate, channels,
                               {reinterpret_cast<const uint8_t*>(pcm.data()), pcm.size() * 2},
                               Time{first, audioRate});
}

}  // namespace

core::Expected<void, MediaError> writeMovie(const std::string& path, const MovieRecipe& recipe) {
  auto created = AssetWriter::create(path, recipe.type);
  if (!created) return core::unexpected(created.error());
  AssetWriter& writer = **created;
  if (recipe.fragmentSeconds) writer.movieFragmentInterval = Time::fromSeconds(*recipe.fragmentSeconds, 600);

  std::shared_ptr<AssetWriterInput> video;
  if (recipe.video) {
    VideoEncodingSettings settings{recipe.width, recipe.height, recipe.videoBitRate, 1.0, recipe.fps};
    video = std::make_shared<AssetWriterInput>(MediaType::video, settings);
    video->setExpectsMediaDataInRealTime(true);
    writer.add(video);
  }
  struct Tone {
    std::shared_ptr<AssetWriterInput> input;
    double frequency, level;
    int channels;
    // Frames appended so far, counted at audioRate; also the `first` of the next chunk.
    int64_t written = 0;
  };
  std::vector<Tone> tones;
  // `rate` goes only into the encoding settings. The PCM handed to the input is generated at
  // audioRate whatever the stored rate.
  auto addTone = [&](std::optional<double> frequency, double level, int channels, int rate) {
    if (!frequency) return;
    AudioEncodingSettings settings{recipe.audioFormat, rate, channels,
                                   recipe.audioFormat == AudioFormat::aac ? std::optional<int64_t>(128000)
                                                                        : std::nullopt};
    auto input = std::make_shared<AssetWriterInput>(MediaType::audio, settings);
    input->setExpectsMediaDataInRealTime(true);
    writer.add(input);
    tones.push_back({input, *frequency, level, channels});
  };
  addTone(recipe.systemTone, recipe.systemLevel, 2, audioRate);
  addTone(recipe.microphoneTone, recipe.microphoneLevel, 1, recipe.microphoneRate);

  if (!writer.startWriting()) return core::unexpected(*writer.error());
  writer.startSession(Time::zero());

  const auto frames = static_cast<int64_t>(std::llround(recipe.seconds * recipe.fps));
  const auto samples = static_cast<int64_t>(std::llround(recipe.seconds * audioRate));
  const Time frameDuration = Time::fromSeconds(1.0 / recipe.fps, 90000);
  int64_t frame = 0;
  // Copies the writer's error before cancelling, and falls back to a general one when an append
  // was refused without any.
  auto fail = [&]() -> core::Expected<void, MediaError> {
    auto error = writer.error().value_or(MediaError{MediaErrc::io, "append refused"});
    writer.cancelWriting();
    return core::unexpected(error);
  };
  while (true) {
    // Once the pictures run out, `now` jumps to the movie's end, so the last pass writes the
    // remaining audio. Without video the first pass writes all of it.
    const double now = video && frame < frames ? frame / recipe.fps : recipe.seconds;
    for (Tone& t : tones) {
      // Keeps each tone just past the coming picture's time. At 30 fps, picture 1 is due at frame
      // 1600: a tone at 1024 gets one more chunk and stops at 2048. Chunks are whole, so a 2 s
      // tone of 96000 frames ends at 96256.
      while (t.written < samples && static_cast<double>(t.written) / audioRate <= now) {
        if (!t.input->append(tone(t.frequency, t.level, t.channels, t.written))) return fail();
        t.written += chunkSize;
      }
    }
    // Tested after the tones, not in the loop's condition, or the audio tail would be lost.
    if (!video || frame >= frames) break;
    SampleBuffer picture = SampleBuffer::makePixels(PixelFormat::yuv420BiPlanarVideoRange, recipe.width,
                                                    recipe.height, Time::fromSeconds(frame / recipe.fps, 90000),
                                                    frameDuration);
    paint(picture, static_cast<int>(frame));
    if (!video->append(picture)) return fail();
    ++frame;
  }
  if (video) video->markAsFinished();
  for (Tone& t : tones) t.input->markAsFinished();
  writer.finishWriting();
  // The outcome of finishing is taken from the writer's status.
  if (writer.status() != WriterStatus::completed) return core::unexpected(*writer.error());
  return {};
}

}  // namespace media::testdata

namespace media::testdata {

std::vector<int16_t> readMixedPcm(const std::string& path) {
  Asset asset(path);
  auto tracks = asset.loadTracks(MediaType::audio);
  auto reader = AssetReader::create(asset);
  if (!tracks || tracks->empty() || !reader) return {};
  auto output = std::make_shared<AssetReaderAudioMixOutput>(*tracks, AudioOutputSettings{});
  (*reader)->add(output);
  if (!(*reader)->startReading()) return {};
  std::vector<int16_t> pcm;
  while (auto sample = output->copyNextSampleBuffer()) {
    auto bytes = sample->data();
    const auto* first = reinterpret_cast<const int16_t*>(bytes.data());
    pcm.insert(pcm.end(), first, first + bytes.size() / 2);
  }
  return pcm;
}

std::vector<StoredSample> readStoredSamples(const std::string& path, MediaType type) {
  Asset asset(path);
  auto tracks = asset.loadTracks(type);
  auto reader = AssetReader::create(asset);
  if (!tracks || tracks->empty() || !reader) return {};
  // No settings selects the stored packets, which arrive in decode order; with reordered pictures
  // their presentation times may step back.
  auto output = std::make_shared<AssetReaderTrackOutput>(tracks->front(), std::nullopt);
  (*reader)->add(output);
  if (!(*reader)->startReading()) return {};
  std::vector<StoredSample> samples;
  while (auto sample = output->copyNextSampleBuffer()) {
    auto bytes = sample->data();
    samples.push_back({{bytes.begin(), bytes.end()}, sample->presentationTime().seconds(), sample->isSync()});
  }
  return samples;
}

std::vector<Picture> readPictures(const std::string& path) {
  Asset asset(path);
  auto tracks = asset.loadTracks(MediaType::video);
  auto reader = AssetReader::create(asset);
  if (!tracks || tracks->empty() || !reader) return {};
  auto output = std::make_shared<AssetReaderTrackOutput>(
      tracks->front(), VideoOutputSettings{.pixelFormat = PixelFormat::bgra});
  (*reader)->add(output);
  if (!(*reader)->startReading()) return {};
  std::vector<Picture> pictures;
  while (auto sample = output->copyNextSampleBuffer()) {
    Picture p{sample->presentationTime().seconds(), sample->width(), sample->height(), {}};
    p.bgra.resize(static_cast<size_t>(p.width) * p.height * 4);
    // Copied row by row because a plane's rows may be padded, while Picture::rgb counts on exactly
    // width x 4 bytes per row.
    for (int y = 0; y < p.height; ++y) {
      std::copy_n(sample->plane(0) + static_cast<size_t>(y) * sample->bytesPerRow(0),
                  static_cast<size_t>(p.width) * 4, p.bgra.data() + static_cast<size_t>(y) * p.width * 4);
    }
    pictures.push_back(std::move(p));
  }
  return pictures;
}

std::string probe(const std::string& path, const std::string& entries) {
  const std::string command =
      "ffprobe -v error -of default=noprint_wrappers=1 -show_entries '" + entries + "' '" + path + "'";
  std::string out;
  if (std::FILE* pipe = popen(command.c_str(), "r")) {
    char buffer[4096];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
    pclose(pipe);
  }
  return out;
}

// `pcm` must hold at least one frame, because the result is divided by the frame count.
double toneLevel(const std::vector<int16_t>& pcm, int channels, int channel, double frequency,
                 int sampleRate) {
  const size_t frames = pcm.size() / channels;
  const double w = 2 * M_PI * frequency / sampleRate;
  const double coefficient = 2 * std::cos(w);
  double s1 = 0, s2 = 0;
  for (size_t i = 0; i < frames; ++i) {
    const double s = pcm[i * channels + channel] / 32768.0 + coefficient * s1 - s2;
    s2 = s1;
    s1 = s;
  }
  const double power = s1 * s1 + s2 * s2 - coefficient * s1 * s2;
  // A sine of amplitude A over N frames gives a magnitude near A x N / 2, which the factor 2 / N
  // undoes: 0.25 over 48000 frames gives 6000, then 0.25 again. The clamp keeps a rounding error
  // below zero out of the root.
  return 2 * std::sqrt(std::max(power, 0.0)) / static_cast<double>(frames);
}

std::string scratchFolder(const std::string& name) {
  const std::filesystem::path dir =
      std::filesystem::temp_directory_path() / (name + "_" + std::to_string(getpid()));
  // Clears what an earlier process with the same id left. A second call with the same name in one
  // process also deletes the first call's files.
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  return dir.string();
}

// Gives an empty string when the file can't be opened, the same as for an empty file.
std::string fileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

}  // namespace media::testdata
