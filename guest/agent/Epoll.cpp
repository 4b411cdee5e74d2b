/*
 * Wraps one epoll descriptor from creation to close. Each event carries its descriptor in data.fd,
 * so the caller can tell from a returned event which stream is ready. Creation, watch() and wait()
 * throw on failure; the other calls do not report one.
 */
#include "guest/agent/Epoll.h"

#include <unistd.h>

#include "guest/agent/GuestSystem.h"

namespace guest {

namespace {

epoll_event eventFor(int fd, uint32_t events) {
  epoll_event event{};
  event.events = events;
  event.data.fd = fd;
  return event;
}

}  // namespace

Epoll::Epoll() : fd_(::epoll_create1(EPOLL_CLOEXEC)) {
  if (fd_ < 0) {
    throwSystemError("create the event loop");
  }
}

Epoll::~Epoll() {
  ::close(fd_);
}

void Epoll::watch(int fd, uint32_t events) {
  epoll_event event = eventFor(fd, events);
  if (::epoll_ctl(fd_, EPOLL_CTL_ADD, fd, &event) < 0) {
    throwSystemError("watch a file descriptor");
  }
}

void Epoll::rewatch(int fd, uint32_t events) {
  epoll_event event = eventFor(fd, events);
  ::epoll_ctl(fd_, EPOLL_CTL_MOD, fd, &event);
}

void Epoll::watchOrRewatch(int fd, uint32_t events) {
  epoll_event event = eventFor(fd, events);
  // Modifying fails with ENOENT for a descriptor outside the set, which is then added.
  if (::epoll_ctl(fd_, EPOLL_CTL_MOD, fd, &event) < 0) {
    ::epoll_ctl(fd_, EPOLL_CTL_ADD, fd, &event);
  }
}

void Epoll::unwatch(int fd) {
  ::epoll_ctl(fd_, EPOLL_CTL_DEL, fd, nullptr);
}

int Epoll::wait(epoll_event* events, int capacity, int timeoutMs) {
  int count = ::epoll_wait(fd_, events, capacity, timeoutMs);
  // An interrupting signal is no failure: it counts as a wait that found zero events.
  if (count < 0 && errno != EINTR) {
    throwSystemError("wait for events");
  }
  return count < 0 ? 0 : count;
}

}  // namespace guest
