// TestWindowProcess: runs x11_test_window on a display for one test, waits for
// its window to be up, talks to it over its standard input and output, and
// ends it by its own pid in the destructor.
//
// Threading: one owner.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/expected.h"

namespace testbed {

// The fixture program as built for this tree: through COMPANIONS_BIN, else
// beside the running program's own folder of the build tree.
std::string testWindowProgram();

class TestWindowProcess {
 public:
  // `arguments` as x11_test_window takes them (without --display).
  static core::Expected<std::unique_ptr<TestWindowProcess>, std::string> start(
      const std::string& display, std::vector<std::string> arguments);
  ~TestWindowProcess();
  TestWindowProcess(const TestWindowProcess&) = delete;
  TestWindowProcess& operator=(const TestWindowProcess&) = delete;

  std::uint32_t window() const { return window_; }
  pid_t pid() const { return pid_; }

  // Sends one command line and, for commands that answer, returns the answer
  // line ("flashed <ns>", "painted"); empty when the program gave none in time.
  std::string command(const std::string& line);
  // Ends the program now (its window goes away with its connection).
  void end();

 private:
  TestWindowProcess(pid_t pid, int input, int output) : pid_(pid), input_(input), output_(output) {}
  std::string readLine(int timeoutMs);

  pid_t pid_;
  int input_;
  int output_;
  std::uint32_t window_ = 0;
  std::string pending_;
};

}  // namespace testbed
