#include "runtime/containers/MicroVMContainer.h"

#include <filesystem>
#include <future>

#include "runtime/Error.h"
#include "runtime/containers/RootFilesystemLock.h"
#include "runtime/vm/AgentClient.h"
#include "runtime/vm/QemuMachine.h"

namespace runtime {

namespace {

// The main process's name in the guest; exec processes get other names from their callers.
constexpr const char* mainProcessId = "main";

class MicroVMProcess : public Process {
 public:
  MicroVMProcess(std::string id, std::string containerId, std::shared_ptr<vm::AgentClient> agent)
      : id_(std::move(id)), containerId_(std::move(containerId)), agent_(std::move(agent)) {}

  const std::string& id() const override { return id_; }

  void start() override {
    try {
      agent_->startProcess(id_);
    } catch (const Error& error) {
      throw Error(context("start") + error.what());
    }
  }

  int32_t wait() override {
    try {
      return agent_->waitProcess(id_);
    } catch (const Error& error) {
      throw Error(context("wait for") + error.what());
    }
  }

  void remove() override {
    try {
      agent_->removeProcess(id_);
    } catch (const Error& error) {
      throw Error(context("remove") + error.what());
    }
  }

 private:
  std::string context(const char* action) const {
    return std::string(action) + " process " + id_ + " in container " + containerId_ + ": ";
  }

