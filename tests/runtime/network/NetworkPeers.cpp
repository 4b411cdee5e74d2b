/*
 * A forked child holds a second network namespace open, and a veth pair joins it to the test's
 * own. The parent configures its end directly and reaches the other end through nsenter with the
 * child's pid. Killing the child and deleting the host end undo the setup.
 */
#include "NetworkPeers.h"

#include <sys/wait.h>

#include <chrono>
#include <csignal>
#include <filesystem>

#include "NetworkNamespace.h"
#include "runtime/process/HostCommand.h"

namespace runtime::testing {

namespace {

// The link's text names the namespace, so equal texts mean the same one.
std::string namespaceText(const std::string& pid) {
  return std::filesystem::read_symlink("/proc/" + pid + "/ns/net").string();
}

}  // namespace

OutsideWorld::OutsideWorld() {
  holder_ = ::fork();
  if (holder_ == 0) {
    if (::unshare(CLONE_NEWNET) != 0) {
      ::_exit(1);
    }
    ::pause();
    ::_exit(0);
  }
  // The holder must be in its own namespace before the veth end moves there.
  std::string own = namespaceText("self");
  // Looks every 10 ms, at most 200 times, which is about two seconds.
  for (int i = 0; i < 200 && namespaceText(std::to_string(holder_)) == own; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  std::string pid = std::to_string(holder_);
  testing::run({"ip", "link", "add", "name", "orvtest-host", "type", "veth", "peer", "name",
                "orvtest-world"});
  testing::run({"ip", "link", "set", "dev", "orvtest-world", "netns", pid});
  testing::run({"ip", "address", "add", "198.51.100.1/24", "dev", "orvtest-host"});
  testing::run({"ip", "link", "set", "dev", "orvtest-host", "up"});
  testing::run({"nsenter", "-t", pid, "-n", "ip", "address", "add", "198.51.100.2/24", "dev",
                "orvtest-world"});
  testing::run({"nsenter", "-t", pid, "-n", "ip", "link", "set", "dev", "orvtest-world", "up"});
}

OutsideWorld::~OutsideWorld() {
  ::kill(holder_, SIGKILL);
  ::waitpid(holder_, nullptr, 0);
  // Deleting one end of a veth pair removes the other. The plain runCommand is used because
  // testing::run throws on failure, which must not happen in a destructor.
  runCommand({"ip", "link", "delete", "dev", "orvtest-host"});
}

void OutsideWorld::run(std::vector<std::string> arguments) {
  arguments.insert(arguments.begin(), {"nsenter", "-t", std::to_string(holder_), "-n"});
  testing::run(arguments);
}

}  // namespace runtime::testing
