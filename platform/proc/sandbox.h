// The sandbox of the calling process: the one policy the open-file finder needs
// ("refuse every file-metadata read with ESRCH, allow everything else") and
// whether the process already runs under a sandbox. An interface so that the
// witness logic can be driven by a simulated table (sim/file_table.h) as well
// as by the real kernel (linux/sandbox.h).
//
// Applying the policy is one-way: it lasts for the life of the process and is
// inherited by every child it starts.
#pragma once

namespace proc {

class Sandbox {
 public:
  virtual ~Sandbox() = default;

  // 1: the calling process runs under a sandbox; 0: it does not; -1: the
  // system would not say.
  virtual int sandboxed() = 0;

  // Puts the calling process under the metadata-refusing policy; false when
  // the system refused.
  virtual bool applyMetadataRefusal() = 0;
};

}  // namespace proc
