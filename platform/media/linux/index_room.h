// Room for a plain movie's index (its moov box) at the front of the file. With
// room kept behind the file type box, the muxer writes the index there when it
// finishes instead of moving every sample up behind it, which costs a read and
// a write of the whole file. What goes in the room is bounded from above, so
// that the decision to use it never lets the index run into the samples.
#pragma once

#include <cstdint>
#include <vector>

namespace media {

struct TrackIndexLoad {
  int64_t samples = 0;
  int64_t setupBytes = 0;  // the codec's private setup, copied into the sample description
};

// At most the bytes of the index of a movie with these tracks.
int64_t indexBytesAtMost(const std::vector<TrackIndexLoad>& tracks);

}  // namespace media
