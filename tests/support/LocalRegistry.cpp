/*
 * Runs docker-registry as a child process and waits until it can be used. The constructor sets the
 * process environment, then tries free loopback ports with tryStart(), which writes the
 * configuration, starts the child and polls the port. `pid_` is positive just while there is a
 * child to end and reap, and `port_` is set once a start has succeeded. push() hands over to
 * pushLayout(), which finds the test authority through the SSL_CERT_FILE set here, so the
 * environment must be prepared before any upload.
 */
#include "tests/support/LocalRegistry.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <stdexcept>
#include <thread>

#include "tests/support/FileContents.h"
#include "tests/support/RegistryPush.h"
#include "tests/support/RegistryTokenService.h"
#include "tests/support/TestCertificates.h"

namespace testsupport {
namespace {

namespace fs = std::filesystem;

// Starts `arguments` with its output appended to `log`; the child dies with this process.
pid_t spawn(const std::vector<std::string>& arguments, const fs::path& log) {
  // The pointers lead into `arguments`, which must stay unchanged until the fork. execvp() needs
  // the null pointer at the end.
  std::vector<char*> argv;
  for (const auto& argument : arguments)
    argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);
  // Close-on-exec applies to this descriptor only; the copies that dup2() puts on 1 and 2 lack the
  // flag and stay open in the started program.
  int output = ::open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (output < 0)
    throw std::runtime_error("cannot open " + log.string());
  // Taken before the fork to close a gap: if the parent dies before the child's prctl() call, no
  // death signal will come. The child then sees a different parent id and leaves by itself.
  pid_t parent = ::getpid();
  pid_t pid = ::fork();
  if (pid == 0) {
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (::getppid() != parent)
      ::_exit(127);
    int input = ::open("/dev/null", O_RDONLY);
    ::dup2(input, 0);
    ::dup2(output, 1);
    ::dup2(output, 2);
    ::execvp(argv[0], argv.data());
    ::_exit(127);
  }
  ::close(output);
  if (pid < 0)
    throw std::runtime_error("cannot start " + arguments.front());
  return pid;
}

// Gives the exit status the way a shell does: a program that exits with 3 gives 3, one killed by
// SIGTERM (15) gives 143. A wait interrupted by a signal is repeated; any other failure gives -1.
int waitFor(pid_t pid) {
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0)
    if (errno != EINTR)
      return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// The port in `address` starts at zero, which lets the kernel choose one; getsockname() then reads
// the choice back. The socket is closed before returning so that the registry can bind the port.
int freePort() {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    if (fd >= 0)
      ::close(fd);
    throw std::runtime_error("cannot find a free port on 127.0.0.1");
  }
  ::close(fd);
  return ntohs(address.sin_port);
}

// Only a TCP connect, with no TLS handshake: it shows that something listens, not that it answers
// requests.
bool accepts(int port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(static_cast<uint16_t>(port));
  bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  ::close(fd);
  return ok;
}

void addToList(const char* variable, const std::string& items) {
  const char* current = ::getenv(variable);
  std::string value =
      current != nullptr && *current != '\0' ? std::string(current) + "," + items : items;
  ::setenv(variable, value.c_str(), 1);
}

}  // namespace

// Gives 127 when the program cannot be executed, since that is the child's exit status after a
// failed execvp().
int runProgram(const std::vector<std::string>& arguments, const fs::path& log) {
  return waitFor(spawn(arguments, log));
}

LocalRegistry::LocalRegistry(const RegistryTokenService* tokens)
    : log_(folder_ / "registry.log"), tokens_(tokens) {
  const TestCertificates& certificates = testCertificates();
  ::setenv("SSL_CERT_FILE", certificates.caCertificate.c_str(), 1);
  // A static initializer runs once per process, so starting more registries does not append the
  // same hosts again.
  static bool proxiesSet = [] {
    addToList("NO_PROXY", "127.0.0.1,localhost");
    addToList("no_proxy", "127.0.0.1,localhost");
    return true;
  }();
  (void)proxiesSet;
  // Another program may take the port between our probe and the registry's bind; try again then.
  for (int attempt = 0; attempt < 5; ++attempt)
    if (tryStart(freePort()))
      return;
  throw std::runtime_error("docker-registry did not start; its log:\n" + readFile(log_));
}

LocalRegistry::~LocalRegistry() {
  stop();
}

// On false the child has been reaped and `pid_` is -1, so the constructor can call this again with
// another port. Each attempt rewrites the configuration, while the log and storage carry on.
bool LocalRegistry::tryStart(int port) {
  const TestCertificates& certificates = testCertificates();
  fs::path config = folder_ / "config.yml";
  {
    // The enclosing block ends the stream's life before the spawn, so the whole file is on disk
    // when the registry reads it.
    std::ofstream file(config, std::ios::trunc);
    file << "version: 0.1\n"
         << "log:\n  level: warn\n  accesslog:\n    disabled: true\n"
         << "storage:\n  filesystem:\n    rootdirectory: " << (folder_ / "storage").string() << "\n"
         << "  delete:\n    enabled: true\n"
         << "http:\n  addr: 127.0.0.1:" << port << "\n"
         << "  secret: orvane-test-registry\n"
         << "  tls:\n    certificate: " << certificates.serverCertificate.string() << "\n"
         << "    key: " << certificates.serverKey.string() << "\n";
    if (tokens_ != nullptr)
      file << "auth:\n  token:\n    realm: " << tokens_->realm() << "\n"
           << "    service: " << tokens_->service() << "\n"
           << "    issuer: " << tokens_->issuer() << "\n"
           << "    rootcertbundle: " << tokens_->signingCertificate().string() << "\n";
  }
  pid_ = spawn({"docker-registry", "serve", config.string()}, log_);
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (std::chrono::steady_clock::now() < deadline) {
    int status = 0;
    // Looked at before connecting: a registry that could not bind its port exits, and the program
    // that holds the port would accept the connection in its place. This waitpid() has already
    // reaped the child, so the id must be forgotten.
    if (::waitpid(pid_, &status, WNOHANG) == pid_) {
      pid_ = -1;
      return false;
    }
    if (accepts(port)) {
      port_ = port;
      return true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  // Still running but not listening after 20 seconds; it is ended so that the next attempt does
  // not run beside it.
  stop();
  return false;
}

void LocalRegistry::stop() {
  // Also makes a second call harmless to others: kill() with -1 would signal every process this
  // user may signal.
  if (pid_ <= 0)
    return;
  ::kill(pid_, SIGTERM);
  // Waits for the registry's own shutdown, so its files are no longer in use when the destructor
  // goes on to the temporary folder.
  waitFor(pid_);
  pid_ = -1;
}

std::string LocalRegistry::host() const {
  return "127.0.0.1:" + std::to_string(port_);
}

void LocalRegistry::push(const fs::path& layout, const std::string& refName,
                         const std::string& repositoryAndTag) const {
  pushLayout(layout, refName, "https://" + host(), repositoryAndTag);
}

// Follows the registry's storage layout, which groups blobs by the first two hex digits:
// "sha256:ab12…" is at …/sha256/ab/ab12…/data. The path is only composed; the blob need not exist.
fs::path LocalRegistry::blobDataPath(const std::string& digest) const {
  std::string hex = digest.substr(7);
  return folder_ / "storage" / "docker" / "registry" / "v2" / "blobs" / "sha256" /
         hex.substr(0, 2) / hex / "data";
}

}  // namespace testsupport
