// ChildProcess: a program a test starts, with its standard streams where the
// test asks for them, fed and read under deadlines, and ended by its own pid:
// the destructor closes the pipes, kills the child if it still runs (or, for
// a child that ends at the end of its input, waits for that) and reaps it.
// Not thread-safe; the test's own thread owns it.
//
// waitFor also serves processes started another way (a process a test adopts
// as subreaper).
#pragma once

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace testbed {

// The built program `name`: in COMPANIONS_BIN, or build/bin when unset.
std::string builtProgram(const std::string& name);

// The wait status of `pid` (a child of this process, or one it reaps as
// subreaper) once it has ended and been reaped, or nothing while it still
// runs after `timeout` or is no child of ours.
std::optional<int> waitFor(pid_t pid, std::chrono::milliseconds timeout);

// Where one standard stream of the child goes.
struct Stream {
  enum class Kind { pipe, null, inherit, descriptor, file, closed };
  Kind kind = Kind::pipe;
  int fd = -1;       // Kind::descriptor: a descriptor of the test's, duplicated
  std::string path;  // Kind::file: created or emptied

  static Stream piped() { return {}; }
  static Stream null() { return {Kind::null, -1, {}}; }
  static Stream inherited() { return {Kind::inherit, -1, {}}; }
  static Stream from(int fd) { return {Kind::descriptor, fd, {}}; }
  static Stream file(std::string path) { return {Kind::file, -1, std::move(path)}; }
  // The child starts with this descriptor not open at all.
  static Stream closed() { return {Kind::closed, -1, {}}; }
};

struct ChildOptions {
  Stream input = Stream::piped();
  Stream output = Stream::piped();
  Stream errors = Stream::inherited();
  std::vector<std::string> unset;  // environment variables the child starts without
  // Runs in the child between fork and exec (limits, filters): only calls
  // that are safe after fork in a threaded process.
  std::function<void()> inChild;
  // The destructor closes the input and waits for the child to end by
  // itself instead of killing it.
  bool endsAtEndOfInput = false;
};

// How a child's run ended, with everything it wrote.
struct Finished {
  int status = -1;  // core::exitStatusOf
  bool timedOut = false;  // killed at the deadline
  std::string out;
  std::string err;
};

class ChildProcess {
 public:
  // Starts `program` with `arguments` (arguments[0] is the child's argv[0]).
  // Throws std::runtime_error when it cannot be started; a program that
  // cannot be executed ends with status 127.
  ChildProcess(const std::string& program, const std::vector<std::string>& arguments, ChildOptions options = {});
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  pid_t pid() const { return pid_; }

  // Writes all of `bytes` to the child's input; false once the child stops
  // taking them (it may end early).
  bool write(std::string_view bytes);
  void closeInput();
  void closeOutput();

  // The next line of output without its newline, or nothing at the end of
  // output or after `timeout`.
  std::optional<std::string> readLine(std::chrono::milliseconds timeout = std::chrono::seconds(30));
  // What the child writes until it is silent for `quiet` or its output ends.
  std::string readUntilQuiet(std::chrono::milliseconds quiet);
  // Output and errors up to their end, then the exit status; the child is
  // killed when they have not ended after `timeout`.
  Finished finish(std::chrono::milliseconds timeout = std::chrono::seconds(30));

  void kill(int signal);
  // Waits for the child's end: its exit status (core::exitStatusOf).
  int wait();
  // Its raw wait status once it has ended, or nothing while it still runs
  // after `timeout`.
  std::optional<int> waitStatus(std::chrono::milliseconds timeout);

 private:
  pid_t pid_ = -1;
  int input_ = -1;
  int output_ = -1;
  int errors_ = -1;
  bool endsAtEndOfInput_ = false;
  std::string pending_;  // output read past the last line handed out
};

}  // namespace testbed
