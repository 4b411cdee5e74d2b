#pragma once

// A container in its own qemu microVM. create() boots the machine and has the guest agent set the
// computer up and prepare the main process; start() runs it; createAndStart() does both, its
// requests to the guest sent together; stop() ends the machine whatever
// the guest does. The root filesystem is locked from create() until stop(), so no second machine
// opens it meanwhile.
//
// Every method is blocking and safe to call from any thread; wait() may run while another thread
// stops the container (it then fails or returns the main process's end).

#include <chrono>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>

#include "runtime/containers/ContainerRuntime.h"

namespace runtime {

namespace vm {
class AgentClient;
class QemuMachine;
}  // namespace vm

class RootFilesystemLock;

// What the manager decided about a container's machine.
struct MachinePlan {
  Kernel kernel;
  std::filesystem::path initFilesystem;
  std::filesystem::path rootFilesystem;
  std::filesystem::path runFolder;  // where the machine's socket folder is made
  Resources resources;
};

class MicroVMContainer : public Container {
 public:
  // How long a booting guest may take to answer, and how long a stopping guest may take to end
  // its processes and unmount before the machine is ended regardless.
  static constexpr std::chrono::seconds bootTimeout{90};
  static constexpr std::chrono::seconds stopGrace{5};
  static constexpr std::chrono::seconds shutdownTimeout{20};

  MicroVMContainer(std::string id, ContainerConfig config, MachinePlan plan);
  ~MicroVMContainer() override;

  const std::string& id() const override { return id_; }
  const ContainerConfig& config() const override { return config_; }
  void create() override;
  void start() override;
  void createAndStart() override;
  void stop() override;
  int32_t wait() override;
  std::shared_ptr<Process> createProcess(
      const std::string& processId, const std::function<void(ProcessConfig&)>& configure) override;

  // "kvm" or "tcg" once created; empty before.
  std::string accelerator() const;

 private:
  // create(), and with `startMain` the main process's start as well.
  void boot(bool startMain);
  std::shared_ptr<vm::AgentClient> runningAgent(const char* action) const;

  const std::string id_;
  const ContainerConfig config_;
  const MachinePlan plan_;

  // Held for a whole stop(), so a second stop returns only once the machine is gone.
  std::mutex stopMutex_;
  mutable std::mutex mutex_;
  enum class Phase { initial, creating, created, started, stopped } phase_ = Phase::initial;
  std::unique_ptr<RootFilesystemLock> lock_;
  std::shared_ptr<vm::QemuMachine> machine_;
  std::shared_ptr<vm::AgentClient> agent_;
};

}  // namespace runtime
