// A HostPipe whose parent is a script on a VirtualClock: what arrives on
// standard input and when, and how much standard output takes before it is
// full. A wait moves the clock to the first input due within its timeout, or
// by the whole timeout. Lines written are kept with their virtual time.
// Single-threaded.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/sim/virtual_clock.h"
#include "platform/proc/host_pipe.h"

namespace proc::sim {

enum class ScriptedInput {
  endOfFile,   // the parent closed its end
  byte,        // the parent wrote one byte
  readError,   // the next read fails
  waitError,   // the next wait fails
};

class ScriptedPipe final : public HostPipe {
 public:
  explicit ScriptedPipe(core::sim::VirtualClock& clock) : clock_(clock) {}
  ScriptedPipe(const ScriptedPipe&) = delete;
  ScriptedPipe& operator=(const ScriptedPipe&) = delete;

  void inputAt(int64_t timeNanoseconds, ScriptedInput input);
  // Standard output takes `bytes` more bytes, then writes come back short.
  void limitOutput(size_t bytes) { outputRoom_ = bytes; }
  void failNonBlocking() { nonBlockingFails_ = true; }

  struct Line {
    int64_t timeNanoseconds;
    std::string text;  // with its line feed
  };
  const std::vector<Line>& lines() const { return lines_; }
  bool brokenPipeIgnored() const { return brokenPipeIgnored_; }
  bool nonBlocking() const { return nonBlocking_; }

  bool makeNonBlocking() override;
  void ignoreBrokenPipe() override { brokenPipeIgnored_ = true; }
  InputWait waitForInput(int timeoutMilliseconds) override;
  InputRead readByte() override;
  long writeLine(const char* line, size_t length) override;

 private:
  struct Pending {
    int64_t time;
    ScriptedInput input;
  };

  core::sim::VirtualClock& clock_;
  std::vector<Pending> pending_;  // in time order
  bool closed_ = false;
  bool byteWaiting_ = false;
  bool readFails_ = false;
  size_t outputRoom_ = SIZE_MAX;
  bool nonBlockingFails_ = false;
  bool nonBlocking_ = false;
  bool brokenPipeIgnored_ = false;
  std::vector<Line> lines_;
};

}  // namespace proc::sim
