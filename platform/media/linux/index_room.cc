#include "platform/media/linux/index_room.h"

namespace media {

namespace {

// The tables' worst case for one sample: its size (stsz 4), a duration and a
// composition offset of its own (stts 8, ctts 8), a sync entry (stss 4), its
// dependency byte (sdtp 1), a sample group entry (sbgp 8) and a chunk of its
// own (stsc 12, co64 8).
constexpr int64_t bytesPerSample = 4 + 8 + 8 + 4 + 1 + 8 + 12 + 8;
// A track's boxes beside its tables (tkhd, edts, mdhd, hdlr, the media header,
// dinf, stsd with its colour, aspect and bit rate boxes, sgpd), well above the
// few hundred bytes they take.
constexpr int64_t bytesPerTrack = 2048;
// The movie's own boxes (mvhd, iods, udta with the writing library's name).
constexpr int64_t bytesPerMovie = 4096;

}  // namespace

int64_t indexBytesAtMost(const std::vector<TrackIndexLoad>& tracks) {
  int64_t bytes = bytesPerMovie;
  for (const TrackIndexLoad& track : tracks) {
    bytes += bytesPerTrack + track.setupBytes + bytesPerSample * track.samples;
  }
  return bytes;
}

}  // namespace media
