#include "runtime/vm/AgentClient.h"

#include "runtime/Error.h"

namespace runtime::vm {

struct AgentClient::State {};

AgentClient::AgentClient(std::shared_ptr<State> state) : state_(std::move(state)) {}
AgentClient::~AgentClient() = default;

std::unique_ptr<AgentClient> AgentClient::connect(const std::filesystem::path&,
                                                  std::chrono::milliseconds,
                                                  std::function<std::string()>) {
  throw Error("guest agent client: not available yet");
}

void AgentClient::setup(const GuestSetup&) {}
void AgentClient::createProcess(const std::string&, const ProcessConfig&) {}
void AgentClient::startProcess(const std::string&) {}
int32_t AgentClient::waitProcess(const std::string&) {
  return 0;
}
void AgentClient::signalProcess(const std::string&, int) {}
void AgentClient::removeProcess(const std::string&) {}
void AgentClient::shutdown(std::chrono::milliseconds) {}
bool AgentClient::connected() const {
  return false;
}

}  // namespace runtime::vm
