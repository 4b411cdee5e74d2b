#pragma once

// The processes' standard output and error carried to the host: each pipe is read only while the
// host has given credit for that stream and the channel is not paused, and a process that writes
// in bulk gets a larger pipe. Used only on the agent's thread.

#include <cstdint>
#include <map>
#include <set>

#include "guest/agent/Epoll.h"
#include "guest/agent/GuestProcess.h"
#include "guest/agent/HostChannel.h"
#include "guest/protocol/AgentProtocol.h"

namespace guest {

class ProcessOutput {
 public:
  // `epoll` and `channel` must outlive this.
  ProcessOutput(Epoll& epoll, HostChannel& channel) : epoll_(epoll), channel_(channel) {}

  // Starts reading a just started process's two output pipes; the process must stay where it is
  // until its pipes are closed.
  void add(GuestProcess& process);
  // The process whose output pipe `fd` is, or null.
  GuestProcess* owner(int fd) const;

  // Reads what `fd` holds and passes it on. Returns true when the pipe has ended and was closed.
  bool readable(GuestProcess& process, int fd);
  // Takes the host's credit for a stream. Returns true when the process's drain waited for it.
  bool credit(GuestProcess& process, const protocol::Credit& credit);
  // Passes on what an ended process's pipes still hold and closes them. Stops early, returning
  // false, when a stream runs out of credit; with `final` (the machine is going down), what the
  // host has no room for is dropped instead.
  bool drain(GuestProcess& process, bool final);
  // Closes the process's output pipes without passing on what they hold.
  void drop(GuestProcess& process);
  // The channel paused or resumed: every pipe is read, or not, accordingly.
  void pauseChanged();

 private:
  uint32_t& creditOf(GuestProcess& process, int fd);
  void rewatch(GuestProcess& process, int fd);
  // Closes an output pipe and tells the host that its stream ended.
  void close(GuestProcess& process, int& fd);
  // Stops watching an output pipe, closes it and sets `fd` to -1.
  void dropPipe(int& fd);

  Epoll& epoll_;
  HostChannel& channel_;
  std::map<int, GuestProcess*> owners_;
  std::set<int> unwatched_;  // output pipes out of the epoll set: not to be read now
};

}  // namespace guest
