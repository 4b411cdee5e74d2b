#include "runtime/process/ChildProcess.h"

#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <condition_variable>
#include <deque>
#include <functional>
#include <future>
#include <thread>
#include <vector>

#include "runtime/Error.h"

namespace runtime {

namespace {

// Debian 12's <sys/pidfd.h> lacks C linkage for C++, so the calls go straight to the kernel.
int pidfdOpen(pid_t pid) {
  return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
}
int pidfdSignal(int pidfd, int number) {
  return static_cast<int>(::syscall(SYS_pidfd_send_signal, pidfd, number, nullptr, 0));
}

constexpr idtype_t pidfdIdType = static_cast<idtype_t>(3);  // P_PIDFD

// A child gets its death signal when the thread that forked it ends (that is how
// PR_SET_PDEATHSIG works), so every child is forked by one thread that lives as long as the
// process.
class Spawner {
 public:
  static Spawner& instance() {
    static Spawner* spawner = new Spawner();  // never destroyed: its thread runs to the end
    return *spawner;
  }

  pid_t spawn(std::function<pid_t()> fork) {
    std::packaged_task<pid_t()> task(std::move(fork));
    auto result = task.get_future();
    {
      std::lock_guard lock(mutex_);
      tasks_.push_back(std::move(task));
    }
    wake_.notify_one();
    return result.get();
  }

 private:
  Spawner() {
    std::thread([this] {
      while (true) {
        std::packaged_task<pid_t()> task;
        {
          std::unique_lock lock(mutex_);
          wake_.wait(lock, [this] { return !tasks_.empty(); });
          task = std::move(tasks_.front());
          tasks_.pop_front();
        }
        task();
      }
    }).detach();
  }

  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::packaged_task<pid_t()>> tasks_;
};

// Makes `fd` the child's descriptor `target`, open across exec. Async-signal-safe.
void giveAs(int fd, int target) {
  if (fd == target) {
    ::fcntl(fd, F_SETFD, 0);  // dup2 onto itself would keep close-on-exec
  } else {
    ::dup2(fd, target);
  }
}

// What a child needs between fork and exec, prepared before the fork: from there on only
// async-signal-safe calls are allowed.
struct ChildPlan {
  const char* program = nullptr;
  char** argv = nullptr;
  int input = -1;
  int output = -1;
  int errors = -1;
  int deathSignal = SIGKILL;
  bool newSession = false;
  pid_t parent = 0;
  int parentPidfd = -1;  // the service, watched by a keeper
};

// In the forked child: arranges the descriptors and runs the program.
[[noreturn]] void runChild(const ChildPlan& plan) {
  ::prctl(PR_SET_PDEATHSIG, plan.deathSignal);
  if (plan.parent != 0 && ::getppid() != plan.parent) {
    ::_exit(127);
  }
  if (plan.newSession) {
    ::setsid();
  }
  sigset_t none;
  ::sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);
  giveAs(plan.input, 0);
  giveAs(plan.output, 1);
  if (plan.errors >= 0) {
    giveAs(plan.errors, 2);
  }
  ::close_range(3, ~0u, 0);
  ::execv(plan.program, plan.argv);
  ::_exit(127);
}

// The keeper: the first process of a new PID namespace. It dies with the service (its death
// signal comes from the spawner thread, which lives as long as the service), and the kernel then
// kills everything else in the namespace. It runs the program as its child and ends with it.
int keep(void* argument) {
  ChildPlan plan = *static_cast<const ChildPlan*>(argument);
  ::prctl(PR_SET_PDEATHSIG, SIGKILL);
  // The service may have ended before the death signal was set; its pidfd then reads as ended.
  pollfd service{plan.parentPidfd, POLLIN, 0};
  if (::poll(&service, 1, 0) != 0) {
    ::_exit(127);
  }
  plan.parent = 0;  // outside the namespace: the program cannot see the keeper's number
  pid_t program = ::fork();
  if (program == 0) {
    runChild(plan);
  }
  // Copies of the service's descriptors would keep its sockets and files open.
  ::close_range(0, ~0u, 0);
  if (program < 0) {
    ::_exit(127);
  }
  for (;;) {
    int status = 0;
    pid_t ended = ::waitpid(-1, &status, 0);
    if (ended == program) {
      ::_exit(WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status));
    }
    if (ended < 0 && errno != EINTR) {
      ::_exit(127);
    }
  }
}

