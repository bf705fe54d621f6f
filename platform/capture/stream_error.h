// StreamError: an error raised by the screen capture platform's streams, content
// lists and picker, with the platform's numeric code. Callers branch on a few
// codes (the named constants); every other code is passed on as it is.
#pragma once

namespace capture {

struct StreamError {
  static constexpr int userDeclined = -3801;
  static constexpr int noWindowList = -3813;
  static constexpr int noDisplayList = -3814;
  static constexpr int noCaptureSource = -3815;
  static constexpr int userStopped = -3817;
  static constexpr int failedToStartMicrophone = -3820;

  int code = 0;

  friend bool operator==(const StreamError&, const StreamError&) = default;
};

}  // namespace capture
