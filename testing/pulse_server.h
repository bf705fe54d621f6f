// PulseServer: a private PulseAudio daemon for one test, with one null sink
// (the default sink; its monitor is the default source), reached through a
// socket in a fresh temporary folder of its own, so that tests in parallel
// never meet. It runs as root too (without --system, which would share it).
// The test owns it: the destructor stops the daemon by its pid, reaps it and
// removes the folder. Tone players started through it are stopped the same way.
//
// Not thread-safe; use it from the test's own thread.
#pragma once

#include <sys/types.h>

#include <memory>
#include <string>
#include <vector>

#include "core/expected.h"

namespace testbed {

class PulseServer {
 public:
  // Starts the daemon and waits (generously) until it accepts connections.
  // The error says why, with the end of the daemon's own log.
  static core::Expected<std::unique_ptr<PulseServer>, std::string> start();
  ~PulseServer();
  PulseServer(const PulseServer&) = delete;
  PulseServer& operator=(const PulseServer&) = delete;

  // The libpulse server string: "unix:" and the socket's path.
  const std::string& server() const { return server_; }
  pid_t pid() const { return pid_; }

  // Plays a sine tone of `frequencyHertz` at half scale on both channels,
  // 48 kHz, for `seconds`, into the null sink (pacat from the PATH). Returns
  // at once; the player is stopped by the destructor if it is still playing.
  core::Expected<pid_t, std::string> playTone(double frequencyHertz, double seconds);

  // Kills the daemon now, as a crash would, and reaps it.
  void kill();

 private:
  explicit PulseServer(std::string folder);

  std::string folder_;
  std::string server_;
  pid_t pid_ = -1;
  std::vector<pid_t> players_;
};

}  // namespace testbed
