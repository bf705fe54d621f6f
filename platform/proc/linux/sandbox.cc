#include "platform/proc/linux/sandbox.h"

#include <seccomp.h>
#include <sys/prctl.h>

#include <cerrno>

namespace proc::linux_proc {

core::Expected<bool, ProcError> LinuxSandbox::sandboxed() {
  int mode = prctl(PR_GET_SECCOMP, 0, 0, 0, 0);
  if (mode < 0) return core::unexpected(procErrorFromErrno(errno));
  return mode != 0;
}

core::Expected<void, ProcError> LinuxSandbox::applyMetadataRefusal() {
  static constexpr int metadataReads[] = {
      SCMP_SYS(stat),       SCMP_SYS(lstat),         SCMP_SYS(fstat),      SCMP_SYS(newfstatat),
      SCMP_SYS(statx),      SCMP_SYS(readlink),      SCMP_SYS(readlinkat), SCMP_SYS(access),
      SCMP_SYS(faccessat),  SCMP_SYS(faccessat2),    SCMP_SYS(getxattr),   SCMP_SYS(lgetxattr),
      SCMP_SYS(fgetxattr),  SCMP_SYS(listxattr),     SCMP_SYS(llistxattr), SCMP_SYS(flistxattr),
      SCMP_SYS(statfs),     SCMP_SYS(fstatfs),
  };
  // libseccomp gives no error for a context it could not make.
  scmp_filter_ctx filter = seccomp_init(SCMP_ACT_ALLOW);
  if (!filter) return core::unexpected(procErrorFromErrno(ENOMEM));
  // Each step answers 0 or -errno; the first failure stops the rest.
  int result = seccomp_attr_set(filter, SCMP_FLTATR_CTL_TSYNC, 1);
  if (result == 0) result = seccomp_attr_set(filter, SCMP_FLTATR_ACT_BADARCH, SCMP_ACT_KILL_PROCESS);
  for (int call : metadataReads) {
    // A call this architecture does not have (a negative pseudo number) is
    // simply not there to refuse.
    if (result != 0 || call < 0) continue;
    result = seccomp_rule_add(filter, SCMP_ACT_ERRNO(ESRCH), call, 0);
  }
  if (result == 0) result = seccomp_load(filter);
  seccomp_release(filter);
  if (result != 0) return core::unexpected(procErrorFromErrno(-result));
  return {};
}

}  // namespace proc::linux_proc
