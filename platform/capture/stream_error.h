// StreamError: an error raised by the screen capture platform's streams, content
// lists and picker, with the platform's numeric code. Callers branch on a few
// codes (the named constants); every other code is passed on as it is.
#pragma once

namespace capture {

struct StreamError {
  static constexpr int userDeclined = -3801;
  static constexpr int failedToStart = -3802;
  static constexpr int attemptToStartStreamState = -3807;  // started twice
  static constexpr int attemptToStopStreamState = -3808;   // stopped while not running
  static constexpr int internalError = -3811;
  static constexpr int invalidParameter = -3812;
  static constexpr int noWindowList = -3813;
  static constexpr int noDisplayList = -3814;
  static constexpr int noCaptureSource = -3815;
  static constexpr int userStopped = -3817;
  static constexpr int failedToStartAudioCapture = -3818;
  static constexpr int failedToStartMicrophone = -3820;
  static constexpr int systemStoppedStream = -3821;

  int code = 0;

  friend bool operator==(const StreamError&, const StreamError&) = default;
};

}  // namespace capture
