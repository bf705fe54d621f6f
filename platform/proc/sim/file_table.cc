/*
 * Plays the system's process and file tables from plain data, so that a scan can be tested against
 * chosen states. Most per-process queries take one path: find the live process or answer ESRCH,
 * use up a waiting scripted answer, and otherwise compute one from the model. A computed answer
 * carries a byte count with errno 0, or an errno with count 0. SimSandbox works on the same table:
 * an apply that takes effect sets policyInForce, which changes what descriptorFile answers from
 * then on.
 */
#include "platform/proc/sim/file_table.h"

#include <cerrno>

namespace proc::sim {
namespace {

FileAnswer nothing(int error) { return {0, error}; }

template <class Record>
FileAnswer full() {
  return {static_cast<long>(sizeof(Record)), 0};
}

// Removes the answer it hands out, so each is used once. The callers return it as it stands and
// leave the output buffer or record unwritten.
bool takeScripted(std::deque<FileAnswer>& script, FileAnswer* answer) {
  if (script.empty()) return false;
  *answer = script.front();
  script.pop_front();
  return true;
}

}  // namespace

// The reference points into a vector, so a later addProcess may invalidate it; finish setting up
// one process before adding the next, or look it up again with find.
SimProcess& SimFileTable::addProcess(pid_t pid, uid_t effectiveUser) {
  SimProcess process;
  process.pid = pid;
  process.effectiveUser = effectiveUser;
  processes.push_back(process);
  return processes.back();
}

SimProcess* SimFileTable::find(pid_t pid) {
  for (SimProcess& process : processes)
    if (process.pid == pid) return process.alive ? &process : nullptr;
  return nullptr;
}

FileAnswer SimFileTable::pidListSize() {
  FileAnswer answer;
  if (takeScripted(pidListSizeScript, &answer)) return answer;
  size_t listed = 0;
  // Counts by `listed` alone, so an ended process stays in the list while queries about it answer
  // ESRCH, as when a process exits between listing and reading.
  for (const SimProcess& process : processes) listed += process.listed;
  return {static_cast<long>(listed * sizeof(pid_t)), 0};
}

FileAnswer SimFileTable::listPids(pid_t* buffer, size_t bytes) {
  ++listPidsCalls;
  FileAnswer answer;
  if (takeScripted(listPidsScript, &answer)) return answer;
  const size_t capacity = bytes / sizeof(pid_t);
  // A scripted answer returns before this point and so does not use up one of the fills.
  if (pidListFills > 0) {
    --pidListFills;
    // More processes than room: pids the model does not know (gone at once).
    for (size_t i = 0; i < capacity; ++i) buffer[i] = static_cast<pid_t>(1000000 + i);
    return {static_cast<long>(capacity * sizeof(pid_t)), 0};
  }
  size_t count = 0;
  for (const SimProcess& process : processes) {
    // A list cut off here reports the same byte count as one that fits exactly, so a full buffer
    // cannot be taken as complete.
    if (count == capacity) break;
    if (process.listed) buffer[count++] = process.pid;
  }
  return {static_cast<long>(count * sizeof(pid_t)), 0};
}

FileAnswer SimFileTable::owner(pid_t pid, OwnerRecord* record) {
  SimProcess* process = find(pid);
  if (!process) return nothing(ESRCH);
  FileAnswer answer;
  // Looked up only after the process is found, so an ended process answers ESRCH and its script
  // stays unused.
  if (takeScripted(process->ownerScript, &answer)) return answer;
  record->effectiveUser = process->effectiveUser;
  return full<OwnerRecord>();
}

FileAnswer SimFileTable::directories(pid_t pid, DirectoriesRecord* record) {
  SimProcess* process = find(pid);
  if (!process) return nothing(ESRCH);
  FileAnswer answer;
  if (takeScripted(process->directoriesScript, &answer)) return answer;
  record->current = process->current;
  record->root = process->root;
  return full<DirectoriesRecord>();
}

FileAnswer SimFileTable::separateTasks(pid_t pid, bool directoriesToo, SeparateTask* buffer, size_t bytes) {
  SimProcess* process = find(pid);
  if (!process) return nothing(ESRCH);
  FileAnswer answer;
  if (takeScripted(process->separateTasksScript, &answer)) return answer;
  const size_t capacity = bytes / sizeof(SeparateTask);
  size_t count = 0;
  for (const SeparateTask& task : process->separateTasks) {
    // A task without descriptors of its own differs only in its directories, so it is left out
    // unless those were asked for.
    if (!task.ownDescriptors && !directoriesToo) continue;
    if (count == capacity) break;
    buffer[count++] = task;
  }
  return {static_cast<long>(count * sizeof(SeparateTask)), 0};
}

FileAnswer SimFileTable::descriptorListSize(pid_t pid) {
  SimProcess* process = find(pid);
  if (!process) return nothing(ESRCH);
  FileAnswer answer;
  if (takeScripted(process->descriptorListSizeScript, &answer)) return answer;
  // Allows one entry more than exist: 3 descriptors give the size of 4, so a buffer of that size
  // is not filled by an unchanged list.
  return {static_cast<long>((process->descriptors.size() + 1) * sizeof(DescriptorEntry)), 0};
}

FileAnswer SimFileTable::listDescriptors(pid_t pid, DescriptorEntry* buffer, size_t bytes) {
  SimProcess* process = find(pid);
  if (!process) return nothing(ESRCH);
  FileAnswer answer;
  if (takeScripted(process->listDescriptorsScript, &answer)) return answer;
  const size_t capacity = bytes / sizeof(DescriptorEntry);
  if (process->descriptorListFills > 0) {
    --process->descriptorListFills;
    // The made-up descriptors start at 100000, to stay apart from the low numbers a test would
    // normally describe.
    for (size_t i = 0; i < capacity; ++i) buffer[i] = {static_cast<int32_t>(100000 + i), DescriptorKind::other};
    return {static_cast<long>(capacity * sizeof(DescriptorEntry)), 0};
  }
  size_t count = 0;
  for (const SimDescriptor& descriptor : process->descriptors) {
    if (count == capacity) break;
    buffer[count++] = {descriptor.fd, descriptor.kind};
  }
  return {static_cast<long>(count * sizeof(DescriptorEntry)), 0};
}

// The order of the checks decides which answer wins: a short record comes before a set error, and
// both come before the policy. A file marked ENOENT therefore keeps that answer under the policy,
// while a live one turns to ESRCH.
FileAnswer SimFileTable::descriptorFile(pid_t pid, int fd, DescriptorFileRecord* record) {
  SimProcess* process = find(pid);
  if (!process) return nothing(ESRCH);
  if (fd < 0) return nothing(EBADF);
  const SimDescriptor* descriptor = nullptr;
  // The loop does not stop at a match, so with duplicate numbers the last one counts.
  for (const SimDescriptor& candidate : process->descriptors)
    if (candidate.fd == fd) descriptor = &candidate;
  if (!descriptor) {
    if (!process->unlistedDescriptorsLive) return nothing(policyInForce ? ENOENT : EBADF);
    if (policyInForce) return nothing(ESRCH);
    record->vnode = true;
    // Gives each unlisted descriptor a distinct file: 0 becomes {1, 1} and 5 becomes {1, 6}.
    record->file = {1, static_cast<uint64_t>(fd) + 1};
    return full<DescriptorFileRecord>();
  }
  if (descriptor->shortBytes > 0) return {descriptor->shortBytes, 0};
  if (descriptor->error != 0) return nothing(descriptor->error);
  if (policyInForce) return nothing(ESRCH);
  record->vnode = descriptor->vnode;
  record->file = descriptor->file;
  return full<DescriptorFileRecord>();
}

FileAnswer SimFileTable::mappedFile(pid_t pid, uint64_t address, MappedRegionRecord* record) {
  ++mappedFileCalls;
  SimProcess* process = find(pid);
  if (!process) return nothing(ESRCH);
  FileAnswer answer;
  if (takeScripted(process->mappedFileScript, &answer)) return answer;
  if (process->endlessRegions) {
    *record = {address, 4096, {7, 7}};
    return full<MappedRegionRecord>();
  }
  if (process->regions.empty()) return nothing(ENODATA);
  for (SimRegion& region : process->regions) {
    // Picks the first region that contains the address or lies beyond it, which relies on address
    // order. With regions at 4096 and 16384, each 4096 long, address 5000 gives the first, 8192
    // the second, and 20480 runs off the end to EINVAL.
    if (region.address + region.size > address || region.address >= address) {
      if (region.invalidTimes > 0) {
        // Counted down per call, so repeating the same address eventually gets the region. Until
        // then the answer is the same EINVAL as at the end of the walk.
        --region.invalidTimes;
        return nothing(EINVAL);
      }
      *record = {region.address, region.size, region.file};
      return full<MappedRegionRecord>();
    }
  }
  return nothing(EINVAL);
}

core::Expected<bool, ProcError> SimSandbox::sandboxed() {
  ++queries;
  if (state != 0 && state != 1) return core::unexpected(procErrorFromErrno(EINVAL));
  return state == 1;
}

core::Expected<void, ProcError> SimSandbox::applyMetadataRefusal() {
  ++applies;
  if (!applyWorks) return core::unexpected(procErrorFromErrno(EPERM));
  // Reports success with the state and the table unchanged, so only a later sandboxed() query or
  // descriptor read reveals it.
  if (!applyTakesEffect) return {};
  // Only flagged entries end; a thread modelled as its own process needs its own flag.
  for (SimProcess& process : table_.processes)
    if (process.endsWhenPolicyApplied) process.alive = false;
  table_.policyInForce = true;
  state = 1;
  return {};
}

}  // namespace proc::sim
