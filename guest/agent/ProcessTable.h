#pragma once

// The computer's programs as the host asked for them, by name: made, started as their users,
// signalled and removed; their exits reaped and reported once their output has been passed on.
// Used only on the agent's thread, which forks the programs.

#include <map>
#include <memory>
#include <optional>
#include <string>

#include "guest/agent/Epoll.h"
#include "guest/agent/GuestProcess.h"
#include "guest/agent/HostChannel.h"
#include "guest/agent/ProcessInput.h"
#include "guest/agent/ProcessOutput.h"
#include "guest/protocol/AgentMessages.h"

namespace guest {

class ProcessTable {
 public:
  // `epoll` and `channel` must outlive the table.
  ProcessTable(Epoll& epoll, HostChannel& channel);

  // The requests; each throws std::runtime_error with the message for the host.
  void create(const protocol::CreateRequest& request);
  // `cgroupProcs`: an open cgroup.procs that the program joins, or -1.
  void start(const std::string& id, int cgroupProcs);
  void signal(const protocol::SignalRequest& request);
  void remove(const std::string& id);

  // Stream frames from the host for process `name`; unknown names are ignored.
  void receiveInput(const std::string& name, const std::string& payload);
  void receiveCredit(const std::string& name, const std::string& payload);

  // Handles what epoll reported for a process's pipe; false when `fd` is none of theirs.
  bool handleEvent(int fd);
  // Collects the programs that ended and reports those whose output is all passed on.
  void reap();
  // The output channel paused or resumed.
  void outputPauseChanged() { output_.pauseChanged(); }

  // The earliest moment an ended program's exit is reported whatever its pipes still hold.
  std::optional<AgentClock::time_point> nextDeadline() const;
  void reportOverdue(AgentClock::time_point now);
  // The machine is going down: every started program is reported as ended, with what its pipes
  // hold as far as the host has room for it.
  void reportAllEnded();

 private:
  void maybeReportExit(GuestProcess& process);
  void drainAndReport(GuestProcess& process, bool final = false);
  GuestProcess* find(const std::string& id);

  HostChannel& channel_;
  ProcessOutput output_;
  ProcessInput input_;
  std::map<std::string, std::unique_ptr<GuestProcess>> processes_;
};

}  // namespace guest
