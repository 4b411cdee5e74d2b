#pragma once

// The way out of a network namespace that a child process made for itself (see
// ChildOptions::ownNetworkNamespace): slirp4netns, attached to that namespace, gives it an
// interface whose traffic leaves through the service's own sockets, with the host's loopback out
// of reach (--disable-host-loopback), and a DNS forwarder to the host's resolvers. Inside, the
// namespace is 10.0.2.100/24 with the gateway 10.0.2.2 and the forwarder 10.0.2.3.
//
// slirp4netns ends with the uplink, and when the service ends (its death signal, and the pipe
// it watches closing). end() is safe to call from any thread; waitUntilUp() belongs to the thread
// that attached.

#include <sys/types.h>

#include <filesystem>
#include <memory>

#include "runtime/FileSystem.h"
#include "runtime/process/ChildProcess.h"

namespace runtime {

class NamespaceUplink {
 public:
  // The resolver a process inside reaches: slirp4netns forwards its queries to the first resolver
  // of the host's /etc/resolv.conf, a loopback one included (on port 53 alone).
  static constexpr const char* nameServer = "10.0.2.3";

  // Writes a resolver list naming nameServer into `folder`; returns its path, for
  // ChildOptions::resolvConf. Throws Error.
  static std::filesystem::path writeResolvConf(const std::filesystem::path& folder);

  // Starts slirp4netns on the namespaces of `pid`, its output going to `log`; waitUntilUp()
  // then tells when they have their way out, so that the caller may do other work meanwhile.
  // Throws Error when slirp4netns is not installed or cannot start.
  static std::unique_ptr<NamespaceUplink> attach(pid_t pid, const std::filesystem::path& log);

  ~NamespaceUplink();
  NamespaceUplink(const NamespaceUplink&) = delete;
  NamespaceUplink& operator=(const NamespaceUplink&) = delete;

  // Returns once the namespace's interface and route are up. Throws Error, with slirp4netns's
  // output, when it ended or took too long; it is then ended. Call it once.
  void waitUntilUp();

  // Ends slirp4netns and reaps it; the namespace then has no way out. Doing it again does nothing.
  void end();

 private:
  NamespaceUplink(std::unique_ptr<ChildProcess> process, FileDescriptor exitWriter,
                  FileDescriptor readyReader, std::filesystem::path log);
  std::unique_ptr<ChildProcess> process_;
  FileDescriptor exitWriter_;  // slirp4netns leaves once this closes, the service's end included
  FileDescriptor readyReader_;
  std::filesystem::path log_;
};

}  // namespace runtime