  std::string id_;
  std::string containerId_;
  std::shared_ptr<vm::AgentClient> agent_;
};

// Host folders become 9p shares found by tag; tmpfs mounts go to the agent as they are. The
// root filesystem itself is the machine's second disk, never a mount here.
void addMounts(const std::vector<Mount>& mounts, vm::QemuMachineConfig& machine,
               guest::protocol::SetupRequest& setup) {
  for (const Mount& mount : mounts) {
    if (mount.type == "virtiofs") {
      // qemu would only say so from deep inside its device set-up, after the boot began.
      std::error_code error;
      std::string problem = !std::filesystem::path(mount.source).is_absolute()
                                ? "not an absolute path"
                            : std::filesystem::is_directory(mount.source, error) ? ""
                            : std::filesystem::exists(mount.source, error)       ? "not a folder"
                                                                                 : "no such folder";
      if (!problem.empty()) {
        throw Error("share host folder \"" + mount.source + "\" at \"" + mount.destination +
                    "\": " + problem);
      }
      vm::SharedFolder share;
      share.tag = "share" + std::to_string(machine.sharedFolders.size());
      share.hostPath = mount.source;
      for (const std::string& option : mount.options) {
        share.readOnly = share.readOnly || option == "ro";
      }
      machine.sharedFolders.push_back(share);
      setup.mounts.push_back(
          {guest::protocol::MountKind::hostFolder, share.tag, mount.destination, mount.options});
    } else if (mount.type == "tmpfs") {
      setup.mounts.push_back(
          {guest::protocol::MountKind::tmpfs, mount.source, mount.destination, mount.options});
    } else if (mount.type == "ext4" && mount.destination == "/") {
      continue;
    } else {
      throw Error("mount of type \"" + mount.type + "\" at \"" + mount.destination +
                  "\" is not supported");
    }
  }
}

}  // namespace

MicroVMContainer::MicroVMContainer(std::string id, ContainerConfig config, MachinePlan plan)
    : id_(std::move(id)), config_(std::move(config)), plan_(std::move(plan)) {}

MicroVMContainer::~MicroVMContainer() {
  // The agent's reader ends with the channel; qemu must not outlive its container.
  agent_.reset();
  if (machine_) {
    machine_->kill();
  }
}

void MicroVMContainer::create() {
  boot(false);
}

void MicroVMContainer::createAndStart() {
  boot(true);
}

void MicroVMContainer::boot(bool startMain) {
  {
    std::lock_guard guard(mutex_);
    if (phase_ != Phase::initial) {
      throw Error("create container " + id_ + ": it was created before");
    }
    phase_ = Phase::creating;
  }
  // Stops here mean the container was stopped while it booted.
  auto checkNotStopped = [this] {
    if (phase_ == Phase::stopped) {
      throw Error("it was stopped while it started");
    }
  };
  try {
    auto lock = std::make_unique<RootFilesystemLock>(plan_.rootFilesystem);

    vm::QemuMachineConfig machineConfig;
    machineConfig.kernel = plan_.kernel.file;
    machineConfig.kernelArguments = plan_.kernel.commandLine;
    machineConfig.initFilesystem = plan_.initFilesystem;
    machineConfig.rootFilesystem = plan_.rootFilesystem;
    machineConfig.cpus = plan_.resources.cpus;
    machineConfig.memoryBytes = plan_.resources.memoryBytes;
    machineConfig.consoleLog = plan_.rootFilesystem.parent_path() / "console.log";
    machineConfig.runFolder = plan_.runFolder;

    guest::protocol::SetupRequest setup;
    setup.hostname = config_.hostname;
    for (const HostEntry& entry : config_.hosts.entries) {
      setup.hosts.push_back({entry.ipAddress, entry.hostnames, entry.comment});
    }
    setup.memoryLimitBytes = config_.memoryBytes;
    for (const NetworkInterface& interface : config_.interfaces) {
      machineConfig.networkCards.push_back(
          {interface.qemuNetdev, interface.macAddress, interface.ownNetworkNamespace});
      setup.interfaces.push_back({interface.macAddress, interface.address, interface.gateway});
      for (const std::string& server : interface.nameservers) {
        setup.nameservers.push_back(server);
      }
    }
    addMounts(config_.mounts, machineConfig, setup);

    std::shared_ptr<vm::QemuMachine> machine = vm::QemuMachine::launch(machineConfig);
    {
      std::lock_guard guard(mutex_);
      machine_ = machine;
      lock_ = std::move(lock);
      checkNotStopped();
    }
    // Opened without waiting for the agent: a start's requests then travel while the machine
    // boots, and the agent finds them waiting once it is up.
    std::shared_ptr<vm::AgentClient> agent = vm::AgentClient::open(
        machine->agentSocket(), bootTimeout, [machine] { return machine->consoleTail(); });
    {
      std::lock_guard guard(mutex_);
      agent_ = agent;
      checkNotStopped();
    }
    if (startMain) {
      agent->setupAndStart(setup, mainProcessId, config_.process);
    } else {
      agent->awaitGreeting();
      agent->setup(setup);
      agent->createProcess(mainProcessId, config_.process);
    }
    std::lock_guard guard(mutex_);
    checkNotStopped();
    phase_ = startMain ? Phase::started : Phase::created;
  } catch (const std::exception& error) {
    stop();
    throw Error("create container " + id_ + ": " + error.what());
  }
}

void MicroVMContainer::start() {
  auto agent = runningAgent("start");
  try {
    agent->startProcess(mainProcessId);
  } catch (const Error& error) {
    throw Error("start container " + id_ + ": " + error.what());
  }
  std::lock_guard guard(mutex_);
  if (phase_ == Phase::created) {
    phase_ = Phase::started;
  }
}

void MicroVMContainer::stop() {
  std::lock_guard stopping(stopMutex_);
  std::shared_ptr<vm::QemuMachine> machine;
  std::shared_ptr<vm::AgentClient> agent;
  bool graceful;
  {
    std::lock_guard guard(mutex_);
    graceful = phase_ == Phase::created || phase_ == Phase::started;
    phase_ = Phase::stopped;
    machine = machine_;
    agent = agent_;
  }
  if (graceful && agent && machine && machine->running()) {
    // The agent ends the processes and unmounts, so nothing written is lost; a guest that does
    // not answer in time is ended all the same, and its channel's end releases the call.
    auto shutdown = std::async(std::launch::async, [agent] {
      try {
        agent->shutdown(stopGrace);
      } catch (const Error&) {
      }
    });
    shutdown.wait_for(stopGrace + shutdownTimeout);
    machine->kill();
    shutdown.wait();
  }
  if (machine) {
    machine->killAndRemoveRunFolder();
  }
  std::lock_guard guard(mutex_);
  lock_.reset();
}

int32_t MicroVMContainer::wait() {
  std::shared_ptr<vm::AgentClient> agent;
  {
    std::lock_guard guard(mutex_);
    if (phase_ != Phase::started && !(phase_ == Phase::stopped && agent_)) {
      throw Error("wait for container " + id_ + ": its main process was not started");
    }
    agent = agent_;
  }
  try {
    return agent->waitProcess(mainProcessId);
  } catch (const Error& error) {
    throw Error("wait for container " + id_ + ": " + error.what());
  }
}

std::shared_ptr<Process> MicroVMContainer::createProcess(
    const std::string& processId, const std::function<void(ProcessConfig&)>& configure) {
  auto agent = runningAgent("run a process in");
  ProcessConfig process;
  if (configure) {
    configure(process);
  }
  try {
    agent->createProcess(processId, process);
  } catch (const Error& error) {
    throw Error("create process " + processId + " in container " + id_ + ": " + error.what());
  }
  return std::make_shared<MicroVMProcess>(processId, id_, agent);
}

std::string MicroVMContainer::accelerator() const {
  std::lock_guard guard(mutex_);
  return machine_ ? machine_->accelerator() : std::string();
}

std::shared_ptr<vm::AgentClient> MicroVMContainer::runningAgent(const char* action) const {
  std::lock_guard guard(mutex_);
  if (phase_ != Phase::created && phase_ != Phase::started) {
    throw Error(std::string(action) + " container " + id_ + ": it is not running");
  }
  return agent_;
}

}  // namespace runtime
