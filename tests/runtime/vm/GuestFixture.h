#pragma once

// Real virtual machines for the tests: the guest kernel and agent of this build, an init
// filesystem holding the agent and a small root filesystem made of busybox, each machine in its
// own temporary folder.

#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "runtime/containers/ContainerRuntime.h"
#include "runtime/vm/AgentClient.h"
#include "runtime/vm/QemuMachine.h"
#include "tests/support/GuestMachines.h"
#include "tests/support/TemporaryFolder.h"

namespace vmtest {

using runtime::testing::CollectingSink;

// Counts what it is given and does not let the runtime know it was taken until released: a
// client that reads nothing, for a while or for ever.
class StalledSink : public runtime::OutputSink {
 public:
  void write(std::string_view) override {}
  void write(std::string_view bytes, std::function<void()> taken) override;
  void close() override {}
  size_t held() const;
  // Takes what it holds, and from now on everything at once.
  void release();

 private:
  mutable std::mutex mutex_;
  size_t held_ = 0;
  bool released_ = false;
  std::vector<std::function<void()>> untaken_;
};

struct RunResult {
  int32_t exitCode = -1;
  std::string out;
  std::string err;
};

using testsupport::TemporaryFolder;

std::filesystem::path agentPath();

// Runs a command and fails the test when it fails.
void runCommand(const std::string& command);

// The init filesystem: the agent at /sbin/orvane-agent and the folders it mounts on.
std::filesystem::path makeInitFilesystem(const std::filesystem::path& folder);
// A root filesystem with busybox and channel-flood (a hostile program: guest/ChannelFlood.cpp),
// users root, alice (1000) and bob (1001), groups staff (50, with alice), its own /etc/hosts and a
// non-executable /data/notes.txt.
std::filesystem::path makeRootFilesystem(const std::filesystem::path& folder);

// A booted machine with a connected agent client.
struct Machine {
  std::unique_ptr<runtime::vm::QemuMachine> qemu;
  std::unique_ptr<runtime::vm::AgentClient> agent;
};
Machine bootMachine(runtime::vm::QemuMachineConfig config);
runtime::vm::QemuMachineConfig machineConfig(const std::filesystem::path& folder,
                                             const std::filesystem::path& rootFilesystem);

// Creates, starts and waits for one process.
RunResult run(runtime::vm::AgentClient& agent, const std::string& id,
              std::vector<std::string> arguments,
              const std::function<void(runtime::ProcessConfig&)>& configure = {});

}  // namespace vmtest
