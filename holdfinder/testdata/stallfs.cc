// A one-file FUSE filesystem for the test that a scan never waits on a stalled
// filesystem: "/held" with a few bytes, and no attribute caching, so that any
// status request reaches this daemon. The test stops the daemon (SIGSTOP) while
// a process holds the file. Usage: stallfs <mountpoint> (runs in the foreground).
#define FUSE_USE_VERSION 31
#include <fuse.h>

#include <cerrno>
#include <cstring>
#include <sys/stat.h>

namespace {

constexpr char fileContent[] = "held\n";

void* init(fuse_conn_info*, fuse_config* config) {
  config->attr_timeout = 0;
  config->entry_timeout = 0;
  config->negative_timeout = 0;
  return nullptr;
}

int getattr(const char* path, struct stat* status, fuse_file_info*) {
  memset(status, 0, sizeof *status);
  if (strcmp(path, "/") == 0) {
    status->st_mode = S_IFDIR | 0755;
    status->st_nlink = 2;
    return 0;
  }
  if (strcmp(path, "/held") == 0) {
    status->st_mode = S_IFREG | 0644;
    status->st_nlink = 1;
    status->st_size = sizeof fileContent - 1;
    return 0;
  }
  return -ENOENT;
}

int readdir(const char* path, void* buffer, fuse_fill_dir_t fill, off_t, fuse_file_info*,
            fuse_readdir_flags) {
  if (strcmp(path, "/") != 0) return -ENOENT;
  fill(buffer, ".", nullptr, 0, static_cast<fuse_fill_dir_flags>(0));
  fill(buffer, "..", nullptr, 0, static_cast<fuse_fill_dir_flags>(0));
  fill(buffer, "held", nullptr, 0, static_cast<fuse_fill_dir_flags>(0));
  return 0;
}

int open(const char* path, fuse_file_info*) { return strcmp(path, "/held") == 0 ? 0 : -ENOENT; }

int read(const char*, char* buffer, size_t size, off_t offset, fuse_file_info*) {
  const size_t length = sizeof fileContent - 1;
  if (static_cast<size_t>(offset) >= length) return 0;
  size_t count = length - static_cast<size_t>(offset) < size ? length - static_cast<size_t>(offset) : size;
  memcpy(buffer, fileContent + offset, count);
  return static_cast<int>(count);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) return 64;
  fuse_operations operations{};
  operations.init = init;
  operations.getattr = getattr;
  operations.readdir = readdir;
  operations.open = open;
  operations.read = read;
  char* arguments[] = {argv[0], argv[1], const_cast<char*>("-f"), const_cast<char*>("-s"), nullptr};
  return fuse_main(4, arguments, &operations, nullptr);
}
