// A ProcessControl over a scripted table of processes on a VirtualClock: each
// process uses CPU at a set rate of virtual time and holds a set footprint, and
// can be made to end, turn zombie, vanish in the middle of being read, refuse
// to be read or refuse a signal, which the real kernel does not do on demand.
//
// A SIGKILL ends a process at once and its parent reaps it; the children of a
// process that ends go to pid 1, which the table always holds. Pids are handed
// out upwards from 100 and may be reused on purpose with spawnAt. Allocates
// (the table grows), so it is for tests only. Single-threaded.
#pragma once

#include <string>
#include <vector>

#include "core/sim/virtual_clock.h"
#include "platform/proc/process_control.h"

namespace proc::sim {

struct SimWatchedProcess {
  pid_t pid = 0;
  pid_t parentPid = 0;
  uint64_t startStamp = 0;
  std::string path;
  bool zombie = false;
  // CPU used = cpuBaseNanoseconds + cpuRate × (now − cpuRateSince), in CPU
  // nanoseconds; cpuRate in CPU-seconds per second.
  double cpuRate = 0;
  int64_t cpuRateSince = 0;
  int64_t cpuBaseNanoseconds = 0;
  uint64_t footprintBytes = 0;
  // Errnos the reads of this process fail with; 0 for none.
  int pathErrno = 0;
  int statusErrno = 0;
  int usageErrno = 0;
  // The process ends and is reaped after this many more reads about it (path,
  // status, usage); -1 for never.
  int readsUntilGone = -1;
  // The same, but a new process with the same parent and path takes the pid
  // at once: a pid recycled in the middle of being read.
  int readsUntilReplaced = -1;
  bool unkillable = false;  // signals fail with EPERM
};

class SimProcessTable final : public ProcessControl {
 public:
  static constexpr pid_t initPid = 1;

  explicit SimProcessTable(core::sim::VirtualClock& clock);
  SimProcessTable(const SimProcessTable&) = delete;
  SimProcessTable& operator=(const SimProcessTable&) = delete;

  // A new running process, started now, with `cpuSecondsUsed` already behind it.
  pid_t spawn(pid_t parent, const std::string& path, double cpuRate = 0, uint64_t footprintBytes = 0,
              double cpuSecondsUsed = 0);
  // The same under a chosen pid, which must be free: a recycled pid.
  pid_t spawnAt(pid_t pid, pid_t parent, const std::string& path, double cpuRate = 0,
                uint64_t footprintBytes = 0, double cpuSecondsUsed = 0);
  bool exists(pid_t pid) const;
  SimWatchedProcess& process(pid_t pid);
  // Changes the rate from now on, keeping the CPU time used so far.
  void setCpuRate(pid_t pid, double cpuRate);
  // The process ends: a zombie until reaped, its children go to pid 1.
  void exitProcess(pid_t pid);
  // The process ends and is reaped.
  void removeProcess(pid_t pid);

  // Which process the caller is.
  void setOwnPid(pid_t pid) { ownPid_ = pid; }
  void setSignalAvailable(bool available) { signalAvailable_ = available; }
  void setTimeBase(TimeBase base) { timeBase_ = base; }

  struct Signal {
    pid_t pid;
    int signal;
  };
  // Every signal delivered, in order.
  const std::vector<Signal>& signals() const { return signals_; }
  bool signalled(pid_t pid, int signal) const;

  pid_t ownPid() override { return ownPid_; }
  pid_t parentPid() override;
  bool signalByIdentityAvailable() override { return signalAvailable_; }
  core::Expected<TimeBase, ProcError> cpuTimeBase() override;
  core::Expected<size_t, ProcError> listChildren(pid_t pid, pid_t* buffer, size_t capacity) override;
  core::Expected<size_t, ProcError> executablePath(pid_t pid, char* buffer, size_t capacity) override;
  core::Expected<ProcessStatus, ProcError> readStatus(pid_t pid) override;
  core::Expected<ProcessUsage, ProcError> readUsage(pid_t pid) override;
  core::Expected<int, ProcError> hold(pid_t pid) override;
  // Reads status, usage and path in that order, each counting as a read.
  core::Expected<HeldReading, ProcError> readHeld(int handle, char* path, size_t capacity) override;
  core::Expected<size_t, ProcError> heldExecutablePath(int handle, char* path, size_t capacity) override;
  void release(int handle) override;
  // Holds not yet released.
  size_t holdsOpen() const;
  core::Expected<void, ProcError> signalIdentified(pid_t pid, uint64_t startStamp, const char* path,
                                                   int signal) override;

 private:
  SimWatchedProcess* find(pid_t pid);
  // The process for a read about it, counting the read; null when it is gone
  // (or vanishes now).
  SimWatchedProcess* read(pid_t pid);
  ProcessUsage usageOf(const SimWatchedProcess& process) const;

  core::sim::VirtualClock& clock_;
  std::vector<SimWatchedProcess> processes_;
  pid_t nextPid_ = 100;
  uint64_t nextStamp_ = 1;
  pid_t ownPid_ = 0;
  bool signalAvailable_ = true;
  TimeBase timeBase_{1, 1};
  std::vector<Signal> signals_;
  struct Hold {
    pid_t pid;
    uint64_t startStamp;
    bool open;
  };
  std::vector<Hold> holds_;  // the handle is the index
};

}  // namespace proc::sim
