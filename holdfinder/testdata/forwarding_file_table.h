// The real /proc file table with every call passed through, for test fixtures
// that change one answer: derive, override that one call, and ask `real` for
// the rest. Single-threaded, like the table it wraps.
#pragma once

#include "platform/proc/linux/file_table.h"

namespace holdfinder::testdata {

class ForwardingFileTable : public proc::FileTable {
 public:
  uid_t callerRealUser() override { return real.callerRealUser(); }
  proc::FileAnswer pidListSize() override { return real.pidListSize(); }
  proc::FileAnswer listPids(pid_t* buffer, size_t bytes) override { return real.listPids(buffer, bytes); }
  proc::FileAnswer owner(pid_t pid, proc::OwnerRecord* record) override { return real.owner(pid, record); }
  proc::FileAnswer directories(pid_t pid, proc::DirectoriesRecord* record) override {
    return real.directories(pid, record);
  }
  proc::FileAnswer separateTasks(pid_t pid, bool directoriesToo, proc::SeparateTask* buffer, size_t bytes) override {
    return real.separateTasks(pid, directoriesToo, buffer, bytes);
  }
  proc::FileAnswer descriptorListSize(pid_t pid) override { return real.descriptorListSize(pid); }
  proc::FileAnswer listDescriptors(pid_t pid, proc::DescriptorEntry* buffer, size_t bytes) override {
    return real.listDescriptors(pid, buffer, bytes);
  }
  proc::FileAnswer descriptorFile(pid_t pid, int fd, proc::DescriptorFileRecord* record) override {
    return real.descriptorFile(pid, fd, record);
  }
  proc::FileAnswer mappedFile(pid_t pid, uint64_t address, proc::MappedRegionRecord* record) override {
    return real.mappedFile(pid, address, record);
  }

 protected:
  proc::linux_proc::LinuxFileTable real;
};

}  // namespace holdfinder::testdata
