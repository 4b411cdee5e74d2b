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

namespace vmtest {

// Collects what a process writes.
class CollectingSink : public runtime::OutputSink {
 public:
  void write(std::string_view bytes) override;
  void close() override;
  std::string text() const;
  int closes() const;

 private:
  mutable std::mutex mutex_;
  std::string text_;
  int closes_ = 0;
};

// Gives a fixed text, then the end.
class TextSource : public runtime::InputSource {
 public:
  explicit TextSource(std::string text) : text_(std::move(text)) {}
  void read(size_t limit, std::function<void(std::string)> onData,
            std::function<void()> onEnd) override;

 private:
  std::string text_;
  size_t offset_ = 0;
};

struct RunResult {
  int32_t exitCode = -1;
  std::string out;
  std::string err;
};

// A folder removed with everything in it at the end.
class TemporaryFolder {
 public:
  TemporaryFolder();
  ~TemporaryFolder();
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

std::filesystem::path agentPath();
// Why the machines cannot run here (no kernel built yet), or "".
std::string missingPieces();

// Runs a command and fails the test when it fails.
void runCommand(const std::string& command);

// The init filesystem: the agent at /sbin/orvane-agent and the folders it mounts on.
std::filesystem::path makeInitFilesystem(const std::filesystem::path& folder);
// A root filesystem with busybox, users root, alice (1000) and bob (1001), groups staff (50,
// with alice), its own /etc/hosts and a non-executable /data/notes.txt.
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
