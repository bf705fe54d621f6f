// The kinds of track the layer knows.
#pragma once

namespace media {

enum class MediaType { video, audio };

}  // namespace media
