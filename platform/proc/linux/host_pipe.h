// HostPipe on Linux: descriptors 0 and 1, poll(2) and the broken-pipe signal.
// Stateless; the descriptors belong to the process.
#pragma once

#include "platform/proc/host_pipe.h"

namespace proc::linux_proc {

class LinuxHostPipe final : public HostPipe {
 public:
  bool makeNonBlocking() override;
  void ignoreBrokenPipe() override;
  InputWait waitForInput(int timeoutMilliseconds) override;
  InputRead readByte() override;
  long writeLine(const char* line, size_t length) override;
};

}  // namespace proc::linux_proc
