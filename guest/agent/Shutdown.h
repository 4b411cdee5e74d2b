#pragma once

// The machine's orderly end, as the host asks for it: every process is asked to end, killed once
// the grace period is over, its exit reported, the computer's system undone, and the request
// answered when all that is done (or five seconds after the kill, whatever is left). Used only
// on the agent's thread.

#include <cstdint>
#include <optional>

#include "guest/agent/GuestProcess.h"
#include "guest/agent/GuestSetup.h"
#include "guest/agent/HostChannel.h"
#include "guest/agent/ProcessTable.h"
#include "guest/protocol/AgentMessages.h"

namespace guest {

class Shutdown {
 public:
  // All three must outlive this.
  Shutdown(ProcessTable& processes, GuestSetup& setup, HostChannel& channel)
      : processes_(processes), setup_(setup), channel_(channel) {}

  // Whether the machine is going down or down: no more requests are taken.
  bool begun() const { return requestId_.has_value() || down_; }
  // Starts the end; request `requestId` is answered when the machine is down.
  void begin(int64_t requestId, const protocol::ShutdownRequest& request);
  // Moves the end on: reaps, kills when the grace is over, finishes when nothing is left. Call
  // after every turn of the event loop.
  void advance();
  // When advance() must run next at the latest; nullopt when no shutdown is under way.
  std::optional<AgentClock::time_point> deadline() const;

 private:
  void finish();

  ProcessTable& processes_;
  GuestSetup& setup_;
  HostChannel& channel_;
  std::optional<int64_t> requestId_;
  AgentClock::time_point killAt_;
  AgentClock::time_point giveUpAt_;
  bool killed_ = false;
  bool down_ = false;
};

}  // namespace guest
