// A scripted file table and sandbox for tests: processes with descriptors,
// directories and mapped regions described as data, plus the answers the real
// kernel will not give on demand (short records, lists that outgrow their
// buffer, descriptors whose file is gone, region walks that never end).
//
// Each process's scripted answers are used first, one per call, in order;
// after them the model answers. Not thread-safe.
#pragma once

#include <deque>
#include <vector>

#include "platform/proc/file_table.h"
#include "platform/proc/sandbox.h"

namespace proc::sim {

struct SimDescriptor {
  int fd = 0;
  DescriptorKind kind = DescriptorKind::vnode;  // as the list shows it
  bool vnode = true;                            // as reading it shows it
  FileIdentity file;
  // Nothing but this errno instead of a record (ENOENT: the file is gone;
  // EPERM: refused; EBADF: closed meanwhile), unless 0.
  int error = 0;
  long shortBytes = 0;  // when > 0, a record of only this many bytes
};

struct SimRegion {
  uint64_t address = 0;
  uint64_t size = 0;
  FileIdentity file;
  int invalidTimes = 0;  // answer EINVAL this many times before this region
};

struct SimProcess {
  pid_t pid = 0;
  uid_t effectiveUser = 0;
  bool alive = true;  // false: every call about it answers ESRCH
  bool endsWhenPolicyApplied = false;
  FileIdentity current{1, 1};
  FileIdentity root{};
  std::vector<SimDescriptor> descriptors;
  // Descriptors not listed answer as live files (the calling process itself,
  // whose descriptors the test does not enumerate) instead of EBADF.
  bool unlistedDescriptorsLive = false;
  // Reads of the descriptor list that fill the whole buffer before one fits.
  int descriptorListFills = 0;
  // File-backed, in address order; none at all stands for a process without
  // an address space (the walk answers ENODATA).
  std::vector<SimRegion> regions;
  bool endlessRegions = false;     // a new region after every one, forever
  // Threads holding tables or directories of their own. Each is modelled as
  // a process of its own with `listed` false, under the thread's id.
  std::vector<SeparateTask> separateTasks;
  bool listed = true;  // false: not in the pid list (a thread of another)

  std::deque<FileAnswer> ownerScript;
  std::deque<FileAnswer> separateTasksScript;
  std::deque<FileAnswer> directoriesScript;
  std::deque<FileAnswer> descriptorListSizeScript;
  std::deque<FileAnswer> listDescriptorsScript;
  std::deque<FileAnswer> mappedFileScript;
};

class SimFileTable final : public FileTable {
 public:
  SimFileTable() = default;
  SimFileTable(const SimFileTable&) = delete;
  SimFileTable& operator=(const SimFileTable&) = delete;

  SimProcess& addProcess(pid_t pid, uid_t effectiveUser);
  SimProcess* find(pid_t pid);

  uid_t caller = 1000;
  std::vector<SimProcess> processes;  // in the system's process order
  std::deque<FileAnswer> pidListSizeScript;
  std::deque<FileAnswer> listPidsScript;
  int pidListFills = 0;  // reads of the pid list that fill the whole buffer
  // Set by SimSandbox: descriptor reads then answer as under the
  // metadata-refusing policy.
  bool policyInForce = false;

  // What the scan asked for.
  int listPidsCalls = 0;
  long mappedFileCalls = 0;

  uid_t callerRealUser() override { return caller; }
  FileAnswer pidListSize() override;
  FileAnswer listPids(pid_t* buffer, size_t bytes) override;
  FileAnswer owner(pid_t pid, OwnerRecord* record) override;
  FileAnswer directories(pid_t pid, DirectoriesRecord* record) override;
  FileAnswer separateTasks(pid_t pid, bool directoriesToo, SeparateTask* buffer, size_t bytes) override;
  FileAnswer descriptorListSize(pid_t pid) override;
  FileAnswer listDescriptors(pid_t pid, DescriptorEntry* buffer, size_t bytes) override;
  FileAnswer descriptorFile(pid_t pid, int fd, DescriptorFileRecord* record) override;
  FileAnswer mappedFile(pid_t pid, uint64_t address, MappedRegionRecord* record) override;
};

// A sandbox whose state the test sets; applying the policy switches the table
// into its policy mode.
class SimSandbox final : public Sandbox {
 public:
  explicit SimSandbox(SimFileTable& table) : table_(table) {}

  int state = 0;  // 1: sandboxed, 0: not, anything else: the system would not say
  bool applyWorks = true;
  bool applyTakesEffect = true;  // false: reports success, changes nothing
  int queries = 0;
  int applies = 0;

  core::Expected<bool, ProcError> sandboxed() override;
  core::Expected<void, ProcError> applyMetadataRefusal() override;

 private:
  SimFileTable& table_;
};

}  // namespace proc::sim
