/*
 * Starts a program with fork and exec, feeds it its input, and later ends and reaps it. The
 * constructor does not return until the child's exec has succeeded; a failed exec sends its errno
 * back over a pipe and becomes an exception. pid_ is the only state: running() and the destructor
 * act on it while it is positive, and -1 means there is no child left to reap.
 */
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

// Inherited entries named in overrides are dropped, not followed by a second entry, because a
// lookup in a list with duplicates may find the old value. With HOME=/root inherited and HOME
// overridden as /tmp/h, the result holds just HOME=/tmp/h.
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

// The pointers refer into the strings themselves, so texts must stay alive and unchanged until
// exec has used them. The closing null is how exec finds the end of the list.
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
  // Everything that allocates memory is built before the fork: in a child forked from a threaded
  // process, another thread's heap lock could stay held for ever.
  auto argumentTexts = arguments;
  auto environmentTexts = mergedEnvironment(environment);
  const auto argv = pointersTo(argumentTexts);
  const auto envp = pointersTo(environmentTexts);
  const int logFd = ::open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  int inputPipe[2];
  // Carries the child's errno when the program cannot be run; closed unread by a successful exec.
  int execPipe[2];
  if (logFd < 0 || ::pipe2(inputPipe, O_CLOEXEC) != 0 || ::pipe2(execPipe, O_CLOEXEC) != 0) {
    throw std::runtime_error("start " + arguments.front() + ": " + std::strerror(errno));
  }
  pid_ = ::fork();
  // dup2 copies do not carry the close-on-exec flag, so descriptors 0, 1 and 2 survive the exec
  // while the originals close.
  if (pid_ == 0) {
    ::dup2(inputPipe[0], 0);
    ::dup2(logFd, 1);
    ::dup2(logFd, 2);
    ::setpgid(0, 0);
    // A test that crashes must not leave its daemons behind.
    ::prctl(PR_SET_PDEATHSIG, SIGTERM);
    ::execvpe(argv[0], argv.data(), envp.data());
    const int error = errno;
    const auto written = ::write(execPipe[1], &error, sizeof error);
    (void)written;
    ::_exit(127);
  }
  // Saved at once, since the close calls below may overwrite errno.
  const int forkError = errno;
  ::close(inputPipe[0]);
  ::close(execPipe[1]);
  ::close(logFd);
  if (pid_ < 0) {
    ::close(inputPipe[1]);
    ::close(execPipe[0]);
    throw std::runtime_error("fork: " + std::string(std::strerror(forkError)));
  }
  // The parent's write end is already closed, so read returns 0 once a successful exec closes the
  // child's copy. If the program is not found, the child writes ENOENT and got equals sizeof
  // execError.
  int execError = 0;
  ssize_t got;
  do {
    got = ::read(execPipe[0], &execError, sizeof execError);
  } while (got < 0 && errno == EINTR);
  ::close(execPipe[0]);
  if (got == static_cast<ssize_t>(sizeof execError)) {
    ::close(inputPipe[1]);
    ::waitpid(pid_, nullptr, 0);
    pid_ = -1;
    throw std::runtime_error("cannot run " + arguments.front() + ": " + std::strerror(execError));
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
  // 500 tries of 20 ms give the 10 s of grace; waiting without blocking is what leaves room for
  // SIGKILL afterwards.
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
  // waitpid gives 0 while the child lives. Once it is reaped the kernel may reuse its number, so
  // pid_ is cleared to keep a later kill from hitting a stranger.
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

// The log is opened for appending, so the text may include output from earlier programs that used
// the same file.
void failWithLog(const std::string& what, const std::filesystem::path& log) {
  const std::string output = readFile(log);
  throw std::runtime_error(what +
                           (output.empty() ? "; it printed nothing" : "; its output:\n" + output));
}

}  // namespace testsupport
