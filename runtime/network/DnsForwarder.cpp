#include "runtime/network/DnsForwarder.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <fstream>
#include <future>
#include <iterator>
#include <mutex>
#include <thread>
#include <vector>

#include "runtime/Error.h"
#include "runtime/network/HostCommand.h"
#include "runtime/network/Ipv4.h"

namespace runtime {

namespace {

constexpr auto startTimeout = std::chrono::seconds(5);
constexpr auto stopTimeout = std::chrono::seconds(3);

// True when something accepts TCP connections on address:53.
bool listening(uint32_t address) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    return false;
  }
  sockaddr_in target{};
  target.sin_family = AF_INET;
  target.sin_port = htons(53);
  target.sin_addr.s_addr = htonl(address);
  bool connected = ::connect(fd, reinterpret_cast<sockaddr*>(&target), sizeof target) == 0;
  ::close(fd);
  return connected;
}

// The arguments that mark a forwarder as ours, beside its listen address and resolvers.
std::vector<std::string> fixedArguments(const std::filesystem::path& program) {
  return {program.string(), "--keep-in-foreground", "--conf-file=/dev/null",
          "--pid-file",     "--bind-interfaces",    "--port=53"};
}

// The command line of a process, one element per argument; empty when it cannot be read.
std::vector<std::string> commandLineOf(const std::filesystem::path& processFolder) {
  std::ifstream file(processFolder / "cmdline", std::ios::binary);
  std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  std::vector<std::string> arguments;
  for (size_t start = 0; start < text.size();) {
    size_t end = text.find('\0', start);
    if (end == std::string::npos)
      end = text.size();
    arguments.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return arguments;
}

bool sameNetworkNamespace(const std::filesystem::path& processFolder, const struct stat& ours) {
  struct stat theirs {};
  return ::stat((processFolder / "ns" / "net").c_str(), &theirs) == 0 &&
         theirs.st_dev == ours.st_dev && theirs.st_ino == ours.st_ino;
}

}  // namespace

void DnsForwarder::endLeftovers() {
  auto program = findProgram("dnsmasq");
  struct stat ours {};
  if (!program || ::stat("/proc/self/ns/net", &ours) != 0) {
    return;
  }
  auto wanted = fixedArguments(*program);
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator("/proc", error)) {
    std::string name = entry.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos ||
        !sameNetworkNamespace(entry.path(), ours)) {
      continue;
    }
    auto arguments = commandLineOf(entry.path());
    bool isForwarder = std::all_of(wanted.begin(), wanted.end(), [&](const std::string& argument) {
      return std::find(arguments.begin(), arguments.end(), argument) != arguments.end();
    });
    if (isForwarder && arguments.front() == program->string()) {
      pid_t pid = std::stoi(name);
      ::kill(pid, SIGKILL);
      // Its sockets are gone once the process is; a zombie no longer holds them.
      std::error_code gone;
      for (int tries = 0; tries < 100 && std::filesystem::exists(entry.path() / "exe", gone);
           ++tries) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      }
    }
  }
}

struct DnsForwarder::State {
  std::mutex mutex;
  std::condition_variable changed;
  pid_t pid = -1;
  bool ended = false;
  int status = 0;
  std::thread keeper;
};

DnsForwarder::DnsForwarder(uint32_t listenAddress, const std::filesystem::path& resolvConf)
    : state_(std::make_shared<State>()) {
  auto program = findProgram("dnsmasq");
  if (!program) {
    throw Error("start the DNS forwarder: dnsmasq not found in PATH, /usr/sbin or /sbin");
  }
  std::vector<std::string> arguments = fixedArguments(*program);
  arguments.push_back("--listen-address=" + formatIpv4(listenAddress));
  arguments.push_back("--resolv-file=" + resolvConf.string());
  std::vector<char*> argv;
  for (std::string& argument : arguments) {
    argv.push_back(argument.data());
  }
  argv.push_back(nullptr);
  int nullDevice = ::open("/dev/null", O_RDWR | O_CLOEXEC);
  if (nullDevice < 0) {
    throw systemError("open /dev/null");
  }

  // The child is bound to the thread that forks it (its parent-death signal follows that
  // thread), so a thread of our own forks it and stays until it has been reaped.
  std::promise<pid_t> started;
  auto startedPid = started.get_future();
  state_->keeper = std::thread([state = state_, &argv, &started, nullDevice, program] {
    pid_t parent = ::getpid();
    pid_t pid = ::fork();
    if (pid == 0) {
      ::prctl(PR_SET_PDEATHSIG, SIGTERM);
      if (::getppid() != parent) {
        ::_exit(127);
      }
      ::dup2(nullDevice, 0);
      ::dup2(nullDevice, 1);
      ::close_range(3, ~0u, 0);
      ::execv(program->c_str(), argv.data());
      ::_exit(127);
    }
    {
      std::lock_guard lock(state->mutex);
      state->pid = pid;
      state->ended = pid < 0;
    }
    started.set_value(pid);
    if (pid < 0) {
      return;
    }
    // Waiting without reaping first keeps the pid ours until `ended` is set, so that a signal
    // sent under the lock never reaches another process that got the same number.
    siginfo_t info{};
    while (::waitid(P_PID, pid, &info, WEXITED | WNOWAIT) < 0 && errno == EINTR) {
    }
    std::lock_guard lock(state->mutex);
    int status = 0;
    ::waitpid(pid, &status, 0);
    state->status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    state->ended = true;
    state->changed.notify_all();
  });
  pid_t pid = startedPid.get();
  ::close(nullDevice);
  if (pid < 0) {
    state_->keeper.join();
    throw systemError("start dnsmasq");
  }

  auto deadline = std::chrono::steady_clock::now() + startTimeout;
  while (!listening(listenAddress)) {
    std::unique_lock lock(state_->mutex);
    if (state_->changed.wait_for(lock, std::chrono::milliseconds(50),
                                 [this] { return state_->ended; })) {
      int status = state_->status;
      lock.unlock();
      state_->keeper.join();
      throw Error("start the DNS forwarder on " + formatIpv4(listenAddress) +
                  ": dnsmasq ended with status " + std::to_string(status));
    }
    if (std::chrono::steady_clock::now() > deadline) {
      lock.unlock();
      stop();
      throw Error("start the DNS forwarder on " + formatIpv4(listenAddress) +
                  ": dnsmasq does not answer");
    }
  }
}

DnsForwarder::~DnsForwarder() {
  stop();
}

void DnsForwarder::stop() {
  if (!state_ || !state_->keeper.joinable()) {
    return;
  }
  {
    std::unique_lock lock(state_->mutex);
    if (!state_->ended) {
      ::kill(state_->pid, SIGTERM);
      if (!state_->changed.wait_for(lock, stopTimeout, [this] { return state_->ended; })) {
        ::kill(state_->pid, SIGKILL);
      }
    }
  }
  state_->keeper.join();
}

bool DnsForwarder::running() const {
  std::lock_guard lock(state_->mutex);
  return !state_->ended;
}

}  // namespace runtime
