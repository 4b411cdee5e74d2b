#pragma once

// One virtual machine: a qemu-system-x86_64 process of machine type microvm that boots our guest
// kernel with the guest agent as init. The first disk is the read-only init filesystem holding
// the agent, the second the computer's ext4 root filesystem; the agent's channel is a
// virtio-serial port that qemu connects to a Unix socket (see AgentClient).
//
// qemu never outlives the process that started it (it gets SIGKILL when its parent thread
// ends). Methods are safe to call from any thread.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "runtime/vm/SharedFolders.h"

namespace runtime::vm {

// The name of the agent's virtio-serial port, and the serial numbers of the two disks, which is
// how the guest tells them apart.
inline constexpr const char* agentPortName = "orvane.agent";
inline constexpr const char* initDiskSerial = "orvane-init";
inline constexpr const char* rootDiskSerial = "orvane-root";
// Where the agent lies inside the init filesystem.
inline constexpr const char* defaultAgentPath = "/sbin/orvane-agent";

// A network card of the machine.
struct NetworkCard {
  std::string netdev;      // a qemu -netdev value without id: "user", "tap,ifname=tap3,script=no"
  std::string macAddress;  // "02:00:00:00:00:01"
  // qemu runs in a network namespace of its own whose way out is a NamespaceUplink, so that the
  // card's user-mode network reaches that namespace's empty loopback instead of the host's.
  bool ownNetworkNamespace = false;
};

struct QemuMachineConfig {
  std::filesystem::path qemu = "qemu-system-x86_64";  // found through PATH when not absolute
  std::filesystem::path kernel;                       // the guest kernel
  std::string kernelArguments;                        // added to the kernel command line
  std::filesystem::path initFilesystem;               // ext4 holding the agent, attached read-only
  std::string agentPath = defaultAgentPath;           // the agent inside the init filesystem
  std::filesystem::path rootFilesystem;               // the computer's ext4 root filesystem
  int64_t cpus = 2;
  uint64_t memoryBytes = 512ull << 20;  // rounded up to whole MiB
  std::vector<NetworkCard> networkCards;
  std::vector<SharedFolder> sharedFolders;
  std::filesystem::path consoleLog;  // the guest's serial console, for diagnosis; replaced
  // Where the machine's own folder (its agent socket) is made, created when missing; empty:
  // $XDG_RUNTIME_DIR, else /tmp. Its path must leave room for a Unix socket's.
  std::filesystem::path runFolder;
};

class QemuMachine {
 public:
  // Starts qemu; returns once the process runs and the agent's socket exists. Fails with the
  // reason (and the console log's tail) when qemu cannot start or ends at once.
  static std::unique_ptr<QemuMachine> launch(const QemuMachineConfig& config);

  // Kills qemu when it still runs and removes the socket's folder.
  ~QemuMachine();
  QemuMachine(const QemuMachine&) = delete;
  QemuMachine& operator=(const QemuMachine&) = delete;

  // The Unix socket qemu serves for the agent port; give it to AgentClient::connect.
  const std::filesystem::path& agentSocket() const;
  const QemuMachineConfig& config() const;
  // "kvm" or "tcg": the accelerator this machine runs on.
  const std::string& accelerator() const;
  // The full kernel command line the guest got.
  const std::string& kernelCommandLine() const;

  // Ends qemu (SIGKILL) and reaps it. Doing it again, or after qemu ended, does nothing.
  void kill();
  // kill(), then removes the machine's run folder (the agent's socket, and the console log when
  // it was kept there) at once rather than when this object goes, which a process that leaves
  // without destructors never sees.
  void killAndRemoveRunFolder();
  // Waits for qemu to end; its exit status as waitpid gives it. With a time-out, nullopt when it
  // still runs then.
  int waitForExit();
  std::optional<int> waitForExit(std::chrono::milliseconds timeout);
  bool running() const;

  // The last `maxBytes` of the console log, for error messages.
  std::string consoleTail(size_t maxBytes = 2000) const;

  // The kernel command line for a machine of `config` (before the extra arguments are known to
  // the guest): console, root disk, init.
  static std::string commandLineFor(const QemuMachineConfig& config);

 private:
  struct State;
  // Ends the uplink of qemu's own network namespace, which has no use once qemu has ended.
  void endUplink();
  explicit QemuMachine(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

}  // namespace runtime::vm
