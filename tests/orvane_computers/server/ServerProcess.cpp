#include "ServerProcess.h"

#include <fcntl.h>
#include <linux/capability.h>
#include <net/if.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "tests/support/FileContents.h"
#include "tests/support/UnixSocketClient.h"

namespace fs = std::filesystem;

namespace {

int statusOf(int waitStatus) {
  if (WIFEXITED(waitStatus))
    return WEXITSTATUS(waitStatus);
  if (WIFSIGNALED(waitStatus))
    return 128 + WTERMSIG(waitStatus);
  return -1;
}

bool mayAdministerNetwork() {
  __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3] = {};
  if (syscall(SYS_capget, &header, data) != 0)
    return true;  // unknown: assume the worst
  return (data[CAP_NET_ADMIN / 32].effective & (1u << (CAP_NET_ADMIN % 32))) != 0;
}

// In the forked child, before exec: the program gets a network namespace of its own, so that a
// bridge network it makes (as root) never touches the machine's own network, and dies with it.
// Without the rights for a namespace the program cannot make a bridge either, and runs as it is;
// a child that could make one but gets no namespace refuses to run (status 125). Only system
// calls here, as after a fork of a threaded process.
void enterOwnNetworkNamespace() {
  if (unshare(CLONE_NEWNET) != 0) {
    if (mayAdministerNetwork())
      _exit(125);
    return;
  }
  // A new namespace's loopback is down.
  int probe = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  ifreq request{};
  std::memcpy(request.ifr_name, "lo", 3);
  if (probe < 0 || ioctl(probe, SIOCGIFFLAGS, &request) != 0)
    _exit(125);
  request.ifr_flags = static_cast<short>(request.ifr_flags | IFF_UP);
  if (ioctl(probe, SIOCSIFFLAGS, &request) != 0)
    _exit(125);
  close(probe);
}

pid_t spawn(const std::vector<std::string>& arguments, int outFd, int errFd,
            const fs::path& workingFolder = {},
            const fs::path& programPath = testsupport::computersProgram()) {
  std::vector<char*> argv;
  std::string program = programPath;
  argv.push_back(program.data());
  std::vector<std::string> copies = arguments;
  for (std::string& argument : copies)
    argv.push_back(argument.data());
  argv.push_back(nullptr);
  pid_t pid = fork();
  if (pid < 0)
    throw std::runtime_error(std::string("fork: ") + std::strerror(errno));
  if (pid == 0) {
    dup2(outFd, 1);
    dup2(errFd, 2);
    int devNull = open("/dev/null", O_RDONLY);
    dup2(devNull, 0);
    if (!workingFolder.empty() && chdir(workingFolder.c_str()) != 0)
      _exit(126);
    enterOwnNetworkNamespace();
    execv(program.c_str(), argv.data());
    _exit(127);
  }
  return pid;
}

