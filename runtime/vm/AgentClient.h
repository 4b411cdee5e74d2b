#pragma once

// The host end of the channel to the guest agent, PID 1 of a virtual machine. One AgentClient
// talks to one machine over the Unix socket that qemu connects to the machine's agent port.
//
// A reader thread per client receives the agent's replies, process output and exit events, and
// hands them to the waiting callers and to the processes' output sinks (which are called on that
// thread). Each process's streams are flow-controlled on their own: its output is read in the
// guest only while its sink keeps taking it, and its input source is read only while the guest
// has room for more, so a stalled process or client holds up nothing else on the channel. Every
// method is blocking and safe to call from any thread; failures are thrown as runtime::Error, with
// the agent's own reason when the agent refused a request. Once the channel ends (the machine
// stopped or died) every pending and later call fails.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "guest/protocol/AgentMessages.h"
#include "runtime/process/ProcessConfig.h"

namespace runtime::vm {

class AgentClient {
 public:
  // Connects to qemu's socket for the agent port at `socket` and waits for the agent's greeting.
  // Fails after `timeout` (the socket not there yet, or no greeting from a guest that has not
  // booted); `diagnosis`, when given, is called for text added to such a failure (the tail of
  // the machine's console log).
  static std::unique_ptr<AgentClient> connect(const std::filesystem::path& socket,
                                              std::chrono::milliseconds timeout,
                                              std::function<std::string()> diagnosis = {});
  // As connect, but returns as soon as the channel is open, without waiting for the greeting:
  // requests sent meanwhile wait in the channel until the agent reads them, so that they travel
  // while the machine boots. setupAndStart waits for the greeting itself; before other calls,
  // awaitGreeting tells a machine that did not come up apart from a failed request.
  static std::unique_ptr<AgentClient> open(const std::filesystem::path& socket,
                                           std::chrono::milliseconds timeout,
                                           std::function<std::string()> diagnosis = {});
  // Waits for the agent's greeting, at once when it came already; fails as connect does.
  void awaitGreeting();

  // Closes the channel and ends the reader thread; pending calls fail.
  ~AgentClient();
  AgentClient(const AgentClient&) = delete;
  AgentClient& operator=(const AgentClient&) = delete;

  // Mounts, host name, hosts table, network and memory limit. Call once, before any process.
  void setup(const guest::protocol::SetupRequest& setup);

  // Prepares a process under `id` (unique in the machine); nothing runs yet. The config's sinks
  // and input source are kept until the process is removed or the client ends.
  void createProcess(const std::string& id, const ProcessConfig& config);
  // Runs the process; fails with the agent's reason when it cannot be started (a program that is
  // missing or not executable, a bad working directory, a user that does not resolve).
  void startProcess(const std::string& id);
  // Waits, without time-out, for the end of a started process: the exit code, 128 + the signal
  // number for a death by signal. All its output has reached the sinks when it returns. Fails
  // when the channel ends first.
  int32_t waitProcess(const std::string& id);
  // setup, createProcess and startProcess in one: the three requests leave together (the
  // creation first, so that the guest reads the program ahead while it sets itself up) and the
  // guest works through them without waiting for the host in between. On a client that is not
  // yet greeted they leave first and the greeting is awaited then. Fails as connect when the
  // agent never greets, else with the set-up's failure, else the creation's, else the start's. The
  // guest goes on after a failed set-up, so a machine that fails here is to be ended, as a machine
  // that cannot be set up is anyway.
  void setupAndStart(const guest::protocol::SetupRequest& setup, const std::string& id,
                     const ProcessConfig& config);
  // Sends a signal to a running process; a process that has ended is not an error.
  void signalProcess(const std::string& id, int signal);
  // Forgets the process; one still running is killed first.
  void removeProcess(const std::string& id);

  // Stops the guest: every process gets SIGTERM, after `grace` SIGKILL, then the agent syncs and
  // unmounts the filesystems and answers. Afterwards the machine can be ended.
  void shutdown(std::chrono::milliseconds grace);

  // False once the channel has ended.
  bool connected() const;

 private:
  struct State;
  explicit AgentClient(std::shared_ptr<State> state);
  void addProcess(const std::string& id, const ProcessConfig& config);
  void forgetProcess(const std::string& id);
  // Input starts to flow once the guest runs the process.
  void markStarted(const std::string& id);
  std::shared_ptr<State> state_;
};

}  // namespace runtime::vm
