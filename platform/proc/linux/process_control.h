// ProcessControl on Linux, from /proc, the per-process CPU clocks and pidfds.
//
// How the calls map onto the kernel:
// - children: the kernel's per-thread children lists (/proc/<pid>/task/<tid>/
//   children, every thread of the process). A kernel built without those lists
//   is served by a scan of /proc for processes whose parent is <pid>; that scan
//   reads one small stat record per process on the system.
// - status: /proc/<pid>/stat (state, parent, start stamp in clock ticks since
//   boot); zombie is state Z.
// - executable path: /proc/<pid>/exe, without the " (deleted)" the kernel
//   appends once the file is removed or replaced under the running process.
// - CPU time: the process's CPU clock, the scheduler's own sum over all
//   threads in nanoseconds, so the time base is 1/1. It is exact where the
//   clock-tick figures of /proc/<pid>/stat are rounded to 10 ms. Its clock id
//   is made from the pid as the kernel's ABI fixes it, since
//   clock_getcpuclockid costs a system call of its own to check it.
// - footprint: RssAnon + RssShmem + VmSwap of /proc/<pid>/status, the kernel's
//   per-process counters of memory that no file backs: its private anonymous
//   pages, the shared-memory pages it has mapped, and those of its pages now in
//   swap (the counterpart of compressed memory). File-backed pages are left
//   out: they are the page cache's, which the kernel drops under pressure.
//   Counters, not a page walk, so the read costs the same for any size.
// - hold: the /proc/<pid> directory, its status file and its exe link, kept
//   open, and the start stamp read once. A descriptor of /proc/<pid>/...
//   stays bound to the process it was opened for: once that process is
//   reaped, reads through it fail (ESRCH, or EACCES for the exe link) even
//   after the pid names another process, so a reused pid is never read by
//   mistake.
//   readHeld makes three calls: the CPU clock (by pid), then readlinkat of
//   the exe link, kept open too (an exec keeps the pid and the descriptors,
//   so the path is read each time), and pread of status (state, parent and
//   footprint). Read after the clock, they prove that the pid was still the
//   held process's when the clock was read.
// - signal by identity: pidfd_open, then the start stamp and executable path
//   are checked again (a match after the open proves the pidfd holds that very
//   process), then pidfd_send_signal. Both functions are looked up by name when
//   the object is made and probed once; without them signalByIdentityAvailable
//   is false.
//
// Allocates nothing after construction: every /proc read goes into stack
// buffers. Single-threaded.
#pragma once

#include "platform/proc/process_control.h"

namespace proc::linux_proc {

class LinuxProcessControl final : public ProcessControl {
 public:
  enum class ChildrenSource {
    automatic,  // the lists where the kernel has them, else the scan
    scan,       // the scan always, so that it can be tested on any kernel
  };

  explicit LinuxProcessControl(ChildrenSource source = ChildrenSource::automatic);
  ~LinuxProcessControl() override;
  LinuxProcessControl(const LinuxProcessControl&) = delete;
  LinuxProcessControl& operator=(const LinuxProcessControl&) = delete;

  pid_t ownPid() override;
  pid_t parentPid() override;
  bool signalByIdentityAvailable() override;
  core::Expected<TimeBase, ProcError> cpuTimeBase() override;
  core::Expected<size_t, ProcError> listChildren(pid_t pid, pid_t* buffer, size_t capacity) override;
  core::Expected<size_t, ProcError> executablePath(pid_t pid, char* buffer, size_t capacity) override;
  core::Expected<ProcessStatus, ProcError> readStatus(pid_t pid) override;
  core::Expected<ProcessUsage, ProcError> readUsage(pid_t pid) override;
  core::Expected<int, ProcError> hold(pid_t pid) override;
  core::Expected<HeldReading, ProcError> readHeld(int handle, char* path, size_t capacity) override;
  core::Expected<size_t, ProcError> heldExecutablePath(int handle, char* path, size_t capacity) override;
  void release(int handle) override;
  core::Expected<void, ProcError> signalIdentified(pid_t pid, uint64_t startStamp, const char* path,
                                                   int signal) override;

  // Whether children come from the kernel's children lists rather than a scan.
  bool hasChildrenLists() const { return childrenLists_; }

 private:
  using PidfdOpen = int (*)(pid_t, unsigned);
  using PidfdSendSignal = int (*)(int, int, void*, unsigned);

  core::Expected<size_t, ProcError> listChildrenFromLists(pid_t pid, pid_t* buffer, size_t capacity);
  core::Expected<size_t, ProcError> listChildrenByScan(pid_t pid, pid_t* buffer, size_t capacity);

  struct Held {
    pid_t pid = 0;
    int directory = -1;  // -1: a free entry
    int status = -1;
    int exe = -1;  // the exe link itself (O_PATH), -1 when it could not be opened
    uint64_t startStamp = 0;
  };

  PidfdOpen pidfdOpen_ = nullptr;
  PidfdSendSignal pidfdSendSignal_ = nullptr;
  bool signalWorks_ = false;
  bool childrenLists_ = false;
  Held held_[holdCapacity];  // the handle is the index
};

}  // namespace proc::linux_proc
