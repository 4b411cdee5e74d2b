#include "NetworkNamespace.h"

#include <sched.h>
#include <sys/mount.h>

#include <cerrno>
#include <cstring>

#include "runtime/process/HostCommand.h"

namespace runtime::testing {

namespace {

struct Namespace {
  bool own = false;
  bool ownMounts = false;
  std::string problem;

  Namespace() {
    if (::unshare(CLONE_NEWNET) != 0) {
      problem = std::string("unshare(CLONE_NEWNET): ") + std::strerror(errno);
      return;
    }
    own = true;
    // Mounts of its own as well, none shared with the host's, so that a test may put its own
    // files over the host's.
    ownMounts = ::unshare(CLONE_NEWNS) == 0 &&
                ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0;
    // A new namespace's loopback is down; the tests' own servers listen on it.
    CommandResult result = runCommand({"ip", "link", "set", "dev", "lo", "up"});
    if (result.exitCode != 0) {
      own = false;
      problem = "bring up lo: " + result.errors;
    }
  }
};

Namespace& theNamespace() {
  static Namespace instance;
  return instance;
}

// Made during static initialisation, before GoogleTest starts any thread.
[[maybe_unused]] const bool enteredEarly = theNamespace().own;

}  // namespace

bool inOwnNetworkNamespace() {
  return theNamespace().own;
}
bool inOwnMountNamespace() {
  return theNamespace().ownMounts;
}
const std::string& networkNamespaceProblem() {
  return theNamespace().problem;
}

std::string run(const std::vector<std::string>& arguments, const std::string& input) {
  CommandResult result = runCommand(arguments, input);
  if (result.exitCode != 0) {
    std::string line;
    for (const std::string& argument : arguments) {
      line += argument + " ";
    }
    throw std::runtime_error(line + "failed: " + result.errors);
  }
  return result.output;
}

}  // namespace runtime::testing
