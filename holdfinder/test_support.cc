/*
 * Lets tests run the command line inside their own process through runWords or as a child through
 * run, and gives them fixtures tied to object lifetime. A Holder or TempDir must outlive the scan
 * that looks at it, because its destruction ends the process or deletes the folder.
 */
#include "holdfinder/test_support.h"

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace holdfinder::testing {

int runWords(std::vector<std::string> words, Platform& platform, Report& output, Report& errors) {
  // The pointers lead into this function's own copy of the words, so they stay writable and valid
  // during the call. Three words give an argc of 3 and a null argv[3].
  std::vector<char*> argv;
  for (std::string& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);
  return runHoldfinder(static_cast<int>(words.size()), argv.data(), platform, output, errors);
}

std::string binPath(const std::string& name) { return testbed::builtProgram(name); }

std::string fixturePath(const std::string& name) { return std::string(HOLDFINDER_FIXTURES) + "/" + name; }

RunResult run(const std::string& program, const std::vector<std::string>& arguments, int standardInput,
              double timeoutSeconds) {
  testbed::ChildOptions options;
  options.input = standardInput >= 0             ? testbed::Stream::from(standardInput)
                  : standardInput == closedInput ? testbed::Stream::closed()
                                                  : testbed::Stream::null();
  options.errors = testbed::Stream::piped();
  testbed::ChildProcess child(program, arguments, std::move(options));
  return child.finish(std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::duration<double>(timeoutSeconds)));
}

std::vector<std::string> identityOf(const std::string& path) {
  struct stat status;
  if (stat(path.c_str(), &status) != 0) throw std::runtime_error("stat " + path);
  return {std::to_string(status.st_dev), std::to_string(status.st_ino)};
}

Holder::Holder(const std::vector<std::string>& commands) {
  std::vector<std::string> arguments{"holder"};
  arguments.insert(arguments.end(), commands.begin(), commands.end());
  testbed::ChildOptions options;
  options.errors = testbed::Stream::null();
  options.endsAtEndOfInput = true;
  process_ = std::make_unique<testbed::ChildProcess>(fixturePath("holdfinder_holder"), arguments, std::move(options));
  pid_ = process_->pid();
  // The holder prints this line after its commands are done, so reading it is the wait for them.
  // No line counts as an empty one, which leaves ready_ false and fds_ empty; "ready 3 5" gives
  // descriptors 3 and 5.
  const std::string line = process_->readLine(std::chrono::seconds(60)).value_or("");
  process_->closeOutput();
  std::istringstream words(line);
  std::string first;
  ready_ = words >> first && first == "ready";
  for (int fd; words >> fd;) fds_.push_back(fd);
}

Holder::~Holder() = default;

TempDir::TempDir() {
  std::string pattern = (std::filesystem::temp_directory_path() / "holdfinder-XXXXXX").string();
  if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp");
  // mkdtemp creates the folder with mode 0700, which would keep out a holder that has switched
  // user.
  chmod(pattern.c_str(), 0755);
  path_ = pattern;
}

TempDir::~TempDir() {
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

std::string TempDir::file(const std::string& name, const std::string& content) const {
  std::string path = path_ + "/" + name;
  std::ofstream(path) << content;
  chmod(path.c_str(), 0644);
  return path;
}

std::vector<std::string> linesOf(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream stream(text);
  // A final newline adds no empty line: "a\n\nb\n" gives "a", "" and "b".
  for (std::string line; std::getline(stream, line);) lines.push_back(line);
  return lines;
}

}  // namespace holdfinder::testing
