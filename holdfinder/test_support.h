// Helpers for holdfinder's tests: running the built programs, holder
// processes that keep files open, temporary folders, caught reports.
#pragma once

#include <sys/types.h>

#include <memory>
#include <string>
#include <vector>

#include "holdfinder/holdfinder.h"
#include "holdfinder/report.h"
#include "testing/child_process.h"

namespace holdfinder::testing {

// A report whose bytes stay in memory.
class CapturedReport final : public Report {
 public:
  CapturedReport() : Report(-1) {}
  std::string text;
  bool failWrites = false;

 protected:
  bool write(const char* bytes, size_t length) override {
    if (failWrites) return false;
    text.append(bytes, length);
    return true;
  }
};

// runHoldfinder with `words` as its command line (words[0] is the program).
int runWords(std::vector<std::string> words, Platform& platform, Report& output, Report& errors);

using RunResult = testbed::Finished;

inline constexpr int closedInput = -2;

// Runs `program` with `arguments` (argv[0] is the program), standard input from
// `standardInput` (/dev/null when -1, none when closedInput), killing it after
// `timeoutSeconds`.
RunResult run(const std::string& program, const std::vector<std::string>& arguments,
              int standardInput = -1, double timeoutSeconds = 30);

std::string binPath(const std::string& name);      // a program we ship
std::string fixturePath(const std::string& name);  // a fixture program

// "<dev> <ino>" split for a command line: {device, inode} as decimal strings.
std::vector<std::string> identityOf(const std::string& path);

// A process of the holder fixture, started with `commands`, ready once the
// constructor returns; stopped and reaped by the destructor.
class Holder {
 public:
  explicit Holder(const std::vector<std::string>& commands);
  ~Holder();
  Holder(const Holder&) = delete;
  Holder& operator=(const Holder&) = delete;
  pid_t pid() const { return pid_; }
  bool ready() const { return ready_; }
  // The descriptors its "open" commands gave, in order.
  const std::vector<int>& fds() const { return fds_; }

 private:
  std::unique_ptr<testbed::ChildProcess> process_;
  pid_t pid_ = -1;
  bool ready_ = false;
  std::vector<int> fds_;
};

// A fresh folder (mode 0755, so other users can reach into it), removed with
// everything in it by the destructor.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return path_; }
  std::string file(const std::string& name, const std::string& content = "content\n") const;

 private:
  std::string path_;
};

// The lines of `text`.
std::vector<std::string> linesOf(const std::string& text);

}  // namespace holdfinder::testing
