// measure_alignment: finds the white flashes in a walkthrough's picture and the
// clicks in its sound (as flash_and_click makes them) and prints, for each
// flash, how far its first white frame lies from the nearest click onset, then
// the largest and the median of those offsets.
// Given flash_and_click's lines and the host time at which the walkthrough
// begins, it also prints each side's error against those true times, and the
// offsets less the true ones (the flash follows its click by a few ms).
// Usage: measure_alignment <walkthrough> [<flash_and_click lines> <origin ns>]
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "platform/media/testdata/movie_fixture.h"

namespace {

// The member of `times` nearest to `t`, as `t` minus it.
double nearest(double t, const std::vector<double>& times) {
  double best = 1e9;
  for (double c : times) {
    if (std::fabs(t - c) < std::fabs(best)) best = t - c;
  }
  return best;
}

void printMilliseconds(const char* name, const std::vector<double>& seconds) {
  std::vector<double> sizes;
  for (double s : seconds) sizes.push_back(std::fabs(s * 1000));
  std::sort(sizes.begin(), sizes.end());
  std::printf("%s: largest_ms=%.1f median_ms=%.1f each_ms=", name, sizes.back(), sizes[sizes.size() / 2]);
  for (double s : seconds) std::printf("%+.0f ", s * 1000);
  std::printf("\n");
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2 && argc != 4) return 64;
  std::vector<double> flashes;
  bool white = false;
  for (const auto& p : media::testdata::readPictures(argv[1])) {
    // Near a corner: the cursor sits in the middle.
    const bool now = (p.rgb(8, 8) & 0xFF) > 200;
    if (now && !white) flashes.push_back(p.seconds);
    white = now;
  }
  const std::vector<int16_t> pcm = media::testdata::readMixedPcm(argv[1]);
  std::vector<double> clicks;
  double lastLoud = -1;
  for (std::size_t i = 0; i < pcm.size() / 2; ++i) {
    if (std::abs(pcm[2 * i]) < 8000) continue;
    const double t = i / 48000.0;
    if (lastLoud < 0 || t - lastLoud > 0.3) clicks.push_back(t);
    lastLoud = t;
  }
  if (flashes.empty() || clicks.empty()) {
    std::printf("no flashes (%zu) or no clicks (%zu) found\n", flashes.size(), clicks.size());
    return 1;
  }
  std::vector<double> offsets;
  for (double f : flashes) offsets.push_back(nearest(f, clicks));
  std::printf("flashes=%zu clicks=%zu ", flashes.size(), clicks.size());
  printMilliseconds("offset", offsets);
  if (argc == 2) return 0;

  // The true times, on the walkthrough's own time line.
  std::vector<double> trueClicks, trueFlashes;
  std::ifstream lines(argv[2]);
  const double origin = std::atof(argv[3]);
  std::string clickWord, flashWord;
  double click = 0, flash = 0;
  while (lines >> clickWord >> click >> flashWord >> flash) {
    trueClicks.push_back((click - origin) / 1e9);
    trueFlashes.push_back((flash - origin) / 1e9);
  }
  if (trueClicks.empty()) {
    std::printf("no true times in %s\n", argv[2]);
    return 1;
  }
  std::vector<double> videoErrors, audioErrors, corrected;
  for (double f : flashes) videoErrors.push_back(nearest(f, trueFlashes));
  for (double c : clicks) audioErrors.push_back(nearest(c, trueClicks));
  for (double f : flashes) {
    // The true pair whose flash this is.
    std::size_t k = 0;
    for (std::size_t i = 1; i < trueFlashes.size(); ++i) {
      if (std::fabs(f - trueFlashes[i]) < std::fabs(f - trueFlashes[k])) k = i;
    }
    corrected.push_back(nearest(f, clicks) - (trueFlashes[k] - trueClicks[k]));
  }
  printMilliseconds("video_minus_true_flash", videoErrors);
  printMilliseconds("audio_minus_true_click", audioErrors);
  printMilliseconds("offset_less_true_offset", corrected);
  return 0;
}
