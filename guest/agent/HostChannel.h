#pragma once

// The agent's end of the channel to the host (a virtio-serial port): frames read from it, frames
// queued for it and written as the port takes them, and the flow control that follows from that
// queue: when the host falls behind, the processes' output stops being read until it catches up.
// A port with no host behind it is looked at again now and then. Used only on the agent's thread.

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "guest/agent/Epoll.h"
#include "guest/agent/GuestProcess.h"
#include "guest/protocol/AgentMessages.h"
#include "guest/protocol/AgentProtocol.h"

namespace guest {

class HostChannel {
 public:
  // `port` is the open, non-blocking port, owned from now on; it joins `epoll`, which must
  // outlive the channel. `outputPauseChanged` is called whenever outputPaused() changes.
  HostChannel(int port, Epoll& epoll, std::function<void()> outputPauseChanged);
  ~HostChannel();
  HostChannel(const HostChannel&) = delete;
  HostChannel& operator=(const HostChannel&) = delete;

  int descriptor() const { return port_; }

  // Handles what epoll reported for the port: writes what waits, and reads, calling `onFrame`
  // for every whole frame received.
  void handleEvents(uint32_t events, const std::function<void(protocol::Frame)>& onFrame);

  // Queues a frame and writes as much as the port takes now.
  void send(protocol::FrameKind kind, const std::string& name, const std::string& payload);
  void sendMessage(const protocol::AgentMessage& message);
  // Answers request `requestId`: done, or failed with `error`.
  void reply(int64_t requestId, const std::string& error = {});
  // Writes what waits, waiting for the port up to `limit`: the last words before the machine ends.
  void flushBlocking(std::chrono::milliseconds limit);

  // Whether so much waits for the host that the processes' output is not to be read now.
  bool outputPaused() const { return outputPaused_; }

  // When the port is to be looked at again, while no host is connected.
  std::optional<AgentClock::time_point> retryAt() const { return retryAt_; }
  void retryIfDue(AgentClock::time_point now);

 private:
  void flush();
  void updateInterest();
  void updateOutputPause();

  int port_;
  Epoll& epoll_;
  std::function<void()> outputPauseChanged_;
  protocol::FrameDecoder decoder_;
  std::string outgoing_;
  size_t outgoingOffset_ = 0;
  bool watched_ = false;
  std::optional<AgentClock::time_point> retryAt_;
  bool outputPaused_ = false;
};

}  // namespace guest
