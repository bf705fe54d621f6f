// make_working_movie <path> [<seconds> [<width> <height>]]: writes a working
// movie the way a recording leaves it (fragmented QuickTime, H.264, a stereo
// system-audio tone at 440 Hz and a mono microphone tone at 1000 Hz, a fragment
// every 5 s). Exit 0 when written, 1 otherwise.
#include <cstdlib>
#include <string>

#include "platform/media/testdata/movie_fixture.h"

int main(int argc, char** argv) {
  if (argc != 2 && argc != 3 && argc != 5) return 1;
  media::testdata::MovieRecipe recipe;
  recipe.width = 1920;
  recipe.height = 1080;
  recipe.seconds = argc >= 3 ? std::atof(argv[2]) : 3;
  if (argc == 5) {
    recipe.width = std::atoi(argv[3]);
    recipe.height = std::atoi(argv[4]);
  }
  recipe.fragmentSeconds = 5;
  recipe.videoBitRate = 6000000;
  if (recipe.seconds <= 0 || recipe.width <= 0 || recipe.height <= 0) return 1;
  return media::testdata::writeMovie(argv[1], recipe) ? 0 : 1;
}
