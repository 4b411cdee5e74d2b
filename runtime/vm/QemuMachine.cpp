#include "runtime/vm/QemuMachine.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <fstream>
#include <functional>
#include <future>
#include <map>
#include <mutex>
#include <sstream>
#include <system_error>
#include <thread>

#include "runtime/Error.h"

namespace runtime::vm {

namespace {

using namespace std::chrono_literals;

// How long qemu may take to create the agent's socket, and how long a KVM probe may take to show
// that a guest boots at all.
constexpr auto socketAppearLimit = 15s;
constexpr auto kvmProbeLimit = 6s;

// Debian 12's <sys/pidfd.h> lacks C linkage for C++, so the calls go straight to the kernel.
int pidfdOpen(pid_t pid) {
  return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
}
int pidfdKill(int pidfd) {
  return static_cast<int>(::syscall(SYS_pidfd_send_signal, pidfd, SIGKILL, nullptr, 0));
}

constexpr idtype_t pidfdIdType = static_cast<idtype_t>(3);  // P_PIDFD

// qemu's option values are split at commas; a comma inside a value is written twice.
std::string escapeOption(const std::string& value) {
  std::string escaped;
  for (char c : value) {
    escaped += c;
    if (c == ',') {
      escaped += ',';
    }
  }
  return escaped;
}

std::filesystem::path findExecutable(const std::filesystem::path& program) {
  if (program.has_parent_path()) {
    return program;
  }
  const char* path = std::getenv("PATH");
  std::stringstream folders(path ? path : "/usr/local/bin:/usr/bin:/bin");
  std::string folder;
  while (std::getline(folders, folder, ':')) {
    std::filesystem::path candidate =
        std::filesystem::path(folder.empty() ? "." : folder) / program;
    if (::access(candidate.c_str(), X_OK) == 0) {
      return candidate;
    }
  }
  throw Error("virtual machine: \"" + program.string() + "\" not found in PATH");
}

std::string readTail(const std::filesystem::path& file, size_t maxBytes) {
  std::ifstream in(file, std::ios::binary);
  if (!in) {
    return {};
  }
  in.seekg(0, std::ios::end);
  std::streamoff size = in.tellg();
  std::streamoff start = size > static_cast<std::streamoff>(maxBytes)
                             ? size - static_cast<std::streamoff>(maxBytes)
                             : 0;
  in.seekg(start);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  return text;
}

std::string withConsole(const std::string& message, const std::string& tail) {
  if (tail.empty()) {
    return message;
  }
  return message + "; console log ends with:\n" + tail;
}

// qemu gets SIGKILL when the thread that forked it ends (that is how PR_SET_PDEATHSIG works), so
// every qemu is forked by one thread that lives as long as the process.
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

struct Child {
  pid_t pid = -1;
  int pidfd = -1;
};

// Starts `program` with `arguments`, its output appended to `log`, tied to this process's life.
Child startChild(const std::filesystem::path& program, const std::vector<std::string>& arguments,
                 const std::filesystem::path& log) {
  int logFd = ::open(log.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
  if (logFd < 0) {
    throw systemError("virtual machine: open console log \"" + log.string() + "\"");
  }
  int nullFd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  std::vector<char*> argv;
  for (const std::string& argument : arguments) {
    argv.push_back(const_cast<char*>(argument.c_str()));
  }
  argv.push_back(nullptr);
  std::string programText = program.string();
  pid_t parent = ::getpid();

  int forkError = 0;
  pid_t pid = Spawner::instance().spawn([&]() -> pid_t {
    pid_t child = ::fork();
    if (child == 0) {
      // Only async-signal-safe calls from here to exec.
      ::prctl(PR_SET_PDEATHSIG, SIGKILL);
      if (::getppid() != parent) {
        ::_exit(127);
      }
      ::setsid();
      sigset_t none;
      ::sigemptyset(&none);
      ::sigprocmask(SIG_SETMASK, &none, nullptr);
      ::dup2(nullFd, 0);
      ::dup2(logFd, 1);
      ::dup2(logFd, 2);
      ::close_range(3, ~0u, 0);
      ::execv(programText.c_str(), argv.data());
      ::_exit(127);
    }
    if (child < 0) {
      forkError = errno;
    }
    return child;
  });
  ::close(logFd);
  ::close(nullFd);
  if (pid < 0) {
    throw systemError("virtual machine: start " + programText, forkError);
  }
  int pidfd = pidfdOpen(pid);
  if (pidfd < 0) {
    int error = errno;
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
    throw systemError("virtual machine: watch " + programText, error);
  }
  return {pid, pidfd};
}

int statusOf(const siginfo_t& info) {
  if (info.si_code == CLD_EXITED) {
    return (info.si_status & 0xff) << 8;
  }
  return info.si_status & 0x7f;
}

std::vector<std::string> baseArguments(const std::string& accelerator, int64_t cpus,
                                       uint64_t memoryBytes) {
  uint64_t mebibytes = (memoryBytes + (1u << 20) - 1) >> 20;
  std::vector<std::string> arguments = {"qemu-system-x86_64",
                                        "-M",
                                        "microvm,acpi=off",
                                        "-accel",
                                        accelerator,
                                        "-cpu",
                                        accelerator == "kvm" ? "host" : "max",
                                        "-nodefaults",
                                        "-no-user-config",
                                        "-display",
                                        "none",
                                        "-no-reboot",
                                        "-smp",
                                        std::to_string(cpus),
                                        "-m",
                                        std::to_string(mebibytes) + "M"};
  return arguments;
}

}  // namespace

struct QemuMachine::State {
  QemuMachineConfig config;
  std::filesystem::path runFolder;
  std::filesystem::path socket;
  std::string accelerator;
  std::string commandLine;
  pid_t pid = -1;
  int pidfd = -1;
  mutable std::mutex mutex;
  bool reaped = false;
  int status = 0;

