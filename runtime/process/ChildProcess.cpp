#include "runtime/process/ChildProcess.h"

#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <condition_variable>
#include <deque>
#include <functional>
#include <future>
#include <optional>
#include <thread>
#include <vector>

#include "runtime/Error.h"
#include "runtime/FileSystem.h"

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

// More than any child is given; the child's copies live in a fixed array.
constexpr size_t maxPassedDescriptors = 8;

constexpr int ownNetworkNamespaces = CLONE_NEWUSER | CLONE_NEWNET | CLONE_NEWNS;

// What a child needs between fork and exec, prepared before the fork: from there on only
// async-signal-safe calls are allowed.
struct ChildPlan {
  const char* program = nullptr;
  char** argv = nullptr;
  int input = -1;
  int output = -1;
  int errors = -1;
  const int* passed = nullptr;
  size_t passedCount = 0;
  int deathSignal = SIGKILL;
  bool newSession = false;
  pid_t parent = 0;
  int parentPidfd = -1;  // the service, watched by a keeper
  bool ownNetwork = false;
  const char* resolvConf = nullptr;  // bound over /etc/resolv.conf in the own namespaces
  int report = -1;                   // the child's end of the namespace handshake: it writes
  int mapped = -1;                   // and reads here once its user and group are mapped
};

// The child's half of the namespace handshake, once it is in its new namespaces (or failed to
// get them, `madeError`): reports that, waits until the service has mapped its user and group,
// then binds the resolver list and reports that too. Ends the child on any failure. Each report
// is an errno value, 0 for success. Async-signal-safe.
void settleOwnNetwork(const ChildPlan& plan, int madeError) {
  auto report = [&](int error) {
    (void)!::write(plan.report, &error, sizeof error);
    if (error != 0) {
      ::_exit(127);
    }
  };
  report(madeError);
  char mapped = 0;
  ssize_t got;
  while ((got = ::read(plan.mapped, &mapped, 1)) < 0 && errno == EINTR) {
  }
  if (got != 1) {
    ::_exit(127);
  }
  // Nothing mounted here may reach the host's mounts. Made with a user namespace, the mount
  // namespace gets the host's shared mounts as slaves already; this says so outright.
  int error = 0;
  if (::mount(nullptr, "/", nullptr, MS_REC | MS_SLAVE, nullptr) != 0) {
    error = errno;
  }
  // A host without /etc/resolv.conf (or with a dangling link there) has no resolver to forward
  // to either: the program then runs without one, as it would outside.
  if (error == 0 && plan.resolvConf != nullptr &&
      ::mount(plan.resolvConf, "/etc/resolv.conf", nullptr, MS_BIND, nullptr) != 0 &&
      errno != ENOENT) {
    error = errno;
  }
  report(error);
}

// Makes the passed descriptors the child's 3, 4, ...: first above every target, so that moving
// one never overwrites another still to be moved. Async-signal-safe.
void givePassed(const ChildPlan& plan) {
  int moved[maxPassedDescriptors];
  const int firstFree = 3 + static_cast<int>(plan.passedCount);
  for (size_t i = 0; i < plan.passedCount; ++i) {
    moved[i] = ::fcntl(plan.passed[i], F_DUPFD_CLOEXEC, firstFree);
  }
  for (size_t i = 0; i < plan.passedCount; ++i) {
    ::dup2(moved[i], 3 + static_cast<int>(i));
  }
}

