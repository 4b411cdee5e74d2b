#pragma once

// The host's standard input carried to the processes: written as each pipe takes it, and
// acknowledged to the host with credit as it is written (or dropped, once nobody reads it), so
// that the host never sends more than a window ahead. Used only on the agent's thread.

#include <map>
#include <string>

#include "guest/agent/Epoll.h"
#include "guest/agent/GuestProcess.h"
#include "guest/agent/HostChannel.h"

namespace guest {

class ProcessInput {
 public:
  // `epoll` and `channel` must outlive this.
  ProcessInput(Epoll& epoll, HostChannel& channel) : epoll_(epoll), channel_(channel) {}

  // Takes a just started process's input pipe, when it has one; the process must stay where it is
  // until the pipe is closed.
  void add(GuestProcess& process);
  // The process whose input pipe `fd` is, or null.
  GuestProcess* owner(int fd) const;

  // Input from the host; an empty payload ends the input.
  void receive(GuestProcess& process, const std::string& payload);
  // Writes what waits, as much as the pipe takes now.
  void writable(GuestProcess& process);
  // Closes the pipe; what it did not take is dropped and, unless the process's exit was
  // reported, credited back.
  void close(GuestProcess& process);

 private:
  void acknowledge(GuestProcess& process, bool now);

  Epoll& epoll_;
  HostChannel& channel_;
  std::map<int, GuestProcess*> owners_;
};

}  // namespace guest
