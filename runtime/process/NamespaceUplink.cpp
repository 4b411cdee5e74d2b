#include "runtime/process/NamespaceUplink.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "runtime/Error.h"
#include "runtime/process/ProgramLookup.h"

namespace runtime {

namespace {

using namespace std::chrono_literals;

// slirp4netns comes up in some milliseconds; a loaded machine may take much longer.
constexpr auto readyLimit = 10s;

constexpr const char* what = "virtual machine network";

// slirp4netns says little, and only when it fails or starts: all of it fits an error message.
std::string logText(const std::filesystem::path& log) {
  std::ifstream in(log);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  return text.empty() ? "(no output)" : text;
}

// Waits for slirp4netns's word that the namespace's interface is up; false when it ended, said
// something else or took too long.
bool waitUntilReady(int ready, ChildProcess& process) {
  const auto giveUp = std::chrono::steady_clock::now() + readyLimit;
  while (true) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        giveUp - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      return false;
    }
    pollfd watched[2] = {{ready, POLLIN, 0}, {process.endDescriptor(), POLLIN, 0}};
    int count = ::poll(watched, 2, static_cast<int>(left.count()));
    if (count < 0 && errno == EINTR) {
      continue;
    }
    if (count <= 0) {
      return false;
    }
    char word = 0;
    return (watched[0].revents & POLLIN) != 0 && ::read(ready, &word, 1) == 1 && word == '1';
  }
}

}  // namespace

NamespaceUplink::NamespaceUplink(std::unique_ptr<ChildProcess> process, FileDescriptor exitWriter,
                                 FileDescriptor readyReader, std::filesystem::path log)
    : process_(std::move(process)),
      exitWriter_(std::move(exitWriter)),
      readyReader_(std::move(readyReader)),
      log_(std::move(log)) {}

NamespaceUplink::~NamespaceUplink() {
  end();
}

void NamespaceUplink::end() {
  process_->kill();
}

std::filesystem::path NamespaceUplink::writeResolvConf(const std::filesystem::path& folder) {
  std::filesystem::path file = folder / "resolv.conf";
  {
    std::ofstream out(file, std::ios::trunc);
    out << "nameserver " << nameServer << "\n";
    if (!out.flush()) {
      throw Error(std::string(what) + ": cannot write \"" + file.string() + "\"");
    }
  }
  // Read through the bind mount, which needs no way through the private folder: a qemu that
  // changed to a shared folder's owner reads it too.
  std::error_code error;
  std::filesystem::permissions(file, std::filesystem::perms(0644), error);
  if (error) {
    throw Error(std::string(what) + ": cannot make \"" + file.string() +
                "\" readable: " + error.message());
  }
  return file;
}

std::unique_ptr<NamespaceUplink> NamespaceUplink::attach(pid_t pid,
                                                         const std::filesystem::path& log) {
  std::optional<std::filesystem::path> program = findProgram("slirp4netns");
  if (!program) {
    throw Error(std::string(what) +
                ": slirp4netns is not installed (not found in PATH; apt-get install slirp4netns)");
  }
  const std::string pipeFailure = std::string(what) + ": make a pipe for slirp4netns";
  auto [exitReader, exitWriter] = makePipe(pipeFailure);
  auto [readyReader, readyWriter] = makePipe(pipeFailure);
  FileDescriptor logFile(::open(log.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600));
  if (logFile.get() < 0) {
    throw systemError(std::string(what) + ": open log \"" + log.string() + "\"");
  }
  ChildOptions options;
  options.standardOutput = logFile.get();
  options.standardError = logFile.get();
  options.deathSignal = SIGKILL;
  options.newSession = true;
  options.passedDescriptors = {exitReader.get(), readyWriter.get()};
  const std::string target = std::to_string(pid);
  // A large MTU inside the namespace: every packet crosses slirp4netns, so fewer and larger
  // ones carry the same traffic for less work. The namespace is joined through its user
  // namespace, where slirp4netns has the right to make the interface without any on the host.
  const std::vector<std::string> arguments = {"slirp4netns",
                                              "--configure",
                                              "--mtu=65520",
                                              "--disable-host-loopback",
                                              "--exit-fd=3",
                                              "--ready-fd=4",
                                              "--userns-path=/proc/" + target + "/ns/user",
                                              target,
                                              "tap0"};
  auto process = ChildProcess::start(what, *program, arguments, options);
  exitReader.close();
  readyWriter.close();
  return std::unique_ptr<NamespaceUplink>(
      new NamespaceUplink(std::move(process), std::move(exitWriter), std::move(readyReader), log));
}

void NamespaceUplink::waitUntilUp() {
  if (!waitUntilReady(readyReader_.get(), *process_)) {
    bool ended = !process_->running();
    process_->kill();
    throw Error(
        std::string(what) + ": slirp4netns " +
        (ended ? "ended" : "did not come up within " + std::to_string(readyLimit.count()) + " s") +
        " while attaching to the computer's network namespace: " + logText(log_));
  }
}

}  // namespace runtime
