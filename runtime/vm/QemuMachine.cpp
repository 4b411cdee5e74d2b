#include "runtime/vm/QemuMachine.h"

#include "runtime/Error.h"

namespace runtime::vm {

struct QemuMachine::State {
  QemuMachineConfig config;
  std::filesystem::path socket;
  std::string accelerator;
  std::string commandLine;
};

QemuMachine::QemuMachine(std::unique_ptr<State> state) : state_(std::move(state)) {}
QemuMachine::~QemuMachine() = default;

std::unique_ptr<QemuMachine> QemuMachine::launch(const QemuMachineConfig&) {
  throw Error("virtual machine: not available yet");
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
void QemuMachine::kill() {}
int QemuMachine::waitForExit() {
  return 0;
}
std::optional<int> QemuMachine::waitForExit(std::chrono::milliseconds) {
  return 0;
}
bool QemuMachine::running() const {
  return false;
}
std::string QemuMachine::consoleTail(size_t) const {
  return {};
}
std::string QemuMachine::chooseAccelerator(const std::filesystem::path&,
                                           const std::filesystem::path&) {
  return "tcg";
}
std::string QemuMachine::commandLineFor(const QemuMachineConfig&) {
  return {};
}

}  // namespace runtime::vm
