#include "runtime/network/DnsForwarder.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <iterator>
#include <thread>
#include <vector>

#include "runtime/Error.h"
#include "runtime/FileSystem.h"
#include "runtime/process/HostCommand.h"
#include "runtime/network/Ipv4.h"
#include "runtime/process/ChildProcess.h"
#include "runtime/process/ProgramLookup.h"

namespace runtime {

namespace {

constexpr auto startTimeout = std::chrono::seconds(5);
constexpr auto attemptTimeout = std::chrono::milliseconds(500);

// True when something accepts TCP connections on address:53 within `limit`. The connection is
// made without blocking and waited for: the gateway is one of the host's own addresses, reached
// through loopback, and with loopback down a blocking connect waits minutes for its retries.
bool listening(uint32_t address, std::chrono::milliseconds limit) {
  FileDescriptor socket(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (socket.get() < 0) {
    return false;
  }
  sockaddr_in target{};
  target.sin_family = AF_INET;
  target.sin_port = htons(53);
  target.sin_addr.s_addr = htonl(address);
  if (::connect(socket.get(), reinterpret_cast<sockaddr*>(&target), sizeof target) == 0) {
    return true;
  }
  if (errno != EINPROGRESS) {
    return false;
  }
  pollfd connecting{socket.get(), POLLOUT, 0};
  if (::poll(&connecting, 1, static_cast<int>(limit.count())) != 1) {
    return false;
  }
  int error = 0;
  socklen_t length = sizeof error;
  return ::getsockopt(socket.get(), SOL_SOCKET, SO_ERROR, &error, &length) == 0 && error == 0;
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
  std::unique_ptr<ChildProcess> dnsmasq;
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
  ChildOptions options;
  options.deathSignal = SIGTERM;
  options.ownPidNamespace = true;
  state_->dnsmasq = ChildProcess::start("start the DNS forwarder", *program, arguments, options);

  auto deadline = std::chrono::steady_clock::now() + startTimeout;
  while (!listening(listenAddress, attemptTimeout)) {
    if (auto status = state_->dnsmasq->wait(std::chrono::milliseconds(50))) {
      throw Error("start the DNS forwarder on " + formatIpv4(listenAddress) +
                  ": dnsmasq ended with status " + std::to_string(exitCodeOf(*status)));
    }
    if (std::chrono::steady_clock::now() > deadline) {
      stop();
      throw Error("start the DNS forwarder on " + formatIpv4(listenAddress) +
                  ": dnsmasq does not answer within " + std::to_string(startTimeout.count()) +
                  " s");
    }
  }
}

DnsForwarder::~DnsForwarder() {
  stop();
}

void DnsForwarder::stop() {
  if (!state_ || !state_->dnsmasq) {
    return;
  }
  // dnsmasq keeps nothing that an end by SIGKILL would lose, and in its own namespace only
  // SIGKILL reaches it.
  state_->dnsmasq->kill();
}

bool DnsForwarder::running() const {
  return state_->dnsmasq->running();
}

}  // namespace runtime
