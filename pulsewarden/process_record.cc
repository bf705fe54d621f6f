#include "pulsewarden/process_record.h"

#include <cstring>

namespace pulsewarden {

bool sameIdentity(const ProcessRecord& a, const ProcessRecord& b) {
  return a.pid == b.pid && a.started == b.started && strcmp(a.path, b.path) == 0;
}

namespace {

// The reads of one snapshot, without the proof that they are of one process.
bool readRecord(proc::ProcessControl& control, pid_t pid, ProcessRecord* record) {
  auto status = control.readStatus(pid);
  if (!status || status->zombie) return false;
  auto usage = control.readUsage(pid);
  if (!usage) return false;
  auto length = control.executablePath(pid, record->path, sizeof record->path);
  if (!length || *length == 0) return false;
  record->pid = pid;
  record->ppid = status->parentPid;
  record->started = status->startStamp;
  record->cpu_ticks = usage->cpuTicks;
  record->footprint = usage->footprintBytes;
  return record->started != 0;
}

}  // namespace

bool snapshot(proc::ProcessControl& control, pid_t pid, ProcessRecord* record) {
  memset(static_cast<void*>(record), 0, sizeof *record);
  // Held across the reads: if the process is still held after them, they
  // were all of it, not partly of a later process under the same pid.
  auto held = control.hold(pid);
  if (!held) return false;
  const bool whole = readRecord(control, pid, record) && control.stillHeld(*held);
  control.release(*held);
  return whole;
}

}  // namespace pulsewarden
