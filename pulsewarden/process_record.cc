/*
 * Reads a process into a ProcessRecord through a hold, which snapshot takes and gives back around
 * snapshotHeld.
 */
#include "pulsewarden/process_record.h"

#include <cstring>

namespace pulsewarden {

bool sameIdentity(const ProcessRecord& a, const ProcessRecord& b) {
  return a.pid == b.pid && a.started == b.started && strcmp(a.path, b.path) == 0;
}

bool snapshotHeld(proc::ProcessControl& control, int hold, pid_t pid, ProcessRecord* record) {
  memset(static_cast<void*>(record), 0, sizeof *record);
  auto reading = control.readHeld(hold, record->path, sizeof record->path);
  // On this return pid is still 0, though the path may already have been written, so a record is
  // only usable after true.
  if (!reading || reading->status.zombie || reading->status.exiting || reading->pathLength == 0) return false;
  record->pid = pid;
  record->ppid = reading->status.parentPid;
  record->started = reading->status.startStamp;
  record->cpu_ticks = reading->usage.cpuTicks;
  record->footprint = reading->usage.footprintBytes;
  return record->started != 0;
}

bool snapshot(proc::ProcessControl& control, pid_t pid, ProcessRecord* record) {
  // Cleared here as well, because a failed hold returns before snapshotHeld can do it.
  memset(static_cast<void*>(record), 0, sizeof *record);
  auto held = control.hold(pid);
  if (!held) return false;
  const bool whole = snapshotHeld(control, *held, pid, record);
  control.release(*held);
  return whole;
}

}  // namespace pulsewarden
