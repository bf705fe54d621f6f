// The error vocabulary of the process platform: what a caller must branch on when
// it asks about another process. Backends translate errno into these in one place.
#pragma once

#include <cerrno>

namespace proc {

enum class ProcErrc {
  gone,       // the process (or thread) no longer exists, or is not the one asked about
  denied,     // the system refused to show it (EACCES, EPERM)
  closed,     // a descriptor was closed between listing and reading
  invalid,    // an argument the system rejected (EINVAL, EBADF)
  noSpace,    // a caller-supplied buffer is too small for the answer
  failed,     // any other failure; sysErrno tells which
};

struct ProcError {
  ProcErrc code = ProcErrc::failed;
  int sysErrno = 0;  // the errno behind it, 0 when there was none
};

// The ProcError for an errno from a /proc read or a process system call.
// /proc answers ENOENT for a process that has ended, the system calls ESRCH.
inline ProcError procErrorFromErrno(int error) {
  switch (error) {
    case ENOENT:
    case ESRCH:
      return {ProcErrc::gone, error};
    case EACCES:
    case EPERM:
      return {ProcErrc::denied, error};
    case EINVAL:
    case EBADF:
      return {ProcErrc::invalid, error};
    case ENOSPC:
    case ERANGE:
      return {ProcErrc::noSpace, error};
    default:
      return {ProcErrc::failed, error};
  }
}

}  // namespace proc
