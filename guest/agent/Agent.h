#pragma once

// The agent's event loop: one epoll over the host channel, a signalfd for SIGCHLD and the pipes
// of every process, so no process's stream ever blocks another's or the host's requests. It reads
// the host's frames and hands each to the part it is for: the channel (HostChannel), the
// processes and their streams (ProcessTable), the machine's set-up (GuestSetup) and its end
// (Shutdown). Single-threaded; it forks the computer's processes.

#include <cstdint>
#include <future>

#include <nlohmann/json_fwd.hpp>

#include "guest/agent/Epoll.h"
#include "guest/agent/GuestSetup.h"
#include "guest/agent/HostChannel.h"
#include "guest/agent/ProcessTable.h"
#include "guest/agent/Shutdown.h"
#include "guest/protocol/AgentProtocol.h"

namespace guest {

class Agent {
 public:
  // `port` is the open channel to the host (a virtio-serial port), owned from now on;
  // `interfacesUp` as GuestSetup takes it.
  Agent(int port, std::future<void> interfacesUp);
  ~Agent();
  Agent(const Agent&) = delete;
  Agent& operator=(const Agent&) = delete;
  // Tells the host that the agent is there (it also answers every greeting request).
  void greet();
  // Runs until the host has been told that the machine is down; then it only reaps.
  void run();

 private:
  void handleFrame(protocol::Frame frame);
  void handleRequest(int64_t id, const nlohmann::json& message);
  void handleSignals();
  int timeoutMs() const;

  Epoll epoll_;
  int signals_ = -1;
  HostChannel channel_;
  ProcessTable processes_;
  GuestSetup setup_;
  Shutdown shutdown_;
};

}  // namespace guest
