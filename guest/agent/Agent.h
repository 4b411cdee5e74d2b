#pragma once

// The agent's event loop: one epoll over the host channel, a signalfd for SIGCHLD and the pipes
// of every process, so no process's stream ever blocks another's or the host's requests.
// Single-threaded; it forks the computer's processes.

#include <sys/types.h>

#include <chrono>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>

#include <nlohmann/json_fwd.hpp>

#include "guest/agent/GuestSetup.h"
#include "guest/protocol/AgentMessages.h"
#include "guest/protocol/AgentProtocol.h"

namespace guest {

class Agent {
 public:
  // `port` is the open channel to the host (a virtio-serial port), owned from now on.
  explicit Agent(int port);
  ~Agent();
  // Runs until the host has been told that the machine is down; then it only reaps.
  void run();

 private:
  using Clock = std::chrono::steady_clock;
  struct Process;

  void handlePort(uint32_t events);
  void handleFrame(protocol::Frame frame);
  void handleRequest(int64_t id, const nlohmann::json& message);
  void handleInput(const std::string& name, const std::string& payload);
  void handleSignals();
  void handleOutput(Process& process, int fd);
  void handleInputWritable(Process& process);
  void handleCredit(const std::string& name, const std::string& payload);
  void acknowledgeInput(Process& process, bool now);
  uint32_t& creditOf(Process& process, int fd);
  void rewatchOutput(Process& process, int fd);
  // Stops watching an output pipe, closes it and sets `fd` to -1.
  void dropOutput(int& fd);

  void createProcess(const protocol::CreateRequest& request);
  void startProcess(const std::string& id);
  void signalProcess(const protocol::SignalRequest& request);
  void removeProcess(const std::string& id);
  void beginShutdown(int64_t requestId, const protocol::ShutdownRequest& request);
  void continueShutdown();
  void finishShutdown();

  void reap();
  void closeOutput(Process& process, int& fd);
  void closeInput(Process& process);
  void maybeReportExit(Process& process);
  void drainAndReport(Process& process, bool final = false);

  void send(protocol::FrameKind kind, const std::string& name, const std::string& payload);
  void sendMessage(const protocol::AgentMessage& message);
  void reply(int64_t requestId, const std::string& error = {});
  void flushPort();
  void flushPortBlocking(std::chrono::milliseconds limit);
  void updatePortInterest();
  void updateOutputPause();

  void watch(int fd, uint32_t events);
  void rewatch(int fd, uint32_t events);
  void unwatch(int fd);
  int timeoutMs() const;

  int port_;
  int epoll_ = -1;
  int signals_ = -1;
  protocol::FrameDecoder decoder_;
  std::string outgoing_;
  size_t outgoingOffset_ = 0;
  bool portWatched_ = false;
  std::optional<Clock::time_point> portRetry_;
  bool outputPaused_ = false;

  std::map<std::string, std::unique_ptr<Process>> processes_;
  std::map<int, Process*> fdOwners_;
  std::set<int> unwatchedOutputs_;  // output pipes out of the epoll set: not to be read now
  std::map<pid_t, int> orphanStatuses_;

  GuestSetup setup_;

  // Shutdown: the request being answered, and the moments SIGKILL and giving up come.
  std::optional<int64_t> shutdownRequestId_;
  Clock::time_point killAt_;
  Clock::time_point giveUpAt_;
  bool killed_ = false;
  bool down_ = false;
};

}  // namespace guest