  // Reaps qemu if it has ended; with `block`, waits for it. Call with `mutex` held.
  bool reap(bool block) {
    if (reaped) {
      return true;
    }
    siginfo_t info{};
    if (::waitid(pidfdIdType, static_cast<id_t>(pidfd), &info, WEXITED | (block ? 0 : WNOHANG)) <
        0) {
      if (errno == ECHILD) {
        reaped = true;
        return true;
      }
      return false;
    }
    if (info.si_pid == 0) {
      return false;
    }
    reaped = true;
    status = statusOf(info);
    ::close(pidfd);
    pidfd = -1;
    return true;
  }
};

QemuMachine::QemuMachine(std::unique_ptr<State> state) : state_(std::move(state)) {}

QemuMachine::~QemuMachine() {
  kill();
  std::error_code ignored;
  std::filesystem::remove_all(state_->runFolder, ignored);
}

std::string QemuMachine::commandLineFor(const QemuMachineConfig& config) {
  std::string line = "console=ttyS0 root=/dev/vda ro rootfstype=ext4 init=" + config.agentPath +
                     " panic=-1 reboot=t";
  if (!config.kernelArguments.empty()) {
    line += " " + config.kernelArguments;
  }
  return line;
}

std::string QemuMachine::chooseAccelerator(const std::filesystem::path& qemu,
                                           const std::filesystem::path& kernel) {
  static std::mutex mutex;
  static std::map<std::string, std::string> answers;
  std::lock_guard lock(mutex);
  std::string key = qemu.string() + "\n" + kernel.string();
  if (auto known = answers.find(key); known != answers.end()) {
    return known->second;
  }
  std::string answer = "tcg";
  if (::access("/dev/kvm", R_OK | W_OK) == 0) {
    // A guest that boots under KVM reaches a kernel panic (it has no root disk) within a moment
    // and ends qemu; one that hangs shows nothing. Only the first proves KVM usable.
    char folder[] = "/tmp/orvane-kvm-probe-XXXXXX";
    if (::mkdtemp(folder) != nullptr) {
      std::filesystem::path log = std::filesystem::path(folder) / "console.log";
      std::vector<std::string> arguments = baseArguments("kvm", 1, 128u << 20);
      arguments.insert(arguments.end(),
                       {"-kernel", kernel.string(), "-append", "console=ttyS0 panic=-1 reboot=t",
                        "-serial", "file:" + log.string()});
      try {
        Child child = startChild(findExecutable(qemu), arguments, log);
        pollfd wait{child.pidfd, POLLIN, 0};
        bool ended = ::poll(&wait, 1,
                            static_cast<int>(std::chrono::milliseconds(kvmProbeLimit).count())) > 0;
        if (!ended) {
          pidfdKill(child.pidfd);
        }
        siginfo_t info{};
        ::waitid(pidfdIdType, static_cast<id_t>(child.pidfd), &info, WEXITED);
        ::close(child.pidfd);
        if (ended && readTail(log, 1u << 20).find("Kernel panic") != std::string::npos) {
          answer = "kvm";
        }
      } catch (const Error&) {
      }
      std::error_code ignored;
      std::filesystem::remove_all(folder, ignored);
    }
  }
  answers[key] = answer;
  return answer;
}

std::unique_ptr<QemuMachine> QemuMachine::launch(const QemuMachineConfig& config) {
  for (const auto& [what, file] :
       {std::pair<const char*, std::filesystem::path>{"kernel", config.kernel},
        {"init filesystem", config.initFilesystem},
        {"root filesystem", config.rootFilesystem}}) {
    if (file.empty()) {
      throw Error(std::string("virtual machine: no ") + what + " given");
    }
    if (::access(file.c_str(), R_OK) < 0) {
      throw systemError(std::string("virtual machine: ") + what + " \"" + file.string() + "\"");
    }
  }
  if (config.cpus < 1) {
    throw Error("virtual machine: processor count " + std::to_string(config.cpus) +
                " is not positive");
  }
  std::filesystem::path qemu = findExecutable(config.qemu);

  auto state = std::make_unique<State>();
  state->config = config;
  const char* base = std::getenv("XDG_RUNTIME_DIR");
  std::string folderTemplate =
      std::string(base != nullptr && *base != '\0' ? base : "/tmp") + "/orvane-vm-XXXXXX";
  // Unix socket paths are short; the machine's own folder could be too deep for one.
  if (folderTemplate.size() > 80 || ::mkdtemp(folderTemplate.data()) == nullptr) {
    folderTemplate = "/tmp/orvane-vm-XXXXXX";
    if (::mkdtemp(folderTemplate.data()) == nullptr) {
      throw systemError("virtual machine: create a run folder in /tmp");
    }
  }
  state->runFolder = folderTemplate;
  state->socket = state->runFolder / "agent.sock";
  if (state->config.consoleLog.empty()) {
    state->config.consoleLog = state->runFolder / "console.log";
  }
  const std::filesystem::path& log = state->config.consoleLog;
  {
    std::ofstream truncate(log, std::ios::trunc);
    if (!truncate) {
      std::error_code ignored;
      std::filesystem::remove_all(state->runFolder, ignored);
      throw Error("virtual machine: cannot write console log \"" + log.string() + "\"");
    }
  }

  state->accelerator = chooseAccelerator(qemu, config.kernel);
  state->commandLine = commandLineFor(config);
  std::vector<std::string> arguments =
      baseArguments(state->accelerator, config.cpus, config.memoryBytes);
  auto add = [&](std::initializer_list<std::string> more) {
    arguments.insert(arguments.end(), more);
  };
  add({"-kernel", config.kernel.string(), "-append", state->commandLine});
  add({"-chardev", "file,id=console,append=on,path=" + escapeOption(log.string()), "-serial",
       "chardev:console"});
  add({"-drive",
       "id=init,if=none,format=raw,readonly=on,file=" +
           escapeOption(config.initFilesystem.string()),
       "-device", std::string("virtio-blk-device,drive=init,serial=") + initDiskSerial});
  add({"-drive",
       "id=root,if=none,format=raw,discard=unmap,file=" +
           escapeOption(config.rootFilesystem.string()),
       "-device", std::string("virtio-blk-device,drive=root,serial=") + rootDiskSerial});
  add({"-device", "virtio-serial-device", "-chardev",
       "socket,id=agent,server=on,wait=off,path=" + escapeOption(state->socket.string()), "-device",
       std::string("virtserialport,chardev=agent,name=") + agentPortName});
  for (size_t i = 0; i < config.networkCards.size(); ++i) {
    const NetworkCard& card = config.networkCards[i];
    std::string id = "net" + std::to_string(i);
    add({"-netdev", card.netdev + ",id=" + id, "-device",
         "virtio-net-device,netdev=" + id + ",mac=" + card.macAddress});
  }
  bool privileged = ::geteuid() == 0;
  for (size_t i = 0; i < config.sharedFolders.size(); ++i) {
    const SharedFolder& share = config.sharedFolders[i];
    std::string id = "fs" + std::to_string(i);
    // As root qemu keeps the guest's owners and modes on the host files; otherwise it cannot,
    // and the files keep the service user's.
    add({"-fsdev",
         "local,id=" + id + ",path=" + escapeOption(share.hostPath.string()) + ",security_model=" +
             (privileged ? "passthrough" : "none") + (share.readOnly ? ",readonly=on" : ""),
         "-device", "virtio-9p-device,fsdev=" + id + ",mount_tag=" + escapeOption(share.tag)});
  }

  Child child;
  try {
    child = startChild(qemu, arguments, log);
  } catch (...) {
    std::error_code ignored;
    std::filesystem::remove_all(state->runFolder, ignored);
    throw;
  }
  state->pid = child.pid;
  state->pidfd = child.pidfd;
  std::unique_ptr<QemuMachine> machine(new QemuMachine(std::move(state)));

  auto giveUp = std::chrono::steady_clock::now() + socketAppearLimit;
  while (true) {
    struct stat info {};
    if (::stat(machine->state_->socket.c_str(), &info) == 0 && S_ISSOCK(info.st_mode)) {
      return machine;
    }
    if (auto status = machine->waitForExit(5ms)) {
      std::string how = WIFEXITED(*status)
                            ? "exited with status " + std::to_string(WEXITSTATUS(*status))
                            : "was killed by signal " + std::to_string(WTERMSIG(*status));
      throw Error(
          withConsole("virtual machine: qemu " + how + " while starting", machine->consoleTail()));
    }
    if (std::chrono::steady_clock::now() > giveUp) {
      std::string tail = machine->consoleTail();
      machine->kill();
      throw Error(withConsole("virtual machine: qemu did not open its agent socket within " +
                                  std::to_string(socketAppearLimit.count()) + " s",
                              tail));
    }
  }
}

const std::filesystem::path& QemuMachine::agentSocket() const {
  return state_->socket;
}
const QemuMachineConfig& QemuMachine::config() const {
  return state_->config;
}
const std::string& QemuMachine::accelerator() const {
  return state_->accelerator;
}
const std::string& QemuMachine::kernelCommandLine() const {
  return state_->commandLine;
}

void QemuMachine::kill() {
  std::lock_guard lock(state_->mutex);
  if (state_->reaped) {
    return;
  }
  pidfdKill(state_->pidfd);
  state_->reap(true);
}

int QemuMachine::waitForExit() {
  while (true) {
    if (auto status = waitForExit(std::chrono::milliseconds(60'000))) {
      return *status;
    }
  }
}

std::optional<int> QemuMachine::waitForExit(std::chrono::milliseconds timeout) {
  int pidfd;
  {
    std::lock_guard lock(state_->mutex);
    if (state_->reap(false)) {
      return state_->status;
    }
    pidfd = ::dup(state_->pidfd);
  }
  pollfd wait{pidfd, POLLIN, 0};
  int ready = ::poll(&wait, 1, static_cast<int>(timeout.count()));
  ::close(pidfd);
  std::lock_guard lock(state_->mutex);
  if (ready > 0 && state_->reap(true)) {
    return state_->status;
  }
  if (state_->reap(false)) {
    return state_->status;
  }
  return std::nullopt;
}

bool QemuMachine::running() const {
  std::lock_guard lock(state_->mutex);
  return !state_->reap(false);
}

std::string QemuMachine::consoleTail(size_t maxBytes) const {
  return readTail(state_->config.consoleLog, maxBytes);
}

}  // namespace runtime::vm
