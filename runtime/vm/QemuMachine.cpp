#include "runtime/vm/QemuMachine.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <system_error>

#include "runtime/Error.h"
#include "runtime/FileSystem.h"
#include "runtime/process/NamespaceUplink.h"
#include "runtime/process/ProgramLookup.h"
#include "runtime/vm/HostClock.h"
#include "runtime/vm/KvmProbe.h"
#include "runtime/vm/QemuProcess.h"
#include "runtime/vm/SharedFolders.h"

namespace runtime::vm {

namespace {

using namespace std::chrono_literals;

// How long qemu may take to create the agent's socket.
constexpr auto socketAppearLimit = 15s;

// The microvm machine has eight virtio-mmio transports, and acpi=off gives it no more; every
// disk, port controller, network card and shared folder takes one. Past them qemu fails with
// "No 'virtio-bus' bus found".
constexpr size_t virtioTransports = 8;
constexpr size_t fixedVirtioDevices = 3;  // the two disks and the agent's virtio-serial port

std::filesystem::path findExecutable(const std::filesystem::path& program) {
  if (auto found = findProgram(program.string())) {
    return *found;
  }
  throw Error("virtual machine: \"" + program.string() + "\" not found in PATH");
}

std::string withConsole(const std::string& message, const std::string& tail) {
  if (tail.empty()) {
    return message;
  }
  return message + "; console log ends with:\n" + tail;
}

}  // namespace

struct QemuMachine::State {
  QemuMachineConfig config;
  std::filesystem::path runFolder;
  std::filesystem::path socket;
  std::string accelerator;
  std::string commandLine;
  std::unique_ptr<ChildProcess> qemu;
  std::unique_ptr<NamespaceUplink> uplink;  // with a card in a network namespace of its own
};

QemuMachine::QemuMachine(std::unique_ptr<State> state) : state_(std::move(state)) {}

QemuMachine::~QemuMachine() {
  kill();
  std::error_code ignored;
  std::filesystem::remove_all(state_->runFolder, ignored);
}

std::string QemuMachine::commandLineFor(const QemuMachineConfig& config) {
  // Expedited RCU grace periods: under software emulation a normal one takes about 15 ms, and the
  // agent waits for one each time a process joins the computer's cgroup.
  // No timer check: the kernel counts timer ticks during a short busy wait at boot and panics
  // ("IO-APIC + timer doesn't work!") when too few arrive, which happens under software emulation
  // whenever the host is busy; the timer works, it was only slow to be emulated.
  // No legacy BSD terminals: the kernel would make 512 /dev/ptyXX and /dev/ttyXX devices at
  // every boot, some 150 ms under software emulation; terminals come from /dev/pts.
  std::string line = "console=ttyS0 root=/dev/vda ro rootfstype=ext4 init=" + config.agentPath +
                     " panic=-1 reboot=t rcupdate.rcu_expedited=1 no_timer_check" +
                     " pty.legacy_count=0";
  // The machine has no HPET and no PM timer to measure its time-stamp counter against; under
  // software emulation the PIT measurement fails about every other boot, and the kernel then
  // falls back to a 250 Hz tick that keeps an idle machine busy. The guest's counter runs at the
  // host's rate under TCG and KVM alike, and it never stops or drifts between processors.
  if (uint64_t kilohertz = hostTscKilohertz())
    line += " tsc_early_khz=" + std::to_string(kilohertz) + " tsc=reliable";
  if (!config.kernelArguments.empty()) {
    line += " " + config.kernelArguments;
  }
  return line;
}

std::unique_ptr<QemuMachine> QemuMachine::launch(const QemuMachineConfig& config) {
  for (const auto& [what, file] :
       {std::pair<const char*, std::filesystem::path>{"kernel", config.kernel},
        {"init filesystem", config.initFilesystem},
        {"root filesystem", config.rootFilesystem}}) {
    if (file.empty()) {
      throw Error(std::string("virtual machine: no ") + what + " given");
    }
    if (::access(file.c_str(), R_OK) < 0) {
      throw systemError(std::string("virtual machine: ") + what + " \"" + file.string() + "\"");
    }
  }
  if (config.cpus < 1) {
    throw Error("virtual machine: processor count " + std::to_string(config.cpus) +
                " is not positive");
  }
  const size_t devices =
      fixedVirtioDevices + config.networkCards.size() + config.sharedFolders.size();
  if (devices > virtioTransports) {
    throw Error("virtual machine: " + std::to_string(config.sharedFolders.size()) +
                " shared folders and " + std::to_string(config.networkCards.size()) +
                " network cards do not fit: the machine has room for " +
                std::to_string(virtioTransports - fixedVirtioDevices) + " of them together");
  }
  const std::optional<std::string> runAs = shareWriter(config.sharedFolders);
  const bool ownNetwork =
      std::any_of(config.networkCards.begin(), config.networkCards.end(),
                  [](const NetworkCard& card) { return card.ownNetworkNamespace; });
  std::filesystem::path qemu = findExecutable(config.qemu);

  auto state = std::make_unique<State>();
  state->config = config;
  std::string folderTemplate;
  if (!config.runFolder.empty()) {
    createPrivateFolder(config.runFolder);
    folderTemplate = (config.runFolder / "vm-XXXXXX").string();
    if (::mkdtemp(folderTemplate.data()) == nullptr) {
      throw systemError("virtual machine: create a run folder in " + config.runFolder.string());
    }
  } else {
    const char* base = std::getenv("XDG_RUNTIME_DIR");
    folderTemplate =
        std::string(base != nullptr && *base != '\0' ? base : "/tmp") + "/orvane-vm-XXXXXX";
    // Unix socket paths are short; the machine's own folder could be too deep for one.
    if (folderTemplate.size() > 80 || ::mkdtemp(folderTemplate.data()) == nullptr) {
      folderTemplate = "/tmp/orvane-vm-XXXXXX";
      if (::mkdtemp(folderTemplate.data()) == nullptr) {
        throw systemError("virtual machine: create a run folder in /tmp");
      }
    }
  }
  state->runFolder = folderTemplate;
  state->socket = state->runFolder / "agent.sock";
  if (state->config.consoleLog.empty()) {
    state->config.consoleLog = state->runFolder / "console.log";
  }
  const std::filesystem::path& log = state->config.consoleLog;
  {
    // The guest's log shows its kernel command line, addresses and memory dumps: owner only.
    FileDescriptor truncate(::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
    if (truncate.get() < 0 || ::fchmod(truncate.get(), 0600) != 0) {
      std::error_code ignored;
      std::filesystem::remove_all(state->runFolder, ignored);
      throw Error("virtual machine: cannot write console log \"" + log.string() + "\"");
    }
  }

  state->accelerator = chooseAccelerator(qemu, config.kernel, config.runFolder);
  state->commandLine = commandLineFor(config);
  std::vector<std::string> arguments =
      qemuBaseArguments(state->accelerator, config.cpus, config.memoryBytes);
  auto add = [&](std::initializer_list<std::string> more) {
    arguments.insert(arguments.end(), more);
  };
  add({"-kernel", config.kernel.string(), "-append", state->commandLine});
  add({"-chardev", "file,id=console,append=on,path=" + escapeOption(log.string()), "-serial",
       "chardev:console"});
  add({"-drive",
       "id=init,if=none,format=raw,readonly=on,file=" +
           escapeOption(config.initFilesystem.string()),
       "-device", std::string("virtio-blk-device,drive=init,serial=") + initDiskSerial});
  add({"-drive",
       "id=root,if=none,format=raw,discard=unmap,file=" +
           escapeOption(config.rootFilesystem.string()),
       "-device", std::string("virtio-blk-device,drive=root,serial=") + rootDiskSerial});
  add({"-device", "virtio-serial-device", "-chardev",
       "socket,id=agent,server=on,wait=off,path=" + escapeOption(state->socket.string()), "-device",
       std::string("virtserialport,chardev=agent,name=") + agentPortName});
  for (size_t i = 0; i < config.networkCards.size(); ++i) {
    const NetworkCard& card = config.networkCards[i];
    std::string id = "net" + std::to_string(i);
    add({"-netdev", card.netdev + ",id=" + id, "-device",
         "virtio-net-device,netdev=" + id + ",mac=" + card.macAddress});
  }
  std::vector<std::string> shares = sharedFolderArguments(config.sharedFolders);
  arguments.insert(arguments.end(), shares.begin(), shares.end());

  try {
    std::filesystem::path resolvConf;
    if (ownNetwork) {
      resolvConf = NamespaceUplink::writeResolvConf(state->runFolder);
    }
    state->qemu = startQemu(qemu, arguments, log, runAs, resolvConf);
    if (ownNetwork) {
      state->uplink = NamespaceUplink::attach(state->qemu->pid(), state->runFolder / "uplink.log");
    }
  } catch (...) {
    state->qemu.reset();
    std::error_code ignored;
    std::filesystem::remove_all(state->runFolder, ignored);
    throw;
  }
  std::unique_ptr<QemuMachine> machine(new QemuMachine(std::move(state)));

  auto giveUp = std::chrono::steady_clock::now() + socketAppearLimit;
  while (true) {
    struct stat info {};
    if (::stat(machine->state_->socket.c_str(), &info) == 0 && S_ISSOCK(info.st_mode)) {
      // slirp4netns came up beside qemu's own start; the guest's network is there from its boot.
      if (machine->state_->uplink) {
        machine->state_->uplink->waitUntilUp();
      }
      return machine;
    }
    if (auto status = machine->waitForExit(5ms)) {
      std::string how = WIFEXITED(*status)
                            ? "exited with status " + std::to_string(WEXITSTATUS(*status))
                            : "was killed by signal " + std::to_string(WTERMSIG(*status));
      throw Error(
          withConsole("virtual machine: qemu " + how + " while starting", machine->consoleTail()));
    }
    if (std::chrono::steady_clock::now() > giveUp) {
      std::string tail = machine->consoleTail();
      machine->kill();
      throw Error(withConsole("virtual machine: qemu did not open its agent socket within " +
                                  std::to_string(socketAppearLimit.count()) + " s",
                              tail));
    }
  }
}

const std::filesystem::path& QemuMachine::agentSocket() const {
  return state_->socket;
}
const QemuMachineConfig& QemuMachine::config() const {
  return state_->config;
}
const std::string& QemuMachine::accelerator() const {
  return state_->accelerator;
}
const std::string& QemuMachine::kernelCommandLine() const {
  return state_->commandLine;
}

void QemuMachine::kill() {
  state_->qemu->kill();
  endUplink();
}

void QemuMachine::endUplink() {
  if (state_->uplink) {
    state_->uplink->end();
  }
}

void QemuMachine::killAndRemoveRunFolder() {
  kill();
  std::error_code ignored;
  std::filesystem::remove_all(state_->runFolder, ignored);
}

int QemuMachine::waitForExit() {
  int status = state_->qemu->wait();
  endUplink();
  return status;
}

std::optional<int> QemuMachine::waitForExit(std::chrono::milliseconds timeout) {
  std::optional<int> status = state_->qemu->wait(timeout);
  if (status) {
    endUplink();
  }
  return status;
}

bool QemuMachine::running() const {
  return state_->qemu->running();
}

std::string QemuMachine::consoleTail(size_t maxBytes) const {
  return readTail(state_->config.consoleLog, maxBytes);
}

}  // namespace runtime::vm
