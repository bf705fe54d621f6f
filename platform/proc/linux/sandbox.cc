#include "platform/proc/linux/sandbox.h"

#include <seccomp.h>
#include <sys/prctl.h>

#include <cerrno>

namespace proc::linux_proc {

int LinuxSandbox::sandboxed() {
  int mode = prctl(PR_GET_SECCOMP, 0, 0, 0, 0);
  if (mode < 0) return -1;
  return mode != 0 ? 1 : 0;
}

bool LinuxSandbox::applyMetadataRefusal() {
  static constexpr int kMetadataReads[] = {
      SCMP_SYS(stat),       SCMP_SYS(lstat),         SCMP_SYS(fstat),      SCMP_SYS(newfstatat),
      SCMP_SYS(statx),      SCMP_SYS(readlink),      SCMP_SYS(readlinkat), SCMP_SYS(access),
      SCMP_SYS(faccessat),  SCMP_SYS(faccessat2),    SCMP_SYS(getxattr),   SCMP_SYS(lgetxattr),
      SCMP_SYS(fgetxattr),  SCMP_SYS(listxattr),     SCMP_SYS(llistxattr), SCMP_SYS(flistxattr),
      SCMP_SYS(statfs),     SCMP_SYS(fstatfs),
  };
  scmp_filter_ctx filter = seccomp_init(SCMP_ACT_ALLOW);
  if (!filter) return false;
  bool ok = seccomp_attr_set(filter, SCMP_FLTATR_CTL_TSYNC, 1) == 0 &&
            seccomp_attr_set(filter, SCMP_FLTATR_ACT_BADARCH, SCMP_ACT_KILL_PROCESS) == 0;
  for (int call : kMetadataReads) {
    // A call this architecture does not have (a negative pseudo number) is
    // simply not there to refuse.
    if (!ok || call < 0) continue;
    ok = seccomp_rule_add(filter, SCMP_ACT_ERRNO(ESRCH), call, 0) == 0;
  }
  ok = ok && seccomp_load(filter) == 0;
  seccomp_release(filter);
  return ok;
}

}  // namespace proc::linux_proc
