// The sandbox of the calling process: the one policy the open-file finder needs
// ("refuse every file-metadata read with ESRCH, allow everything else") and
// whether the process already runs under a sandbox. An interface so that the
// witness logic can be driven by a simulated table (sim/file_table.h) as well
// as by the real kernel (linux/sandbox.h).
//
// Applying the policy is one-way: it lasts for the life of the process and is
// inherited by every child it starts.
#pragma once

#include "core/expected.h"
#include "platform/proc/proc_error.h"

namespace proc {

class Sandbox {
 public:
  virtual ~Sandbox() = default;

  // Whether the calling process runs under a sandbox; an error when the system
  // would not say.
  virtual core::Expected<bool, ProcError> sandboxed() = 0;

  // Puts the calling process under the metadata-refusing policy; an error when
  // the system refused.
  virtual core::Expected<void, ProcError> applyMetadataRefusal() = 0;
};

}  // namespace proc