// In the forked child: arranges the descriptors and runs the program.
[[noreturn]] void runChild(const ChildPlan& plan) {
  ::prctl(PR_SET_PDEATHSIG, plan.deathSignal);
  if (plan.parent != 0 && ::getppid() != plan.parent) {
    ::_exit(127);
  }
  if (plan.ownNetwork) {
    settleOwnNetwork(plan, ::unshare(ownNetworkNamespaces) == 0 ? 0 : errno);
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
  givePassed(plan);
  ::close_range(3 + static_cast<unsigned>(plan.passedCount), ~0u, 0);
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
  if (plan.ownNetwork) {
    settleOwnNetwork(plan, 0);  // the clone made the namespaces; the program inherits them
    plan.ownNetwork = false;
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
  // Made in one clone with the user namespace, the PID namespace needs no privilege.
  int namespaces = CLONE_NEWPID | (plan.ownNetwork ? ownNetworkNamespaces : 0);
  pid_t keeper = ::clone(keep, stack.data() + stack.size(), namespaces | SIGCHLD, &plan);
  int error = errno;
  ::close(plan.parentPidfd);
  plan.parentPidfd = -1;
  errno = error;
  return keeper;
}

bool writeProcFile(const std::string& path, const std::string& text) {
  FileDescriptor file(::open(path.c_str(), O_WRONLY | O_CLOEXEC));
  return file.get() >= 0 &&
         ::write(file.get(), text.data(), text.size()) == static_cast<ssize_t>(text.size());
}

// Gives the child's new user namespace its users and groups. Root maps every one to itself, so
// that the child may still change to another user (qemu's -runas); anyone else may map only its
// own user and group, the group once setgroups is refused in the namespace.
void mapIdentities(const std::string& what, pid_t pid) {
  const std::string proc = "/proc/" + std::to_string(pid) + "/";
  const std::string everyone = "0 0 4294967295\n";
  auto itself = [](unsigned id) { return std::to_string(id) + " " + std::to_string(id) + " 1\n"; };
  const bool allUsers = writeProcFile(proc + "uid_map", everyone);
  if (!allUsers && !writeProcFile(proc + "uid_map", itself(::geteuid()))) {
    throw systemError(what + ": map the user into its own namespace");
  }
  if (allUsers && writeProcFile(proc + "gid_map", everyone)) {
    return;
  }
  if (!writeProcFile(proc + "setgroups", "deny") ||
      !writeProcFile(proc + "gid_map", itself(::getegid()))) {
    throw systemError(what + ": map the group into its own namespace");
  }
}

// One report of the child's half of the handshake; false when the child ended without it.
bool readReport(int report, int& error) {
  ssize_t got;
  while ((got = ::read(report, &error, sizeof error)) < 0 && errno == EINTR) {
  }
  return got == static_cast<ssize_t>(sizeof error);
}

// The service's half of the namespace handshake (see settleOwnNetwork). Throws Error.
void settleChildNetwork(const std::string& what, pid_t pid, int report, int mapped,
                        const std::filesystem::path& resolvConf) {
  int error = 0;
  if (!readReport(report, error)) {
    throw Error(what + ": ended before it had a network namespace of its own");
  }
  if (error != 0) {
    throw systemError(what +
                          ": make a user and network namespace of its own (are unprivileged user "
                          "namespaces turned off?)",
                      error);
  }
  mapIdentities(what, pid);
  const char yes = 1;
  if (::write(mapped, &yes, 1) != 1 || !readReport(report, error)) {
    throw Error(what + ": ended while its network namespace was being set up");
  }
  if (error != 0) {
    throw systemError(what + ": bind \"" + resolvConf.string() + "\" over /etc/resolv.conf", error);
  }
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
  FileDescriptor nullDevice(::open("/dev/null", O_RDWR | O_CLOEXEC));
  if (nullDevice.get() < 0) {
    throw systemError(what + ": open /dev/null");
  }
  ChildPlan plan;
  plan.program = programText.c_str();
  plan.input = options.standardInput >= 0 ? options.standardInput : nullDevice.get();
  plan.output = options.standardOutput >= 0 ? options.standardOutput : nullDevice.get();
  plan.errors = options.standardError;
  if (options.passedDescriptors.size() > maxPassedDescriptors) {
    throw Error(what + ": more descriptors to pass than a child takes");
  }
  plan.passed = options.passedDescriptors.data();
  plan.passedCount = options.passedDescriptors.size();
  plan.deathSignal = options.deathSignal;
  plan.newSession = options.newSession;
  plan.parent = ::getpid();
  std::vector<char*> argv;
  for (const std::string& argument : arguments) {
    argv.push_back(const_cast<char*>(argument.c_str()));
  }
  argv.push_back(nullptr);
  plan.argv = argv.data();
  const std::string resolvConf = options.resolvConf.string();
  // The namespace handshake's pipes: the service keeps the report's reading end and the mapped
  // word's writing end; the child's ends close here once it has them.
  std::optional<PipeEnds> report, mapped;
  if (options.ownNetworkNamespace) {
    const std::string pipeFailure = what + ": make the pipes of its namespace's set-up";
    report.emplace(makePipe(pipeFailure));
    mapped.emplace(makePipe(pipeFailure));
    plan.ownNetwork = true;
    plan.resolvConf = resolvConf.empty() ? nullptr : resolvConf.c_str();
    plan.report = report->write.get();
    plan.mapped = mapped->read.get();
  }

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
  nullDevice.close();
  if (options.ownNetworkNamespace) {
    report->write.close();
    mapped->read.close();
  }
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
  std::unique_ptr<ChildProcess> child(new ChildProcess(pid, pidfd));
  if (options.ownNetworkNamespace) {
    settleChildNetwork(what, pid, report->read.get(), mapped->write.get(), options.resolvConf);
  }
  return child;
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
