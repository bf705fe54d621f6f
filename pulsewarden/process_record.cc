#include "pulsewarden/process_record.h"

#include <cstring>

namespace pulsewarden {

bool sameIdentity(const ProcessRecord& a, const ProcessRecord& b) {
  return a.pid == b.pid && a.started == b.started && strcmp(a.path, b.path) == 0;
}

bool snapshot(proc::ProcessControl& control, pid_t pid, ProcessRecord* record) {
  memset(static_cast<void*>(record), 0, sizeof *record);
  auto first = control.readStatus(pid);
  if (!first) return false;
  auto usage = control.readUsage(pid);
  if (!usage) return false;
  auto length = control.executablePath(pid, record->path, sizeof record->path);
  if (!length || *length == 0) return false;
  // Read again: a different start stamp means the pid now names another
  // process and the facts above are of two processes.
  auto second = control.readStatus(pid);
  if (!second || second->startStamp != first->startStamp || second->zombie) return false;
  record->pid = pid;
  record->ppid = second->parentPid;
  record->started = first->startStamp;
  record->cpu_ticks = usage->cpuTicks;
  record->footprint = usage->footprintBytes;
  return record->started != 0;
}

}  // namespace pulsewarden