// Waits for the child with a time-out, killing it when the time is up.
int waitFor(pid_t pid, int timeoutSeconds) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(timeoutSeconds);
  for (;;) {
    int waitStatus = 0;
    pid_t done = waitpid(pid, &waitStatus, WNOHANG);
    if (done == pid)
      return statusOf(waitStatus);
    if (std::chrono::steady_clock::now() > deadline) {
      kill(pid, SIGKILL);
      waitpid(pid, &waitStatus, 0);
      throw std::runtime_error("orvane-computers did not end in time");
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

}  // namespace

ProgramRun runProgram(const std::vector<std::string>& arguments, int timeoutSeconds,
                      const fs::path& program) {
  TemporaryFolder folder;
  fs::path outFile = folder.path() / "out", errFile = folder.path() / "err";
  int outFd = open(outFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  int errFd = open(errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  ProgramRun run;
  pid_t pid = spawn(arguments, outFd, errFd, {}, program);
  close(outFd);
  close(errFd);
  run.status = waitFor(pid, timeoutSeconds);
  run.out = testsupport::readFile(outFile);
  run.err = testsupport::readFile(errFile);
  return run;
}

std::string missingRuntimePieces() {
  if (!fs::exists(quickestGuestKernel()))
    return "no guest kernel at " + quickestGuestKernel().string();
  fs::path initLayout =
      fs::path(testsupport::binaryDirectory()) / "guest" / "init-image" / "index.json";
  if (!fs::exists(initLayout))
    return "no init image at " + initLayout.string();
  if (!fs::exists("/bin/busybox"))
    return "no /bin/busybox (package busybox-static)";
  if (!fs::exists("/usr/bin/qemu-system-x86_64"))
    return "no qemu-system-x86_64";
  return "";
}

ProgramRun loadImage(const fs::path& root, const fs::path& layout) {
  return runProgram({"load", "--root", root.string(), "--kernel", quickestGuestKernel().string(),
                     "--dir", layout.string()});
}

SuiteServer::SuiteServer(const std::string& reference) : root(folder.path() / "root") {
  ProgramRun load = loadImage(root, makeBusyboxImage(folder.path(), reference));
  if (load.status != 0) {
    failure = "load failed: " + load.err;
    return;
  }
  server = std::make_unique<ServeProcess>(root, folder.path() / "s.sock");
}

std::string inputFrame(std::string_view payload) {
  std::string bytes(5, '\0');
  bytes[0] = 1;
  uint32_t length = uint32_t(payload.size());
  for (int i = 0; i < 4; ++i)
    bytes[size_t(1 + i)] = char(length >> (24 - 8 * i));
  return bytes + std::string(payload);
}

uint32_t bigEndian32(std::string_view bytes) {
  if (bytes.size() < 4)
    throw std::invalid_argument("a big-endian number needs four bytes, got " +
                                std::to_string(bytes.size()));
  uint32_t number = 0;
  for (size_t i = 0; i < 4; ++i)
    number = number << 8 | uint8_t(bytes[i]);
  return number;
}

fs::path makeBusyboxImage(const fs::path& folder, const std::string& reference) {
  fs::path root = folder / "busybox-root";
  fs::path layout = folder / "busybox-layout";
  for (const char* sub : {"bin", "etc", "tmp", "root", "proc", "sys", "dev", "run"}) {
    fs::create_directories(root / sub);
  }
  fs::permissions(root / "tmp", fs::perms::all | fs::perms::sticky_bit);
  fs::copy_file("/bin/busybox", root / "bin" / "busybox");
  for (const char* command : {"sh", "cat", "true", "false", "echo", "printf", "sleep", "pwd", "env",
                              "id", "ls", "head", "wc"}) {
    fs::create_symlink("busybox", root / "bin" / command);
  }
  std::ofstream(root / "etc" / "passwd") << "root:x:0:0:root:/root:/bin/sh\n"
                                            "nobody:x:65534:65534:nobody:/:/bin/false\n";
  std::ofstream(root / "etc" / "group") << "root:x:0:\nnogroup:x:65534:\n";
  std::string command =
      testsupport::sourceDirectory() + "/runtime/containers/pack-oci-layout.sh '" + root.string() +
      "' '" + layout.string() + "' '" + reference +
      "' '{\"Env\":[\"PATH=/bin\",\"IMAGE=busybox\"],\"Cmd\":[\"/bin/sleep\",\"100000\"]}'";
  if (std::system(command.c_str()) != 0)
    throw std::runtime_error("packing the test image failed");
  return layout;
}

ServeProcess::ServeProcess(const fs::path& root, const fs::path& socket)
    : ServeProcess({"serve", "--root", root.string(), "--kernel", quickestGuestKernel().string(),
                    "--socket", socket.string()},
                   socket, {}) {}

ServeProcess::ServeProcess(const std::vector<std::string>& arguments, const fs::path& socket,
                           const fs::path& workingFolder, const fs::path& program)
    : socket_(socket) {
  int pipeFds[2];
  if (pipe2(pipeFds, O_CLOEXEC) != 0)
    throw std::runtime_error("pipe failed");
  pid_ = spawn(arguments, pipeFds[1], 2, workingFolder, program);
  close(pipeFds[1]);
  // The first start builds the init filesystem, which takes a while.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(600);
  std::string line;
  char c;
  while (std::chrono::steady_clock::now() < deadline) {
    pollfd wait{pipeFds[0], POLLIN, 0};
    if (poll(&wait, 1, 200) <= 0)
      continue;
    if (read(pipeFds[0], &c, 1) != 1)
      break;
    if (c == '\n') {
      banner_ = line;
      break;
    }
    line += c;
  }
  close(pipeFds[0]);
  if (banner_.empty()) {
    kill(pid_, SIGKILL);
    int ignored;
    waitpid(pid_, &ignored, 0);
    pid_ = -1;
    throw std::runtime_error("orvane-computers serve printed no banner (got \"" + line + "\")");
  }
}

ServeProcess::~ServeProcess() {
  if (pid_ > 0) {
    try {
      stop(SIGTERM, 120);
    } catch (...) {
    }
  }
}

nlohmann::json ServeProcess::request(const nlohmann::json& request, int timeoutSeconds) const {
  UnixSocketClient client(socket_.string(), timeoutSeconds);
  client.send(request.dump() + "\n");
  std::string reply = client.readAll();
  if (!reply.ends_with("\n") || reply.find('\n') != reply.size() - 1) {
    throw std::runtime_error("not one reply line: " + reply);
  }
  return nlohmann::json::parse(reply);
}

int ServeProcess::stop(int signal, int timeoutSeconds) {
  kill(pid_, signal);
  int status = waitFor(pid_, timeoutSeconds);
  pid_ = -1;
  return status;
}

std::vector<pid_t> processesMentioning(const std::string& text) {
  std::vector<pid_t> found;
  for (const auto& entry : fs::directory_iterator("/proc")) {
    std::string name = entry.path().filename();
    if (name.find_first_not_of("0123456789") != std::string::npos)
      continue;
    pid_t pid = std::stoi(name);
    if (pid == getpid())
      continue;
    std::ifstream in(entry.path() / "cmdline", std::ios::binary);
    std::string commandLine((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (commandLine.find(text) != std::string::npos)
      found.push_back(pid);
  }
  return found;
}
