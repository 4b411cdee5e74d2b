#include "tests/support/desktop/RunProgram.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <stdexcept>
#include <system_error>

namespace testsupport {
namespace {

class Pipe {
 public:
  Pipe() {
    if (::pipe2(fds_, O_CLOEXEC) != 0)
      throw std::system_error(errno, std::generic_category(), "pipe");
  }
  ~Pipe() {
    closeRead();
    closeWrite();
  }
  int read() const { return fds_[0]; }
  int write() const { return fds_[1]; }
  void closeRead() { closeEnd(0); }
  void closeWrite() { closeEnd(1); }

 private:
  void closeEnd(int end) {
    if (fds_[end] >= 0)
      ::close(fds_[end]);
    fds_[end] = -1;
  }
  int fds_[2];
};

// A descriptor that becomes readable when the process ends. Called through syscall: Debian 12's
// <sys/pidfd.h> declares it without C linkage.
int pidfdOpen(pid_t pid) {
  return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
}

int exitStatus(int status) {
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

int waitFor(pid_t pid) {
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR)
      return -1;
  }
  return exitStatus(status);
}

// Forks and executes argv with the given standard streams (-1: /dev/null). The child dies with
// the thread that started it.
pid_t spawn(const std::vector<std::string>& argv, int input, int output, int error) {
  if (argv.empty())
    throw std::runtime_error("no program to start");
  std::vector<char*> arguments;
  for (const std::string& argument : argv)
    arguments.push_back(const_cast<char*>(argument.c_str()));
  arguments.push_back(nullptr);
  int null = ::open("/dev/null", O_RDWR | O_CLOEXEC);
  pid_t parent = ::getpid();
  pid_t pid = ::fork();
  if (pid == 0) {
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (::getppid() != parent)
      ::_exit(127);
    ::dup2(input >= 0 ? input : null, 0);
    ::dup2(output >= 0 ? output : null, 1);
    ::dup2(error >= 0 ? error : null, 2);
    ::signal(SIGPIPE, SIG_DFL);
    ::execvp(arguments[0], arguments.data());
    ::_exit(127);
  }
  int spawnError = errno;
  ::close(null);
  if (pid < 0)
    throw std::system_error(spawnError, std::generic_category(), "start " + argv.front());
  return pid;
}

}  // namespace

ProgramResult runProgram(const std::vector<std::string>& argv, std::string_view input) {
  // A program that stops reading early must not kill the test with SIGPIPE.
  ::signal(SIGPIPE, SIG_IGN);
  Pipe in, out;
  pid_t pid = spawn(argv, in.read(), out.write(), 2);
  in.closeRead();
  out.closeWrite();
  int pidfd = pidfdOpen(pid);
  if (pidfd < 0)
    throw std::system_error(errno, std::generic_category(), "pidfd_open");
  ::fcntl(in.write(), F_SETFL, O_NONBLOCK);
  ::fcntl(out.read(), F_SETFL, O_NONBLOCK);
  if (input.empty())
    in.closeWrite();

  // The output is read until the program itself exits, not until the pipe ends: a program such
  // as xclip leaves a daemon behind that keeps the pipe open.
  ProgramResult result;
  bool exited = false;
  char buffer[65536];
  while (!exited) {
    pollfd fds[3] = {{pidfd, POLLIN, 0}, {out.read(), POLLIN, 0}, {in.write(), POLLOUT, 0}};
    ::poll(fds, in.write() >= 0 ? 3 : 2, -1);
    if (fds[1].revents != 0) {
      ssize_t n = ::read(out.read(), buffer, sizeof buffer);
      if (n > 0)
        result.output.append(buffer, static_cast<size_t>(n));
    }
    if (in.write() >= 0 && fds[2].revents != 0) {
      ssize_t n = ::write(in.write(), input.data(), input.size());
      if (n > 0)
        input.remove_prefix(static_cast<size_t>(n));
      if (n < 0 || input.empty())
        in.closeWrite();
    }
    exited = fds[0].revents != 0;
  }
  ssize_t n;
  while ((n = ::read(out.read(), buffer, sizeof buffer)) > 0)
    result.output.append(buffer, static_cast<size_t>(n));
  ::close(pidfd);
  result.status = waitFor(pid);
  return result;
}

}  // namespace testsupport
