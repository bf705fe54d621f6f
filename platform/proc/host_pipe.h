// The two pipes a child program keeps to the process that started it: standard
// input, which the parent closes to end the child, and standard output for the
// child's report lines. An interface so that a watchdog's loop runs on the real
// descriptors (linux/host_pipe.h) or a scripted parent on a virtual clock
// (sim/scripted_pipe.h). Single-threaded.
#pragma once

#include <cstddef>

namespace proc {

enum class InputWait {
  timedOut,  // nothing happened (an interrupted wait counts as this)
  ready,     // readable, hung up, in error or not a valid descriptor: a read will tell
  failed,
};

enum class InputRead {
  endOfFile,
  data,        // a byte arrived
  wouldBlock,  // nothing to read now (an interrupted read counts as this)
  failed,
};

class HostPipe {
 public:
  virtual ~HostPipe() = default;

  // Replaces the file status flags of standard input, then of standard output,
  // by the non-blocking flag alone; false when either fails.
  virtual bool makeNonBlocking() = 0;
  // A write to a pipe whose reader is gone then fails instead of ending the
  // program.
  virtual void ignoreBrokenPipe() = 0;

  virtual InputWait waitForInput(int timeoutMilliseconds) = 0;
  virtual InputRead readByte() = 0;
  // One write of `line`; the bytes written, -1 on failure. Never retries, so a
  // full pipe gives a short count.
  virtual long writeLine(const char* line, size_t length) = 0;
};

}  // namespace proc
