#include "platform/volume/linux/statvfs_capacity.h"

#include <gtest/gtest.h>
#include <sched.h>
#include <stdlib.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>

namespace volume {
namespace {

TEST(StatvfsCapacity, AnswersAFigureNoFigureOrTheErrno) {
  const StatvfsCapacity volume;
  auto temp = volume.availableCapacity(std::filesystem::temp_directory_path().string());
  ASSERT_TRUE(temp);
  EXPECT_TRUE(temp->has_value());

  // procfs has no blocks to count.
  auto proc = volume.availableCapacity("/proc");
  ASSERT_TRUE(proc);
  EXPECT_FALSE(proc->has_value());

  auto missing = volume.availableCapacity("/nonexistent-folder/of/this/test");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().sysErrno, ENOENT);
  EXPECT_FALSE(missing.error().reason.empty());
}

// Mounts an empty tmpfs of `bytes` in a private mount namespace of a child and
// exits 0 when the backend reports exactly that many bytes.
int childSeesExactly(std::uint64_t bytes) {
  const pid_t child = fork();
  if (child == 0) {
    if (unshare(CLONE_NEWNS) != 0) _exit(10);
    if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) _exit(11);
    char folder[] = "/tmp/volume_test_XXXXXX";
    if (mkdtemp(folder) == nullptr) _exit(12);
    const std::string options = "size=" + std::to_string(bytes);
    const int mounted = mount("tmpfs", folder, "tmpfs", 0, options.c_str());
    int status = 13;
    if (mounted == 0) {
      auto answer = StatvfsCapacity().availableCapacity(folder);
      status = answer && answer->has_value() && **answer == bytes ? 0 : 14;
      umount(folder);
    }
    rmdir(folder);
    _exit(status);
  }
  int status = 0;
  waitpid(child, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(StatvfsCapacity, AnEmptyTmpfsReportsItsWholeSize) {
  if (geteuid() != 0) GTEST_SKIP() << "mounting a tmpfs needs root";
  // tmpfs sizes go by pages; these two sit either side of the recorder's limit.
  EXPECT_EQ(childSeesExactly(536870912), 0);
  EXPECT_EQ(childSeesExactly(536870912 + 4096), 0);
}

}  // namespace
}  // namespace volume
