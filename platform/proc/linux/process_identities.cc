#include "platform/proc/linux/process_identities.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "platform/proc/linux/identity.h"

namespace proc::linux_proc {

LinuxProcessIdentities::~LinuxProcessIdentities() { forget(); }

LinuxProcessIdentities& LinuxProcessIdentities::operator=(const LinuxProcessIdentities& other) {
  if (this != &other) forget();
  return *this;
}

void LinuxProcessIdentities::forget() {
  if (keptStat_ >= 0) close(keptStat_);
  keptStat_ = -1;
  keptPid_ = 0;
}

pid_t LinuxProcessIdentities::parentPid() { return getppid(); }

core::Expected<ProcessIdentity, ProcError> LinuxProcessIdentities::identity(pid_t pid) {
  if (pid <= 0) return readStartIdentity(pid);
  if (pid != keptPid_) {
    forget();
    char path[32];
    snprintf(path, sizeof path, "/proc/%d/stat", pid);
    keptStat_ = open(path, O_RDONLY | O_CLOEXEC);
    // The reader of a path gives the error its meaning.
    if (keptStat_ < 0) return readStartIdentity(pid);
    keptPid_ = pid;
  }
  char record[1024];
  ssize_t length;
  do length = pread(keptStat_, record, sizeof record - 1, 0);
  while (length < 0 && errno == EINTR);
  if (length <= 0) {
    // The process the file was opened for has been reaped: the pid may name
    // another one by now.
    forget();
    return readStartIdentity(pid);
  }
  record[length] = '\0';
  return parseStartIdentity(pid, record);
}

}  // namespace proc::linux_proc
