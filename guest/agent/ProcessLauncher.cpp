#include "guest/agent/ProcessLauncher.h"

#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <memory>
#include <stdexcept>

#include "guest/agent/GuestSystem.h"

namespace guest {

namespace {

// The child runs on a stack of its own in the agent's memory until its exec: a few frames of
// system calls.
constexpr size_t childStackBytes = 64 * 1024;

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

// The step at which a child gave up, which the parent turns into the message.
enum class ChildStep { none, streams, cgroup, groups, group, user, workingDir, exec, notFound };

// Everything the child needs, made by the parent beforehand: the child shares the agent's memory
// and must not allocate, lock or touch another thread's state, so it makes only system calls.
// It reports a failure here too; the parent reads it once the child has exec'd or ended.
struct ChildPlan {
  const LaunchSpec* spec = nullptr;
  int standardStreams[3] = {-1, -1, -1};
  std::vector<gid_t> groups;
  std::vector<char*> argv;
  std::vector<char*> envp;
  std::vector<std::string> candidates;  // the files exec tries, in order
  bool searched = false;                // found through PATH rather than named
  ChildStep failedStep = ChildStep::none;
  int failedError = 0;
  size_t failedCandidate = 0;
};

// The kernel's own signal action, set with the raw system call: the C library's wrappers refuse
// its internal signals, and a handler of the agent's must not run in the child on shared memory.
struct KernelSignalAction {
  void (*handler)(int);
  unsigned long flags;
  void (*restorer)();
  uint64_t mask;
};

void setSignalMask(uint64_t mask, uint64_t* previous) {
  ::syscall(SYS_rt_sigprocmask, SIG_SETMASK, &mask, previous, sizeof mask);
}

[[noreturn]] void failChild(ChildPlan& plan, ChildStep step, int error) {
  plan.failedStep = step;
  plan.failedError = error;
  ::syscall(SYS_exit, 127);
  __builtin_unreachable();
}

// The child between clone and exec: a session of its own, default signal actions and no blocked
// signals, its standard streams, its cgroup, user and folder.
int runChild(void* argument) {
  ChildPlan& plan = *static_cast<ChildPlan*>(argument);
  const LaunchSpec& spec = *plan.spec;
  KernelSignalAction defaultAction{SIG_DFL, 0, nullptr, 0};
  for (int signal = 1; signal < NSIG; ++signal) {
    if (signal != SIGKILL && signal != SIGSTOP) {
      ::syscall(SYS_rt_sigaction, signal, &defaultAction, nullptr, sizeof defaultAction.mask);
    }
  }
  setSignalMask(0, nullptr);
  ::syscall(SYS_setsid);

  for (int fd = 0; fd < 3; ++fd) {
    if (::syscall(SYS_dup2, plan.standardStreams[fd], fd) < 0) {
      failChild(plan, ChildStep::streams, errno);
    }
  }
  if (spec.cgroupProcs >= 0 && ::syscall(SYS_write, spec.cgroupProcs, "0", 1) < 0) {
    failChild(plan, ChildStep::cgroup, errno);
  }
  if (spec.umask) {
    ::syscall(SYS_umask, *spec.umask);
  }
  if (::syscall(SYS_setgroups, plan.groups.size(), plan.groups.data()) < 0) {
    failChild(plan, ChildStep::groups, errno);
  }
  if (::syscall(SYS_setgid, spec.gid) < 0) {
    failChild(plan, ChildStep::group, errno);
  }
  if (::syscall(SYS_setuid, spec.uid) < 0) {
    failChild(plan, ChildStep::user, errno);
  }
  if (::syscall(SYS_chdir, spec.workingDir.c_str()) < 0) {
    failChild(plan, ChildStep::workingDir, errno);
  }

  // A match that cannot be run is remembered, so the reason given is the one that matters.
  int firstError = 0;
  for (size_t i = 0; i < plan.candidates.size(); ++i) {
    ::syscall(SYS_execve, plan.candidates[i].c_str(), plan.argv.data(), plan.envp.data());
    int error = errno;
    if (!plan.searched) {
      failChild(plan, ChildStep::exec, error);
    }
    if (error != ENOENT && error != ENOTDIR && firstError == 0) {
      firstError = error;
      plan.failedCandidate = i;
    }
  }
  if (firstError != 0) {
    failChild(plan, ChildStep::exec, firstError);
  }
  failChild(plan, ChildStep::notFound, 0);
}

std::string failureMessage(const ChildPlan& plan) {
  const LaunchSpec& spec = *plan.spec;
  std::string reason = std::strerror(plan.failedError);
  switch (plan.failedStep) {
    case ChildStep::streams:
      return "connect standard streams: " + reason;
    case ChildStep::cgroup:
      return "join the memory cgroup: " + reason;
    case ChildStep::groups:
      return "set supplementary groups: " + reason;
    case ChildStep::group:
      return "set group " + std::to_string(spec.gid) + ": " + reason;
    case ChildStep::user:
      return "set user " + std::to_string(spec.uid) + ": " + reason;
    case ChildStep::workingDir:
      return "working directory \"" + spec.workingDir + "\": " + reason;
    case ChildStep::exec:
      return "exec \"" + plan.candidates[plan.failedCandidate] + "\": " + reason;
    case ChildStep::notFound:
      return "executable \"" + spec.arguments.front() + "\" not found in PATH \"" +
             searchPath(spec.environment) + "\"";
    case ChildStep::none:
      break;
  }
  return {};
}

// Starts the child with the agent's memory instead of a copy of it: under emulation a fork's copy
// of the page tables, and the copy-on-write faults of both sides until the exec, cost tens of
// milliseconds. The agent's thread waits until the child has exec'd or ended. Signals stay blocked
// meanwhile, so that none is handled in the child before it resets their actions.
pid_t cloneChild(ChildPlan& plan) {
  std::unique_ptr<char[]> stack(new char[childStackBytes]);
  uintptr_t top = reinterpret_cast<uintptr_t>(stack.get() + childStackBytes) & ~uintptr_t(15);
  uint64_t previous = 0;
  setSignalMask(~uint64_t(0), &previous);
  pid_t pid =
      ::clone(runChild, reinterpret_cast<void*>(top), CLONE_VM | CLONE_VFORK | SIGCHLD, &plan);
  int cloneError = errno;
  setSignalMask(previous, nullptr);
  errno = cloneError;
  return pid;
}

}  // namespace

LaunchedProcess launchProcess(const LaunchSpec& spec) {
  if (spec.arguments.empty() || spec.arguments.front().empty()) {
    throw std::runtime_error("no program to run: the arguments are empty");
  }
  ChildPlan plan;
  plan.spec = &spec;
  plan.groups.assign(spec.groups.begin(), spec.groups.end());
  for (const std::string& argument : spec.arguments) {
    plan.argv.push_back(const_cast<char*>(argument.c_str()));
  }
  plan.argv.push_back(nullptr);
  for (const std::string& entry : spec.environment) {
    plan.envp.push_back(const_cast<char*>(entry.c_str()));
  }
  plan.envp.push_back(nullptr);
  // Found through the process's own PATH, as its shell would, after the change of folder.
  plan.candidates = programCandidates(spec.arguments.front(), searchPath(spec.environment));
  plan.searched = spec.arguments.front().find('/') == std::string::npos;

  Pipe input;
  Pipe output = makePipe();
  Pipe error = makePipe();
  if (spec.standardInput) {
    input = makePipe();
  } else {
    input.read = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    if (input.read < 0) {
      throwSystemError("open /dev/null");
    }
  }
  plan.standardStreams[0] = input.read;
  plan.standardStreams[1] = output.write;
  plan.standardStreams[2] = error.write;

  pid_t pid = cloneChild(plan);
  int cloneError = errno;
  closeIfOpen(input.read);
  closeIfOpen(output.write);
  closeIfOpen(error.write);
  if (pid < 0 || plan.failedStep != ChildStep::none) {
    closeIfOpen(input.write);
    closeIfOpen(output.read);
    closeIfOpen(error.read);
    if (pid < 0) {
      throwSystemError("start a process", cloneError);
    }
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    throw std::runtime_error(failureMessage(plan));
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
