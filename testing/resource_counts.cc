#include "testing/resource_counts.h"

#include <dirent.h>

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

}  // namespace testbed
