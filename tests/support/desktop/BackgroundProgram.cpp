#include "tests/support/desktop/BackgroundProgram.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

#include "tests/support/FileContents.h"

extern char** environ;

namespace testsupport {

namespace {

std::vector<std::string> mergedEnvironment(const std::map<std::string, std::string>& overrides) {
  std::vector<std::string> merged;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    const std::string text(*entry);
    const auto name = text.substr(0, text.find('='));
    if (overrides.count(name) == 0) {
      merged.push_back(text);
    }
  }
  for (const auto& [name, value] : overrides) {
    merged.push_back(name + "=" + value);
  }
  return merged;
}

std::vector<char*> pointersTo(std::vector<std::string>& texts) {
  std::vector<char*> pointers;
  for (auto& text : texts) {
    pointers.push_back(text.data());
  }
  pointers.push_back(nullptr);
  return pointers;
}

}  // namespace

BackgroundProgram::BackgroundProgram(const std::vector<std::string>& arguments,
                                     const std::map<std::string, std::string>& environment,
                                     const std::filesystem::path& log, const std::string& input) {
  auto argumentTexts = arguments;
  auto environmentTexts = mergedEnvironment(environment);
  const auto argv = pointersTo(argumentTexts);
  const auto envp = pointersTo(environmentTexts);
  const int logFd = ::open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  int inputPipe[2];
  if (logFd < 0 || ::pipe2(inputPipe, O_CLOEXEC) != 0) {
    throw std::runtime_error("start " + arguments.front() + ": " + std::strerror(errno));
  }
  pid_ = ::fork();
  if (pid_ == 0) {
    ::dup2(inputPipe[0], 0);
    ::dup2(logFd, 1);
    ::dup2(logFd, 2);
    ::setpgid(0, 0);
    // A test that crashes must not leave its daemons behind.
    ::prctl(PR_SET_PDEATHSIG, SIGTERM);
    ::execvpe(argv[0], argv.data(), envp.data());
    ::_exit(127);
  }
  ::close(inputPipe[0]);
  ::close(logFd);
  if (pid_ < 0) {
    ::close(inputPipe[1]);
    throw std::runtime_error("fork: " + std::string(std::strerror(errno)));
  }
  // A small input fits the pipe's buffer, so this never waits for the program.
  const auto written = ::write(inputPipe[1], input.data(), input.size());
  (void)written;
  ::close(inputPipe[1]);
}

BackgroundProgram::~BackgroundProgram() {
  if (!running()) {
    return;
  }
  ::kill(pid_, SIGTERM);
  for (int tries = 0; tries < 500; ++tries) {
    if (::waitpid(pid_, nullptr, WNOHANG) == pid_) {
      return;
    }
    ::usleep(20000);
  }
  ::kill(pid_, SIGKILL);
  ::waitpid(pid_, nullptr, 0);
}

bool BackgroundProgram::running() {
  if (pid_ <= 0) {
    return false;
  }
  if (::waitpid(pid_, nullptr, WNOHANG) == pid_) {
    pid_ = -1;
    return false;
  }
  return true;
}

std::filesystem::path privateFolder(const std::filesystem::path& path) {
  std::filesystem::create_directories(path);
  ::chmod(path.c_str(), 0700);
  return path;
}

void failWithLog(const std::string& what, const std::filesystem::path& log) {
  throw std::runtime_error(what + "; its output:\n" + readFile(log));
}

}  // namespace testsupport
