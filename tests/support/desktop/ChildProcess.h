#pragma once

#include <sys/types.h>

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace testsupport {

// A program that a test starts and that ends with it: the destructor terminates it (SIGTERM,
// then SIGKILL when it lingers) and reaps it, and the kernel kills it should the test process
// die first. Its standard input is /dev/null and its output goes to `log` (or /dev/null).
class ChildProcess {
 public:
  struct Options {
    std::filesystem::path log;      // output file, appended; /dev/null when empty
    std::vector<int> inheritedFds;  // descriptors the program keeps (all others close on exec)
  };

  // argv[0] is searched in PATH. Throws std::runtime_error when the program cannot be started.
  explicit ChildProcess(const std::vector<std::string>& argv, const Options& options);
  explicit ChildProcess(const std::vector<std::string>& argv) : ChildProcess(argv, Options{}) {}
  ~ChildProcess();
  ChildProcess(ChildProcess&& other) noexcept;
  ChildProcess& operator=(ChildProcess&&) = delete;
  ChildProcess(const ChildProcess&) = delete;

  pid_t pid() const { return pid_; }

  // Waits for the program to end by itself; its exit status, or 128 + the signal that ended it.
  int wait();

 private:
  pid_t pid_ = -1;
};

// What a finished program printed on its standard output, and its exit status.
struct ProgramResult {
  int status = -1;
  std::string output;
};

// Runs a program to its end with `input` on its standard input; its standard error goes to the
// test's own. Throws std::runtime_error when it cannot be started.
ProgramResult runProgram(const std::vector<std::string>& argv, std::string_view input = {});

}  // namespace testsupport
