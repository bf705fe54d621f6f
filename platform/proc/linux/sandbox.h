// The sandbox on Linux: seccomp.
// - sandboxed(): the calling process's seccomp mode (prctl PR_GET_SECCOMP);
//   any filter counts as a sandbox.
// - applyMetadataRefusal(): a seccomp filter, synchronised to every thread,
//   that fails each system call reading file metadata (the stat family, statx,
//   readlink, access, the extended-attribute readers, statfs) with ESRCH and
//   allows every other call. System calls of another architecture than the
//   process's own are refused too, so that the 32-bit stat calls cannot slip
//   past the filter.
#pragma once

#include "platform/proc/sandbox.h"

namespace proc::linux_proc {

class LinuxSandbox final : public Sandbox {
 public:
  core::Expected<bool, ProcError> sandboxed() override;
  core::Expected<void, ProcError> applyMetadataRefusal() override;
};

}  // namespace proc::linux_proc
