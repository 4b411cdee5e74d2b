#include "guest/agent/ProcessLauncher.h"

#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

#include "guest/agent/GuestSystem.h"

namespace guest {

namespace {

struct Pipe {
  int read = -1;
  int write = -1;
};

Pipe makePipe() {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) < 0) {
    throwSystemError("create a pipe");
  }
  return {fds[0], fds[1]};
}

void closeIfOpen(int& fd) {
  if (fd >= 0) {
    ::close(fd);
    fd = -1;
  }
}

void setNonBlocking(int fd) {
  int flags = ::fcntl(fd, F_GETFL);
  ::fcntl(fd, F_SETFL, flags | O_NONBLOCK);
}

// Runs in the child: tells the parent why it could not start and ends.
[[noreturn]] void failChild(int errorPipe, const std::string& message) {
  ssize_t ignored = ::write(errorPipe, message.data(), message.size());
  (void)ignored;
  ::_exit(127);
}

[[noreturn]] void runChild(const LaunchSpec& spec, int stdinFd, int stdoutFd, int stderrFd,
                           int errorPipe) {
  sigset_t all;
  ::sigemptyset(&all);
  ::sigprocmask(SIG_SETMASK, &all, nullptr);
  for (int signal = 1; signal < NSIG; ++signal) {
    ::signal(signal, SIG_DFL);
  }
  ::setsid();

  if (::dup2(stdinFd, 0) < 0 || ::dup2(stdoutFd, 1) < 0 || ::dup2(stderrFd, 2) < 0) {
    failChild(errorPipe, std::string("connect standard streams: ") + std::strerror(errno));
  }
  if (spec.cgroupProcs >= 0 && ::write(spec.cgroupProcs, "0", 1) < 0) {
    failChild(errorPipe, std::string("join the memory cgroup: ") + std::strerror(errno));
  }
  if (spec.umask) {
    ::umask(static_cast<mode_t>(*spec.umask));
  }

  std::vector<gid_t> groups(spec.groups.begin(), spec.groups.end());
  if (::setgroups(groups.size(), groups.data()) < 0) {
    failChild(errorPipe, std::string("set supplementary groups: ") + std::strerror(errno));
  }
  if (::setgid(spec.gid) < 0) {
    failChild(errorPipe, "set group " + std::to_string(spec.gid) + ": " + std::strerror(errno));
  }
  if (::setuid(spec.uid) < 0) {
    failChild(errorPipe, "set user " + std::to_string(spec.uid) + ": " + std::strerror(errno));
  }
  if (::chdir(spec.workingDir.c_str()) < 0) {
    failChild(errorPipe, "working directory \"" + spec.workingDir + "\": " + std::strerror(errno));
  }

  std::vector<char*> argv;
  for (const std::string& argument : spec.arguments) {
    argv.push_back(const_cast<char*>(argument.c_str()));
  }
  argv.push_back(nullptr);
  std::vector<char*> envp;
  for (const std::string& entry : spec.environment) {
    envp.push_back(const_cast<char*>(entry.c_str()));
  }
  envp.push_back(nullptr);

  const std::string& program = spec.arguments.front();
  if (program.find('/') != std::string::npos) {
    ::execve(program.c_str(), argv.data(), envp.data());
    failChild(errorPipe, "exec \"" + program + "\": " + std::strerror(errno));
  }

  // Found through the process's own PATH, as its shell would; a match that cannot be run is
  // remembered, so the reason given is the one that matters.
  std::string path = searchPath(spec.environment);
  int firstError = 0;
  std::string firstCandidate;
  for (const std::string& candidate : programCandidates(program, path)) {
    ::execve(candidate.c_str(), argv.data(), envp.data());
    int error = errno;
    if (error != ENOENT && error != ENOTDIR && firstError == 0) {
      firstError = error;
      firstCandidate = candidate;
    }
  }
  if (firstError != 0) {
    failChild(errorPipe, "exec \"" + firstCandidate + "\": " + std::strerror(firstError));
  }
  failChild(errorPipe, "executable \"" + program + "\" not found in PATH \"" + path + "\"");
}

}  // namespace

LaunchedProcess launchProcess(const LaunchSpec& spec) {
  if (spec.arguments.empty() || spec.arguments.front().empty()) {
    throw std::runtime_error("no program to run: the arguments are empty");
  }
  Pipe input;
  Pipe output = makePipe();
  Pipe error = makePipe();
  Pipe failure = makePipe();
  if (spec.standardInput) {
    input = makePipe();
  } else {
    input.read = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    if (input.read < 0) {
      throwSystemError("open /dev/null");
    }
  }

  pid_t pid = ::fork();
  if (pid < 0) {
    int forkError = errno;
    for (int* fd : {&input.read, &input.write, &output.read, &output.write, &error.read,
                    &error.write, &failure.read, &failure.write}) {
      closeIfOpen(*fd);
    }
    throwSystemError("fork", forkError);
  }
  if (pid == 0) {
    runChild(spec, input.read, output.write, error.write, failure.write);
  }

  closeIfOpen(input.read);
  closeIfOpen(output.write);
  closeIfOpen(error.write);
  closeIfOpen(failure.write);

  // The failure pipe closes on a successful exec; otherwise it carries the reason.
  std::string reason;
  char buffer[1024];
  while (true) {
    ssize_t got = ::read(failure.read, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) {
      continue;
    }
    if (got <= 0) {
      break;
    }
    reason.append(buffer, static_cast<size_t>(got));
  }
  closeIfOpen(failure.read);
  if (!reason.empty()) {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    closeIfOpen(input.write);
    closeIfOpen(output.read);
    closeIfOpen(error.read);
    throw std::runtime_error(reason);
  }

  LaunchedProcess launched;
  launched.pid = pid;
  launched.standardInput = input.write;
  launched.standardOutput = output.read;
  launched.standardError = error.read;
  for (int fd : {launched.standardInput, launched.standardOutput, launched.standardError}) {
    if (fd >= 0) {
      setNonBlocking(fd);
    }
  }
  return launched;
}

}  // namespace guest
