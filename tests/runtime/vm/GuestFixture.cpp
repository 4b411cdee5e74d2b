#include "GuestFixture.h"

#include "tests/support/BuildPaths.h"

#include <unistd.h>

#include <cstdlib>
#include <fstream>

#include <gtest/gtest.h>

namespace vmtest {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

fs::path agentPath() {
  return runtime::testing::guestFolder() / "orvane-agent";
}

void runCommand(const std::string& command) {
  int status = std::system(("(" + command + ") >/dev/null 2>&1").c_str());
  if (status != 0) {
    throw std::runtime_error("command failed: " + command);
  }
}

static void writeText(const fs::path& file, const std::string& text) {
  fs::create_directories(file.parent_path());
  std::ofstream(file) << text;
}

fs::path makeInitFilesystem(const fs::path& folder) {
  fs::path tree = folder / "init-tree";
  for (const char* sub : {"sbin", "dev", "proc", "sys", "mnt"}) {
    fs::create_directories(tree / sub);
  }
  fs::copy_file(agentPath(), tree / "sbin" / "orvane-agent");
  fs::path image = folder / "init.ext4";
  runCommand("mke2fs -q -F -t ext4 -d '" + tree.string() + "' '" + image.string() + "' 32M");
  fs::remove_all(tree);
  return image;
}

fs::path makeRootFilesystem(const fs::path& folder) {
  fs::path tree = folder / "root-tree";
  for (const char* sub : {"bin", "etc", "tmp", "root", "home/alice", "data", "share"}) {
    fs::create_directories(tree / sub);
  }
  fs::copy_file("/bin/busybox", tree / "bin" / "busybox");
  fs::copy_file(testsupport::channelFloodProgram(), tree / "bin" / "channel-flood");
  runCommand("for applet in $(/bin/busybox --list | grep -vx busybox); do ln -sf busybox '" +
             tree.string() + "/bin/'$applet; done");
  writeText(tree / "etc/passwd",
            "root:x:0:0:root:/root:/bin/sh\n"
            "alice:x:1000:1000:Alice:/home/alice:/bin/sh\n"
            "bob:x:1001:1001::/home/bob:/bin/sh\n");
  writeText(tree / "etc/group", "root:x:0:\nalice:x:1000:\nbob:x:1001:\nstaff:x:50:alice\n");
  writeText(tree / "data/notes.txt", "not a program\n");
  writeText(tree / "etc/hosts", "127.0.0.1\tthe-computers-own\n");
  fs::permissions(tree / "tmp", fs::perms::all | fs::perms::sticky_bit);
  fs::path image = folder / "root.ext4";
  runCommand("mke2fs -q -F -t ext4 -d '" + tree.string() + "' '" + image.string() + "' 64M");
  fs::remove_all(tree);
  return image;
}

runtime::vm::QemuMachineConfig machineConfig(const fs::path& folder, const fs::path& rootFs) {
  runtime::vm::QemuMachineConfig config;
  config.kernel = runtime::testing::quickestGuestKernel();
  config.initFilesystem = makeInitFilesystem(folder);
  config.rootFilesystem = rootFs;
  config.cpus = 2;
  config.memoryBytes = 256u << 20;
  config.consoleLog = folder / "console.log";
  return config;
}

Machine bootMachine(runtime::vm::QemuMachineConfig config) {
  Machine machine;
  machine.qemu = runtime::vm::QemuMachine::launch(config);
  runtime::vm::QemuMachine* qemu = machine.qemu.get();
  machine.agent = runtime::vm::AgentClient::connect(qemu->agentSocket(), 120s,
                                                    [qemu] { return qemu->consoleTail(); });
  return machine;
}

void StalledSink::write(std::string_view bytes, std::function<void()> taken) {
  std::unique_lock lock(mutex_);
  held_ += bytes.size();
  if (!released_) {
    untaken_.push_back(std::move(taken));
    return;
  }
  lock.unlock();
  taken();
}

size_t StalledSink::held() const {
  std::lock_guard lock(mutex_);
  return held_;
}

void StalledSink::release() {
  std::vector<std::function<void()>> untaken;
  {
    std::lock_guard lock(mutex_);
    released_ = true;
    untaken.swap(untaken_);
  }
  for (auto& taken : untaken)
    taken();
}

RunResult run(runtime::vm::AgentClient& agent, const std::string& id,
              std::vector<std::string> arguments,
              const std::function<void(runtime::ProcessConfig&)>& configure) {
  auto out = std::make_shared<CollectingSink>();
  auto err = std::make_shared<CollectingSink>();
  runtime::ProcessConfig config;
  config.arguments = std::move(arguments);
  config.environment = {"PATH=/bin"};
  config.standardOutput = out;
  config.standardError = err;
  if (configure) {
    configure(config);
  }
  agent.createProcess(id, config);
  agent.startProcess(id);
  RunResult result;
  result.exitCode = agent.waitProcess(id);
  result.out = out->text();
  result.err = err->text();
  agent.removeProcess(id);
  return result;
}

}  // namespace vmtest
