// The built textrelay program, run as the host runs it: arguments, the line
// reader's limits, and how every input ends (replies and exit status).
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

std::string program() {
  const char* bin = std::getenv("COMPANIONS_BIN");
  return std::string(bin ? bin : "build/bin") + "/textrelay";
}

class Child {
 public:
  // Starts textrelay with `arguments`; no desk is reachable.
  explicit Child(const std::vector<std::string>& arguments, bool closedOutput = false) {
    int in[2], out[2];
    EXPECT_EQ(pipe2(in, O_CLOEXEC), 0);
    EXPECT_EQ(pipe2(out, O_CLOEXEC), 0);
    pid_ = fork();
    if (pid_ == 0) {
      dup2(in[0], STDIN_FILENO);
      dup2(out[1], STDOUT_FILENO);
      unsetenv("SIMDESK_SOCKET");
      std::vector<char*> argv{const_cast<char*>(program().c_str())};
      std::string path = program();
      argv[0] = path.data();
      for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
      argv.push_back(nullptr);
      execv(argv[0], argv.data());
      _exit(127);
    }
    close(in[0]);
    close(out[1]);
    input_ = in[1];
    output_ = out[0];
    if (closedOutput) {
      close(output_);
      output_ = -1;
    }
  }
  ~Child() {
    if (input_ >= 0) close(input_);
    if (output_ >= 0) close(output_);
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
  }

  // Writes what the child still takes (it may end early: that is no error).
  void write(const std::string& bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
      const ssize_t count = ::write(input_, bytes.data() + done, bytes.size() - done);
      if (count < 0 && errno == EINTR) continue;
      if (count <= 0) return;
      done += size_t(count);
    }
  }
  void closeInput() {
    close(input_);
    input_ = -1;
  }
  // What arrives within `milliseconds` (or up to end of output).
  std::string readFor(int milliseconds) {
    std::string text;
    pollfd pfd{output_, POLLIN, 0};
    char buffer[4096];
    while (poll(&pfd, 1, milliseconds) > 0) {
      const ssize_t count = read(output_, buffer, sizeof buffer);
      if (count <= 0) break;
      text.append(buffer, size_t(count));
    }
    return text;
  }
  std::string readLine() {
    std::string line;
    char byte;
    while (read(output_, &byte, 1) == 1 && byte != '\n') line.push_back(byte);
    return line;
  }
  // Everything up to end of output, then the exit status.
  std::string readAll() { return readFor(10'000); }
  int status() {
    int status = 0;
    waitpid(pid_, &status, 0);
    pid_ = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }

 private:
  pid_t pid_ = -1;
  int input_ = -1;
  int output_ = -1;
};

struct Outcome {
  std::string output;
  int status;
};

Outcome run(const std::string& input, const std::vector<std::string>& arguments = {}) {
  Child child(arguments);
  child.write(input);
  child.closeInput();
  std::string output = child.readAll();
  return {output, child.status()};
}

const std::string kPermission = R"({"id":1,"op":"permission"})";
const std::string kDenied = R"({"accessibility":"denied","id":1,"status":"permission"})";

TEST(TextrelayProgram, ArgumentsChooseTheModeOrEndWithStatus1) {
  EXPECT_EQ(run("", {"--verbose"}).status, 1);
  EXPECT_EQ(run("", {"--clipboard-guardian", "x"}).status, 1);
  EXPECT_EQ(run("", {"--clipboard-guardian", "x"}).output, "");
  EXPECT_EQ(run("", {""}).status, 1);
  // Guardian mode: input that ends before a request line ends it silently.
  Outcome guardian = run("", {"--clipboard-guardian"});
  EXPECT_EQ(guardian.status, 0);
  EXPECT_EQ(guardian.output, "");
}

TEST(TextrelayProgram, EveryWayOfEndingExitsZero) {
  struct Case {
    const char* name;
    std::string input;
    std::string output;
  };
  const std::string stray(5, 'x');
  const Case cases[] = {
      {"end of input", "", ""},
      {"two requests in one read", kPermission + "\n" + R"({"id":2,"op":"release","token":")" +
                                       std::string(36, 't') + "\"}\n",
       kDenied + "\n" + R"({"id":2,"status":"released"})" + "\n"},
      {"empty line ends, the rest is dropped", kPermission + "\n\n" + kPermission + "\n", kDenied + "\n"},
      {"malformed request ends without a reply", R"({"id":0,"op":"capture"})" "\n" + kPermission + "\n", ""},
      {"unfinished last line is dropped", kPermission + "\n" + kPermission, kDenied + "\n"},
      {"NUL byte inside a line", kPermission + std::string(1, '\0') + "\n", ""},
      {"hostile paste ends without a reply",
       R"({"id":5,"op":"paste","ticket":")" + std::string(36, 'a') +
           R"(","marker":"0f0e0d0c-0b0a-4908-8706-050403020100","changeCount":1,"expiresAt":"-1"})" "\n" +
           kPermission + "\n",
       ""},
      {"no desk: capture refused as untrusted", R"({"id":3,"op":"capture"})" "\n",
       R"({"id":3,"reason":"accessibility-denied","status":"refused"})" "\n"},
      {"no desk: stale token", R"({"id":4,"op":"insert","token":")" + std::string(36, 'a') + R"(","text":"x"})" "\n",
       R"({"id":4,"reason":"stale-token","status":"refused"})" "\n"},
  };
  for (const Case& c : cases) {
    Outcome result = run(c.input);
    EXPECT_EQ(result.output, c.output) << c.name;
    EXPECT_EQ(result.status, 0) << c.name;
  }
}

TEST(TextrelayProgram, LineOf200000BytesIsTheLongestAccepted) {
  const std::string head = R"({"id":1,"op":"permission"})";
  const std::string longest = head + std::string(200'000 - head.size(), ' ');
  EXPECT_EQ(run(longest + "\n").output, kDenied + "\n");
  Outcome over = run(longest + " \n");
  EXPECT_EQ(over.output, "");
  EXPECT_EQ(over.status, 0);
  // The end comes with the 200,001st byte, not with the newline.
  Child child({});
  child.write(longest + " ");
  EXPECT_EQ(child.readAll(), "");
  EXPECT_EQ(child.status(), 0);
}

TEST(TextrelayProgram, RequestSplitOverReadsIsAnsweredWhenItsNewlineArrives) {
  Child child({});
  child.write(kPermission.substr(0, 10));
  EXPECT_EQ(child.readFor(50), "");
  child.write(kPermission.substr(10));
  EXPECT_EQ(child.readFor(50), "");
  child.write("\n");
  EXPECT_EQ(child.readLine(), kDenied);
  child.closeInput();
  EXPECT_EQ(child.status(), 0);
}

TEST(TextrelayProgram, ClosedOutputIsAnOrderlyEnd) {
  Child child({}, /*closedOutput=*/true);
  child.write(kPermission + "\n" + kPermission + "\n");
  EXPECT_EQ(child.status(), 0);
}

}  // namespace
