#pragma once

// What the computers service needs of the container runtime: containers that each run in their
// own virtual machine, processes inside them, the network they get and the manager that makes
// them. The service sees only these interfaces, so that its tests can put a stand-in behind them.
//
// Every method is blocking and safe to call from any thread unless it says otherwise; failures
// are thrown as runtime::Error.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "runtime/HostsTable.h"
#include "runtime/images/ImageStore.h"
#include "runtime/network/Network.h"
#include "runtime/process/ProcessConfig.h"

namespace runtime {

// Memory a virtual machine needs beyond its container's memory.
inline constexpr uint64_t guestMemoryOverhead = 128ull << 20;

// Host folders one container can share: its virtual machine has eight virtio transports, and its
// two disks, its agent's port and its network card take four.
inline constexpr size_t maxSharedFolders = 4;

struct Mount {
  std::string type;         // "ext4", "virtiofs" (a host folder shared in), "tmpfs"
  std::string source;       // host path for ext4 and virtiofs; "tmpfs" for tmpfs
  std::string destination;  // path inside the container
  std::vector<std::string> options;
};

struct ContainerConfig {
  ProcessConfig process;  // the main process
  int64_t cpus = 2;
  uint64_t memoryBytes = 4ull << 30;  // the container's memory, without the guest overhead
  std::string hostname;
  HostsTable hosts = HostsTable::defaultTable();
  std::vector<Mount> mounts;
  std::vector<NetworkInterface> interfaces;  // filled by the manager before configuration
};

// The virtual machine's own size: the container's memory plus guestMemoryOverhead.
struct Resources {
  int64_t cpus = 2;
  uint64_t memoryBytes = (4ull << 30) + guestMemoryOverhead;
};

// A process run inside a running container (exec).
class Process {
 public:
  virtual ~Process() = default;
  virtual const std::string& id() const = 0;
  // Starts the program; fails when it cannot be started (missing, not executable, bad folder).
  virtual void start() = 0;
  // Waits for the end; the exit code, 128 + signal number for a death by signal. All output
  // has reached the sinks when it returns.
  virtual int32_t wait() = 0;
  // Forgets the process in the container.
  virtual void remove() = 0;
};

class Container {
 public:
  virtual ~Container() = default;
  virtual const std::string& id() const = 0;
  virtual const ContainerConfig& config() const = 0;
  // create boots the virtual machine and prepares the main process; start runs it.
  virtual void create() = 0;
  virtual void start() = 0;
  // Both in one; a container that can hand the guest its set-up and main process together
  // saves the waits between them.
  virtual void createAndStart() {
    create();
    start();
  }
  // Ends the main process and the virtual machine, also when the guest does not answer.
  virtual void stop() = 0;
  // Waits, without time-out, until the main process has ended; fails when the VM dies.
  virtual int32_t wait() = 0;
  // Prepares a process in the running container; `configure` fills in its settings.
  virtual std::shared_ptr<Process> createProcess(
      const std::string& processId, const std::function<void(ProcessConfig&)>& configure) = 0;
};

// The Linux kernel the virtual machines boot.
struct Kernel {
  std::filesystem::path file;
  std::string commandLine;  // extra kernel arguments
};

// The root filesystem of a new container.
struct RootFilesystem {
  // An existing ext4 file to attach; when absent a new one of `sizeBytes` is made from the image
  // at rootFilesystemFile (ContainerFiles.h) below the image store's folder.
  std::optional<std::filesystem::path> existing;
  uint64_t sizeBytes = 16ull << 30;
};

class ContainerManager {
 public:
  virtual ~ContainerManager() = default;
  // Makes the container object (nothing runs yet). With networking, an interface is allocated and
  // is in the configuration before `configure` sees it.
  virtual std::shared_ptr<Container> create(
      const std::string& id, const Image& image, const RootFilesystem& rootfs, bool networking,
      const Resources& resources, const std::function<void(ContainerConfig&)>& configure) = 0;
  // Releases the identifier's network allocation and removes its containerFolder
  // (ContainerFiles.h).
  virtual void remove(const std::string& id) = 0;
  // The network the manager allocates interfaces from.
  virtual Network& network() = 0;
};

}  // namespace runtime
