// measure_alignment: finds the white flashes in a walkthrough's picture and the
// clicks in its sound (as flash_and_click makes them) and prints, for each
// flash, how far its first white frame lies from the nearest click onset, then
// the largest and the median of those offsets.
// Usage: measure_alignment <walkthrough>
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "platform/media/testdata/movie_fixture.h"

int main(int argc, char** argv) {
  if (argc != 2) return 64;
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
  for (double f : flashes) {
    double best = 1e9;
    for (double c : clicks) {
      if (std::fabs(f - c) < std::fabs(best)) best = f - c;
    }
    offsets.push_back(best * 1000);
  }
  std::vector<double> sizes;
  for (double o : offsets) sizes.push_back(std::fabs(o));
  std::sort(sizes.begin(), sizes.end());
  std::printf("flashes=%zu clicks=%zu largest_ms=%.1f median_ms=%.1f offsets_ms=", flashes.size(), clicks.size(),
              sizes.back(), sizes[sizes.size() / 2]);
  for (double o : offsets) std::printf("%+.0f ", o);
  std::printf("\n");
  return 0;
}
