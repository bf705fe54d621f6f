// The built textrelay program, run as the host runs it: arguments, the line
// reader's limits, and how every input ends (replies and exit status).
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "testing/child_process.h"

namespace {

// textrelay with pipes on both ends, `arguments` after its name; no desk is
// reachable.
class Child {
 public:
  explicit Child(const std::vector<std::string>& arguments, bool closedOutput = false)
      : process_(testbed::builtProgram("textrelay"), withProgram(arguments), options()) {
    if (closedOutput) process_.closeOutput();
  }

  // Writes what the child still takes (it may end early: that is no error).
  void write(const std::string& bytes) { process_.write(bytes); }
  void closeInput() { process_.closeInput(); }
  // What arrives until `milliseconds` pass without more (or up to end of output).
  std::string readFor(int milliseconds) { return process_.readUntilQuiet(std::chrono::milliseconds(milliseconds)); }
  std::string readLine() { return process_.readLine().value_or(""); }
  // Everything up to end of output, then the exit status.
  std::string readAll() { return readFor(10'000); }
  int status() { return process_.wait(); }

 private:
  static std::vector<std::string> withProgram(const std::vector<std::string>& arguments) {
    std::vector<std::string> argv{testbed::builtProgram("textrelay")};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    return argv;
  }
  static testbed::ChildOptions options() {
    testbed::ChildOptions options;
    options.unset = {"SIMDESK_SOCKET"};
    return options;
  }

  testbed::ChildProcess process_;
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

const std::string permissionRequest = R"({"id":1,"op":"permission"})";
const std::string deniedReply = R"({"accessibility":"denied","id":1,"status":"permission"})";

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
      {"two requests in one read", permissionRequest + "\n" + R"({"id":2,"op":"release","token":")" +
                                       std::string(36, 't') + "\"}\n",
       deniedReply + "\n" + R"({"id":2,"status":"released"})" + "\n"},
      {"empty line ends, the rest is dropped", permissionRequest + "\n\n" + permissionRequest + "\n", deniedReply + "\n"},
      {"malformed request ends without a reply", R"({"id":0,"op":"capture"})" "\n" + permissionRequest + "\n", ""},
      {"unfinished last line is dropped", permissionRequest + "\n" + permissionRequest, deniedReply + "\n"},
      {"NUL byte inside a line", permissionRequest + std::string(1, '\0') + "\n", ""},
      {"hostile paste ends without a reply",
       R"({"id":5,"op":"paste","ticket":")" + std::string(36, 'a') +
           R"(","marker":"0f0e0d0c-0b0a-4908-8706-050403020100","changeCount":1,"expiresAt":"-1"})" "\n" +
           permissionRequest + "\n",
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
  EXPECT_EQ(run(longest + "\n").output, deniedReply + "\n");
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
  child.write(permissionRequest.substr(0, 10));
  EXPECT_EQ(child.readFor(50), "");
  child.write(permissionRequest.substr(10));
  EXPECT_EQ(child.readFor(50), "");
  child.write("\n");
  EXPECT_EQ(child.readLine(), deniedReply);
  child.closeInput();
  EXPECT_EQ(child.status(), 0);
}

TEST(TextrelayProgram, ClosedOutputIsAnOrderlyEnd) {
  Child child({}, /*closedOutput=*/true);
  child.write(permissionRequest + "\n" + permissionRequest + "\n");
  EXPECT_EQ(child.status(), 0);
}

}  // namespace
