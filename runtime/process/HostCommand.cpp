/*
 * Runs a program with pipes on its standard streams and gathers its output until the pipes close
 * or, on request, until it exits. runCommand starts the child, gives up the child's pipe ends,
 * lets exchange move the data in one poll loop and then collects the exit code. runChecked builds
 * on it and turns a non-zero code into an Error.
 */
#include "runtime/process/HostCommand.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "runtime/Error.h"
#include "runtime/process/ChildProcess.h"

namespace runtime {

namespace {

class Pipe {
 public:
  Pipe() {
    // Close-on-exec keeps this process's ends out of the program: holding the writing end of its
    // own input, it would never read an end of file.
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
      // -1 marks the end as closed, so the destructor cannot close a number that has been reused
      // since.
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

// One output of the program and where it is collected.
struct Collected {
  int fd;
  // Refers to a field of the caller's CommandResult, which must outlive this.
  std::string& text;
  bool open = true;
};

// Reads what `output` holds now; false once it has ended.
bool readSome(Collected& output) {
  char buffer[65536];
  ssize_t n = ::read(output.fd, buffer, sizeof buffer);
  if (n > 0) {
    output.text.append(buffer, size_t(n));
    return true;
  }
  // Zero bytes means the writers are gone. On a non-blocking descriptor EAGAIN gives false too,
  // which ends the final drain in exchange.
  return n < 0 && errno == EINTR;
}

// Feeds the input and drains the outputs together, so that no side waits on a full pipe. With an
// `ended` descriptor (readable once the program has ended), it stops at the program's end with
// what the pipes hold then.
void exchange(Pipe& in, std::vector<Collected>& outputs, int ended, std::string_view input) {
  // With no input the program must see end of file at once. Otherwise writes must not block, since
  // the program may be waiting for its output to be drained.
  if (input.empty()) {
    in.closeWrite();
  } else {
    ::fcntl(in.write(), F_SETFL, O_NONBLOCK);
  }
  auto anyOpen = [&] {
    return std::any_of(outputs.begin(), outputs.end(), [](const Collected& o) { return o.open; });
  };
  while (anyOpen()) {
    std::vector<pollfd> fds;
    for (const Collected& output : outputs) {
      // poll skips negative descriptors, so ended outputs keep their slot and fds[i] still matches
      // outputs[i].
      fds.push_back({output.open ? output.fd : -1, POLLIN, 0});
    }
    size_t inputAt = fds.size();
    fds.push_back({in.write(), POLLOUT, 0});
    size_t endedAt = fds.size();
    fds.push_back({ended, POLLIN, 0});
    if (::poll(fds.data(), fds.size(), -1) < 0) {
      if (errno == EINTR) {
        continue;
      }
      throw systemError("wait for a child's output");
    }
    for (size_t i = 0; i < outputs.size(); ++i) {
      if (outputs[i].open && (fds[i].revents & (POLLIN | POLLHUP | POLLERR))) {
        outputs[i].open = readSome(outputs[i]);
      }
    }
    if (in.write() >= 0 && (fds[inputAt].revents & (POLLOUT | POLLERR | POLLHUP))) {
      ssize_t n = ::write(in.write(), input.data(), input.size());
      if (n > 0) {
        // A pipe may take only part: of 100000 bytes with 65536 accepted, 34464 wait for the next
        // round.
        input.remove_prefix(size_t(n));
      }
      // A program that closed its input gives EPIPE; only the input ends then, and its output is
      // still read.
      if ((n < 0 && errno != EAGAIN && errno != EINTR) || input.empty()) {
        in.closeWrite();
      }
    }
    if (fds[endedAt].revents != 0) {
      for (Collected& output : outputs) {
        ::fcntl(output.fd, F_SETFL, O_NONBLOCK);
        // Non-blocking, because a daemon left behind may hold the pipe open and a plain read would
        // wait for it.
        while (output.open && readSome(output)) {
        }
      }
      break;
    }
  }
  // Outputs can end before the input is used up; the rest is dropped, and a program still reading
  // sees its end.
  in.closeWrite();
}

}  // namespace

CommandResult runCommand(const std::vector<std::string>& arguments, std::string_view input,
                         const CommandOptions& options) {
  if (arguments.empty()) {
    throw Error("run a command: no program given");
  }
  auto program = findProgram(arguments[0]);
  if (!program) {
    throw Error("run " + arguments[0] + ": program not found in PATH, /usr/sbin or /sbin");
  }
  Pipe in, out, err;
  ChildOptions childOptions;
  childOptions.standardInput = in.read();
  childOptions.standardOutput = out.write();
  childOptions.standardError = options.collectErrors ? err.write() : -1;
  std::unique_ptr<ChildProcess> child =
      ChildProcess::start("run " + arguments[0], *program, arguments, childOptions);
  in.closeRead();
  // While this process held a writing end, reading would never reach end of file and exchange
  // would not return.
  out.closeWrite();
  err.closeWrite();
  CommandResult result;
  std::vector<Collected> outputs{{out.read(), result.output}};
  if (options.collectErrors) {
    outputs.push_back({err.read(), result.errors});
  }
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
    exchange(in, outputs, options.readUntilExit ? child->endDescriptor() : -1, input);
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
                       std::string_view input) {
  CommandResult result = runCommand(arguments, input);
  if (result.exitCode != 0) {
    // Standard output stands in for tools that print their failures there.
    std::string reason = trimmed(result.errors.empty() ? result.output : result.errors);
    if (reason.empty()) {
      reason = arguments[0] + " ended with status " + std::to_string(result.exitCode);
    }
    throw Error(what + ": " + reason);
  }
  return result.output;
}

}  // namespace runtime