// Starts the keeper in a PID namespace of its own; -1 with errno on failure.
pid_t startKeeper(ChildPlan& plan) {
  plan.parentPidfd = pidfdOpen(::getpid());
  if (plan.parentPidfd < 0) {
    return -1;
  }
  // The keeper runs on its own copy of this memory, as a forked child does.
  static thread_local std::vector<char> stack(64 * 1024);
  pid_t keeper = ::clone(keep, stack.data() + stack.size(), CLONE_NEWPID | SIGCHLD, &plan);
  int error = errno;
  ::close(plan.parentPidfd);
  plan.parentPidfd = -1;
  errno = error;
  return keeper;
}

int statusOf(const siginfo_t& info) {
  if (info.si_code == CLD_EXITED) {
    return (info.si_status & 0xff) << 8;
  }
  return info.si_status & 0x7f;
}

}  // namespace

std::unique_ptr<ChildProcess> ChildProcess::start(const std::string& what,
                                                  const std::filesystem::path& program,
                                                  const std::vector<std::string>& arguments,
                                                  const ChildOptions& options) {
  const std::string programText = program.string();
  int nullDevice = ::open("/dev/null", O_RDWR | O_CLOEXEC);
  if (nullDevice < 0) {
    throw systemError(what + ": open /dev/null");
  }
  ChildPlan plan;
  plan.program = programText.c_str();
  plan.input = options.standardInput >= 0 ? options.standardInput : nullDevice;
  plan.output = options.standardOutput >= 0 ? options.standardOutput : nullDevice;
  plan.errors = options.standardError;
  plan.deathSignal = options.deathSignal;
  plan.newSession = options.newSession;
  plan.parent = ::getpid();
  std::vector<char*> argv;
  for (const std::string& argument : arguments) {
    argv.push_back(const_cast<char*>(argument.c_str()));
  }
  argv.push_back(nullptr);
  plan.argv = argv.data();

  int forkError = 0;
  pid_t pid = Spawner::instance().spawn([&]() -> pid_t {
    pid_t child = -1;
    if (options.ownPidNamespace) {
      child = startKeeper(plan);
    }
    // Without the right to make a namespace the program runs as a plain child.
    if (!options.ownPidNamespace || (child < 0 && errno == EPERM)) {
      child = ::fork();
      if (child == 0) {
        runChild(plan);
      }
    }
    if (child < 0) {
      forkError = errno;
    }
    return child;
  });
  ::close(nullDevice);
  if (pid < 0) {
    throw systemError(what + ": start " + programText, forkError);
  }
  int pidfd = pidfdOpen(pid);
  if (pidfd < 0) {
    int error = errno;
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
    throw systemError(what + ": watch " + programText, error);
  }
  return std::unique_ptr<ChildProcess>(new ChildProcess(pid, pidfd));
}

ChildProcess::~ChildProcess() {
  kill();
}

bool ChildProcess::reap(bool block) {
  if (reaped_) {
    return true;
  }
  siginfo_t info{};
  while (::waitid(pidfdIdType, static_cast<id_t>(pidfd_), &info, WEXITED | (block ? 0 : WNOHANG)) <
         0) {
    if (errno == EINTR) {
      continue;
    }
    if (errno == ECHILD) {
      reaped_ = true;
      ::close(pidfd_);
      pidfd_ = -1;
      return true;
    }
    return false;
  }
  if (info.si_pid == 0) {
    return false;
  }
  reaped_ = true;
  status_ = statusOf(info);
  ::close(pidfd_);
  pidfd_ = -1;
  return true;
}

void ChildProcess::signal(int number) {
  std::lock_guard lock(mutex_);
  if (!reaped_) {
    pidfdSignal(pidfd_, number);
  }
}

void ChildProcess::kill() {
  std::lock_guard lock(mutex_);
  if (reaped_) {
    return;
  }
  pidfdSignal(pidfd_, SIGKILL);
  reap(true);
}

int ChildProcess::wait() {
  while (true) {
    if (auto status = wait(std::chrono::milliseconds(60'000))) {
      return *status;
    }
  }
}

std::optional<int> ChildProcess::wait(std::chrono::milliseconds timeout) {
  int watched;
  {
    std::lock_guard lock(mutex_);
    if (reap(false)) {
      return status_;
    }
    // A copy, so that a reap on another thread meanwhile cannot close what poll watches.
    watched = ::dup(pidfd_);
  }
  pollfd end{watched, POLLIN, 0};
  int ready = ::poll(&end, 1, static_cast<int>(timeout.count()));
  ::close(watched);
  std::lock_guard lock(mutex_);
  if (ready > 0 && reap(true)) {
    return status_;
  }
  if (reap(false)) {
    return status_;
  }
  return std::nullopt;
}

bool ChildProcess::running() {
  std::lock_guard lock(mutex_);
  return !reap(false);
}

int exitCodeOf(int status) {
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

}  // namespace runtime
