#include "testing/resource_counts.h"

#include <dirent.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>

namespace testbed {

namespace {

// Entries of `folder` other than "." and "..".
int countEntries(const char* folder) {
  DIR* dir = opendir(folder);
  if (!dir) return -1;
  int count = -2;
  while (readdir(dir)) ++count;
  closedir(dir);
  return count;
}

}  // namespace

int threadCount() { return countEntries("/proc/self/task"); }

// Less the descriptor that reading the folder holds meanwhile.
int descriptorCount() {
  const int count = countEntries("/proc/self/fd");
  return count < 0 ? count : count - 1;
}

int sharedMemorySegmentCount() {
  std::ifstream table("/proc/sysvipc/shm");
  if (!table) return -1;
  std::string line;
  std::getline(table, line);  // the column names
  int count = 0;
  while (std::getline(table, line)) {
    std::istringstream fields(line);
    long key, id, permissions, size, creator;
    if (fields >> key >> id >> permissions >> size >> creator && creator == getpid()) ++count;
  }
  return count;
}

}  // namespace testbed
