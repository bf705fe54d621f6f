// AAC that is not live is encoded in segments on several threads; what comes
// out must be what one encoder gives: the same packets on the same times, and
// sound as faithful at the joins as anywhere else.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <future>
#include <thread>

#include "platform/media/asset_writer.h"
#include "platform/media/linux/segmented_encoder.h"
#include "platform/media/testdata/movie_fixture.h"

namespace media {
namespace {

constexpr int rate = 48000;
constexpr double seconds = 65;  // three segments of 1407 frames (30 s) when the length is not told
const double joins[] = {1407 * 1024.0 / rate, 2 * 1407 * 1024.0 / rate};

// Two tones under a click every quarter second: the clicks make the encoder
// switch to short windows, whose sequence a join must keep.
std::vector<int16_t> testSignal() {
  std::vector<int16_t> pcm(static_cast<size_t>(seconds * rate) * 2);
  for (size_t i = 0; i < pcm.size() / 2; ++i) {
    const double t = static_cast<double>(i) / rate;
    double v = 0.2 * std::sin(2 * M_PI * 440 * t) + 0.1 * std::sin(2 * M_PI * 3000 * t);
    if (i % (rate / 4) < 48) v += 0.5 * ((i % 8) < 4 ? 1 : -1);
    pcm[2 * i] = static_cast<int16_t>(v * 32767);
    pcm[2 * i + 1] = static_cast<int16_t>(-v * 32767);
  }
  return pcm;
}

// Writes the signal as AAC, live (one encoder) or not (segments), appended
// `chunk` frames at a time.
void writeAac(const std::string& path, const std::vector<int16_t>& pcm, bool live, size_t chunk = 4096) {
  auto writer = AssetWriter::create(path, FileType::mp4);
  ASSERT_TRUE(writer);
  auto audio = std::make_shared<AssetWriterInput>(MediaType::audio,
                                                  AudioEncodingSettings{AudioFormat::aac, rate, 2, 192000});
  audio->setExpectsMediaDataInRealTime(live);
  (*writer)->add(audio);
  ASSERT_TRUE((*writer)->startWriting());
  (*writer)->startSession(Time::zero());
  for (size_t frame = 0; frame < pcm.size() / 2; frame += chunk) {
    const size_t frames = std::min(chunk, pcm.size() / 2 - frame);
    ASSERT_TRUE(audio->append(SampleBuffer::makePcm(
        PcmFormat::s16, rate, 2, {reinterpret_cast<const uint8_t*>(pcm.data() + 2 * frame), frames * 4},
        Time{static_cast<int64_t>(frame), rate})));
  }
  audio->markAsFinished();
  (*writer)->finishWriting();
  ASSERT_EQ((*writer)->status(), WriterStatus::completed);
}

// Signal to noise (dB) of `decoded` against `original` over [from, to) seconds.
double snr(const std::vector<int16_t>& original, const std::vector<int16_t>& decoded, double from, double to) {
  double signal = 0, noise = 0;
  const size_t end = std::min({static_cast<size_t>(to * rate) * 2, original.size(), decoded.size()});
  for (size_t i = static_cast<size_t>(from * rate) * 2; i < end; ++i) {
    signal += double(original[i]) * original[i];
    noise += (double(original[i]) - decoded[i]) * (double(original[i]) - decoded[i]);
  }
  return 10 * std::log10(signal / std::max(noise, 1.0));
}

TEST(SegmentedAac, JoinsLikeOneEncoder) {
  const std::string dir = testdata::scratchFolder("segmented_aac");
  const std::vector<int16_t> pcm = testSignal();
  writeAac(dir + "/one.mp4", pcm, true);
  writeAac(dir + "/segments.mp4", pcm, false);

  const auto one = testdata::readStoredSamples(dir + "/one.mp4", MediaType::audio);
  const auto segments = testdata::readStoredSamples(dir + "/segments.mp4", MediaType::audio);
  ASSERT_EQ(segments.size(), one.size());
  for (size_t i = 0; i < one.size(); ++i) ASSERT_EQ(segments[i].seconds, one[i].seconds) << "packet " << i;

  const std::vector<int16_t> oneSound = testdata::readMixedPcm(dir + "/one.mp4");
  const std::vector<int16_t> segmentSound = testdata::readMixedPcm(dir + "/segments.mp4");
  ASSERT_EQ(segmentSound.size(), oneSound.size());
  const double overall = snr(pcm, oneSound, 0, seconds);
  EXPECT_GT(overall, 15) << "the reference encoding itself is off";
  for (double join : joins) {
    SCOPED_TRACE("join at " + std::to_string(join) + " s");
    // Half a second each side, and the few frames right at the join.
    for (double half : {0.5, 0.05}) {
      EXPECT_GT(snr(pcm, segmentSound, join - half, join + half), snr(pcm, oneSound, join - half, join + half) - 1.0);
    }
  }
  EXPECT_GT(snr(pcm, segmentSound, 0, seconds), overall - 0.5);
  std::filesystem::remove_all(dir);
}

// Segments hold 16-bit sound as appended, whole encoder frames by reference
// and the rest queued: appends that do not fall on the encoder's frames, or
// end short of one, give the same packets.
TEST(SegmentedAac, AppendsOfAnySizeGiveTheSamePackets) {
  const std::string dir = testdata::scratchFolder("segmented_aac_sizes");
  const std::vector<int16_t> pcm = testSignal();
  writeAac(dir + "/frames.mp4", pcm, false, 4096);
  writeAac(dir + "/odd.mp4", pcm, false, 1500);
  const auto frames = testdata::readStoredSamples(dir + "/frames.mp4", MediaType::audio);
  const auto odd = testdata::readStoredSamples(dir + "/odd.mp4", MediaType::audio);
  ASSERT_EQ(odd.size(), frames.size());
  for (size_t i = 0; i < frames.size(); ++i) {
    ASSERT_EQ(odd[i].seconds, frames[i].seconds) << "packet " << i;
    ASSERT_EQ(odd[i].bytes, frames[i].bytes) << "packet " << i;
  }
  std::filesystem::remove_all(dir);
}

// Dropping the encoder ends its segments at once, however many frames a
// segment has taken from its queue to encode: a stopped export waits for no
// further encoding, and none of the segments' callbacks come after.
TEST(SegmentedAac, DroppedWhileASegmentEncodesWhatItTookEndsAtOnce) {
  constexpr int frameSize = 1024;
  constexpr int pushed = 4000;
  // The segment opens its encoder only once every frame is queued, so that
  // it takes them all at once.
  std::promise<void> allQueued;
  std::shared_future<void> queued = allQueued.get_future().share();
  auto open = [queued]() -> core::Expected<ffmpeg::CodecPtr, MediaError> {
    queued.wait();
    const AVCodec* codec = avcodec_find_encoder(AV_CODEC_ID_AAC);
    ffmpeg::CodecPtr enc(avcodec_alloc_context3(codec));
    enc->sample_rate = rate;
    enc->sample_fmt = AV_SAMPLE_FMT_FLTP;
    av_channel_layout_default(&enc->ch_layout, 2);
    enc->time_base = {1, rate};
    enc->bit_rate = 192000;
    if (avcodec_open2(enc.get(), codec, nullptr) < 0) return core::unexpected(MediaError{MediaErrc::io, "open"});
    return enc;
  };
  std::atomic<bool> dropping{false};
  std::atomic<int> calledAfterDrop{0};
  // One planned segment, so that it keeps pace with its encoder and says so
  // (hungry) once all but 48 of the frames it holds are encoded.
  auto encoder = std::make_unique<SegmentedEncoder>(
      open, frameSize, 2 * pushed, 0, 1,
      [&](auto) {
        if (dropping) ++calledAfterDrop;
        return true;
      },
      [&] {
        if (dropping) ++calledAfterDrop;
      });
  // 16-bit frames, which the segment converts as it encodes them; each one it
  // has encoded lets go of the shared buffer.
  ffmpeg::FramePtr frame = ffmpeg::makeFrame();
  frame->format = AV_SAMPLE_FMT_S16;
  frame->sample_rate = rate;
  frame->nb_samples = frameSize;
  av_channel_layout_default(&frame->ch_layout, 2);
  ASSERT_GE(av_frame_get_buffer(frame.get(), 0), 0);
  const std::vector<int16_t> pcm = testSignal();
  std::memcpy(frame->data[0], pcm.data(), frameSize * 4);
  for (int i = 0; i < pushed; ++i) {
    frame->pts = static_cast<int64_t>(i) * frameSize;
    encoder->push(*frame);
  }
  allQueued.set_value();
  while (av_buffer_get_ref_count(frame->buf[0]) > pushed) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  dropping = true;
  encoder.reset();
  EXPECT_EQ(calledAfterDrop, 0);
  EXPECT_EQ(av_buffer_get_ref_count(frame->buf[0]), 1) << "frames still held";
}

// A writer cancelled or dropped while its segments still encode ends them and
// leaves nothing behind: the export's stop and failure paths.
TEST(SegmentedAac, WriterEndedWhileSegmentsEncodeLeavesNothing) {
  const std::string dir = testdata::scratchFolder("segmented_aac_ended");
  const std::vector<int16_t> pcm = testSignal();
  for (bool cancel : {true, false}) {
    SCOPED_TRACE(cancel ? "cancelled" : "dropped");
    auto writer = AssetWriter::create(dir + "/out.mp4", FileType::mp4);
    ASSERT_TRUE(writer);
    (*writer)->expectedDuration = Time::fromSeconds(seconds, 600);
    auto audio = std::make_shared<AssetWriterInput>(MediaType::audio,
                                                    AudioEncodingSettings{AudioFormat::aac, rate, 2, 192000});
    (*writer)->add(audio);
    ASSERT_TRUE((*writer)->startWriting());
    (*writer)->startSession(Time::zero());
    // Both halves begun, the second still being fed.
    for (size_t frame = 0; frame < static_cast<size_t>(40 * rate); frame += 4096) {
      ASSERT_TRUE(audio->append(SampleBuffer::makePcm(
          PcmFormat::s16, rate, 2, {reinterpret_cast<const uint8_t*>(pcm.data() + 2 * frame), 4096 * 4},
          Time{static_cast<int64_t>(frame), rate})));
    }
    if (cancel) (*writer)->cancelWriting();
    writer->reset();
    audio.reset();
    EXPECT_TRUE(std::filesystem::is_empty(dir));
  }
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace media
