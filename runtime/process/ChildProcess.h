#pragma once

// A host program started as a child process of the service: qemu, the DNS forwarder, network
// tools. The child gets a death signal when the service ends, so that none outlives it; it is
// watched through a pidfd, so that signals never reach another process that got its number.
//
// Safe to call from any thread.

#include <sys/types.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace runtime {

struct ChildOptions {
  int standardInput = -1;     // a descriptor to give the child; -1: /dev/null
  int standardOutput = -1;    // -1: /dev/null
  int standardError = -1;     // -1: this process's own standard error
  int deathSignal = SIGKILL;  // what the child gets when the service ends
  bool newSession = false;    // in a session of its own, away from the service's terminal
  // Under a keeper that is the first process of a PID namespace of its own (where the service may
  // make one): the death signal reaches the keeper, whose end ends the whole namespace, so the
  // program ends with the service even after it changed its user, which clears its own death
  // signal. Signals other than SIGKILL then reach the keeper only, which ignores them: end such
  // a child with kill(). Its status is the program's.
  bool ownPidNamespace = false;
  // In a user, network and mount namespace of its own: its sockets live in an empty network whose
  // only way out is what the caller attaches to it (see NamespaceUplink), so that nothing it
  // connects to reaches the host's loopback. The service's user and group keep their numbers
  // inside (every user where the service may map them all, so that a root service's child can
  // still change users). The start fails when the namespaces cannot be made.
  bool ownNetworkNamespace = false;
  // With ownNetworkNamespace: a file bound over /etc/resolv.conf inside, where the host has one;
  // empty: none.
  std::filesystem::path resolvConf;
  // Given to the child as its descriptors 3, 4, ... in this order.
  std::vector<int> passedDescriptors;
};

class ChildProcess {
 public:
  // Starts `program` (a path; see findProgram) with `arguments` (arguments[0] included). The
  // descriptors in `options` stay the caller's. Throws Error "<what>: start <program>: <why>".
  static std::unique_ptr<ChildProcess> start(const std::string& what,
                                             const std::filesystem::path& program,
                                             const std::vector<std::string>& arguments,
                                             const ChildOptions& options = {});

  // Kills the child when it still runs and reaps it.
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  pid_t pid() const { return pid_; }
  // A descriptor that becomes readable when the child ends, for a caller's own poll. It stays
  // this object's, valid until the child is reaped (by wait, kill or running).
  int endDescriptor() const { return pidfd_; }

  // Sends a signal unless the child has been reaped.
  void signal(int number);
  // SIGKILL, then reaps. Doing it again, or after the child ended, does nothing.
  void kill();
  // Waits for the end; its status as waitpid gives it. With a time-out, nullopt when the child
  // still runs then.
  int wait();
  std::optional<int> wait(std::chrono::milliseconds timeout);
  bool running();

 private:
  ChildProcess(pid_t pid, int pidfd) : pid_(pid), pidfd_(pidfd) {}
  // Reaps the child if it has ended; with `block`, waits for it. Call with `mutex_` held.
  bool reap(bool block);

  const pid_t pid_;
  std::mutex mutex_;
  int pidfd_;
  bool reaped_ = false;
  int status_ = 0;
};

// The exit code of a waitpid status: the code, or 128 + the signal number.
int exitCodeOf(int status);

}  // namespace runtime
