#pragma once

// Starting one program of the computer: a child of the agent with its own session, its standard
// streams on pipes, its user, folder and environment, found through its own PATH. A program that
// cannot be started fails the launch with the reason, not with an exit code.

#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "guest/agent/ProgramSearch.h"

namespace guest {

struct LaunchSpec {
  std::vector<std::string> arguments;    // arguments[0] is the program
  std::vector<std::string> environment;  // KEY=VALUE; PATH is used to find the program
  std::string workingDir = "/";
  uint32_t uid = 0;
  uint32_t gid = 0;
  std::vector<uint32_t> groups;
  std::optional<uint32_t> umask;
  bool standardInput = false;  // false: the program reads /dev/null
  int cgroupProcs = -1;        // an open cgroup.procs the child joins, or -1
};

struct LaunchedProcess {
  pid_t pid = -1;
  int standardInput = -1;   // non-blocking write end, or -1
  int standardOutput = -1;  // non-blocking read ends
  int standardError = -1;
};

// Starts the program and returns once it runs; the calling thread waits meanwhile, the agent's
// other threads do not. Throws std::runtime_error with the reason when it cannot start.
LaunchedProcess launchProcess(const LaunchSpec& spec);

}  // namespace guest
