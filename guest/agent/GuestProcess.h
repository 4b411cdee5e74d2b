#pragma once

// One program of the computer as the agent keeps it: what to start, its pipes, the flow control of
// its streams and how far its exit has been reported. Plain data, touched only on the agent's
// thread.

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <future>
#include <optional>
#include <string>

#include "guest/agent/ProcessLauncher.h"
#include "guest/protocol/AgentProtocol.h"

namespace guest {

using AgentClock = std::chrono::steady_clock;

struct GuestProcess {
  std::string id;
  LaunchSpec spec;
  std::string username;
  // The program read ahead on a thread of its own from its creation on; awaited by its start,
  // whose exec then finds the program's first pages in the page cache.
  std::future<void> readAhead;
  bool started = false;
  pid_t pid = -1;
  int standardInput = -1;
  int standardOutput = -1;
  int standardError = -1;
  bool outputPipeGrown = false;
  bool errorPipeGrown = false;
  // Output bytes the host still takes before it must give credit back, per stream.
  uint32_t outputCredit = protocol::streamWindowBytes;
  uint32_t errorCredit = protocol::streamWindowBytes;
  std::string inputPending;
  size_t inputUnacknowledged = 0;  // written to the pipe (or dropped) but not yet credited
  bool inputEnded = false;
  bool exited = false;
  int exitCode = 0;
  bool reported = false;
  std::optional<AgentClock::time_point> drainDeadline;
  bool drainWaitsForCredit = false;  // an ended process's pipes still hold output for the host
};

}  // namespace guest
