#include "runtime/network/HostCommand.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "runtime/Error.h"
#include "runtime/process/ChildProcess.h"

namespace runtime {

namespace {

class Pipe {
 public:
  Pipe() {
    if (::pipe2(ends_, O_CLOEXEC) != 0) {
      throw systemError("create a pipe");
    }
  }
  ~Pipe() {
    closeRead();
    closeWrite();
  }
  int read() const { return ends_[0]; }
  int write() const { return ends_[1]; }
  void closeRead() { closeEnd(0); }
  void closeWrite() { closeEnd(1); }

 private:
  void closeEnd(int which) {
    if (ends_[which] >= 0) {
      ::close(ends_[which]);
      ends_[which] = -1;
    }
  }
  int ends_[2] = {-1, -1};
};

std::string trimmed(std::string text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) {
    text.pop_back();
  }
  return text;
}

// Feeds the input and drains both outputs together, so that no side waits on a full pipe.
void exchange(Pipe& in, Pipe& out, Pipe& err, const std::string& input, CommandResult& result) {
  size_t written = 0;
  if (input.empty()) {
    in.closeWrite();
  } else {
    ::fcntl(in.write(), F_SETFL, O_NONBLOCK);
  }
  bool outOpen = true, errOpen = true;
  while (outOpen || errOpen) {
    pollfd fds[3] = {{out.read(), POLLIN, 0}, {err.read(), POLLIN, 0}, {in.write(), POLLOUT, 0}};
    nfds_t count = in.write() >= 0 ? 3 : 2;
    if (::poll(fds, count, -1) < 0) {
      if (errno == EINTR) {
        continue;
      }
      throw systemError("wait for a child's output");
    }
    char buffer[4096];
    for (int i = 0; i < 2; ++i) {
      bool& open = i == 0 ? outOpen : errOpen;
      if (open && (fds[i].revents & (POLLIN | POLLHUP | POLLERR))) {
        ssize_t n = ::read(fds[i].fd, buffer, sizeof buffer);
        if (n > 0) {
          (i == 0 ? result.output : result.errors).append(buffer, size_t(n));
        } else if (n == 0 || errno != EINTR) {
          open = false;
        }
      }
    }
    if (count == 3 && (fds[2].revents & (POLLOUT | POLLERR | POLLHUP))) {
      ssize_t n = ::write(in.write(), input.data() + written, input.size() - written);
      if (n > 0) {
        written += size_t(n);
      }
      if ((n < 0 && errno != EAGAIN && errno != EINTR) || written == input.size()) {
        in.closeWrite();
      }
    }
  }
  in.closeWrite();
}

}  // namespace

CommandResult runCommand(const std::vector<std::string>& arguments, const std::string& input) {
  if (arguments.empty()) {
    throw Error("run a command: no program given");
  }
  auto program = findProgram(arguments[0]);
  if (!program) {
    throw Error("run " + arguments[0] + ": program not found in PATH, /usr/sbin or /sbin");
  }
  Pipe in, out, err;
  ChildOptions options;
  options.standardInput = in.read();
  options.standardOutput = out.write();
  options.standardError = err.write();
  std::unique_ptr<ChildProcess> child =
      ChildProcess::start("run " + arguments[0], *program, arguments, options);
  in.closeRead();
  out.closeWrite();
  err.closeWrite();
  CommandResult result;
  // A tool that stops reading its input early must not end this process: SIGPIPE is held back
  // on this thread and a pending one is taken away before the mask is restored.
  sigset_t pipeSignal, previous;
  sigemptyset(&pipeSignal);
  sigaddset(&pipeSignal, SIGPIPE);
  ::pthread_sigmask(SIG_BLOCK, &pipeSignal, &previous);
  auto restoreMask = [&] {
    timespec none{};
    while (::sigtimedwait(&pipeSignal, nullptr, &none) == SIGPIPE) {
    }
    ::pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  };
  try {
    exchange(in, out, err, input, result);
  } catch (...) {
    restoreMask();
    child->kill();
    throw;
  }
  restoreMask();
  result.exitCode = exitCodeOf(child->wait());
  return result;
}

std::string runChecked(const std::string& what, const std::vector<std::string>& arguments,
                       const std::string& input) {
  CommandResult result = runCommand(arguments, input);
  if (result.exitCode != 0) {
    std::string reason = trimmed(result.errors.empty() ? result.output : result.errors);
    if (reason.empty()) {
      reason = arguments[0] + " ended with status " + std::to_string(result.exitCode);
    }
    throw Error(what + ": " + reason);
  }
  return result.output;
}

}  // namespace runtime
