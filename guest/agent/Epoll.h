#pragma once

// The agent's one epoll set, which every descriptor it waits on joins. Used only on the agent's
// thread.

#include <sys/epoll.h>

#include <cstdint>

namespace guest {

class Epoll {
 public:
  // Throws std::runtime_error when the kernel gives no epoll set.
  Epoll();
  ~Epoll();
  Epoll(const Epoll&) = delete;
  Epoll& operator=(const Epoll&) = delete;

  // Adds `fd`; throws std::runtime_error when it cannot be watched.
  void watch(int fd, uint32_t events);
  // Changes what is asked of a watched `fd`.
  void rewatch(int fd, uint32_t events);
  // Changes what is asked of `fd`, adding it when it is not in the set yet.
  void watchOrRewatch(int fd, uint32_t events);
  void unwatch(int fd);
  // Waits up to `timeoutMs` (-1: for ever); the number of events, 0 when interrupted.
  int wait(epoll_event* events, int capacity, int timeoutMs);

 private:
  int fd_ = -1;
};

}  // namespace guest
