#include "guest/agent/ProcessInput.h"

#include <unistd.h>

#include <cerrno>

namespace guest {

namespace {

// Standard input written to a process is acknowledged to the host in steps of about this much,
// and at once when everything received has been written.
constexpr size_t creditStep = 64u << 10;

}  // namespace

void ProcessInput::add(GuestProcess& process) {
  if (process.standardInput >= 0) {
    owners_[process.standardInput] = &process;
  }
}

GuestProcess* ProcessInput::owner(int fd) const {
  auto found = owners_.find(fd);
  return found == owners_.end() ? nullptr : found->second;
}

void ProcessInput::acknowledge(GuestProcess& process, bool now) {
  if (process.inputUnacknowledged == 0 || (!now && process.inputUnacknowledged < creditStep)) {
    return;
  }
  channel_.send(protocol::FrameKind::credit, process.id,
                protocol::creditPayload(protocol::FrameKind::standardInput,
                                        static_cast<uint32_t>(process.inputUnacknowledged)));
  process.inputUnacknowledged = 0;
}

void ProcessInput::receive(GuestProcess& process, const std::string& payload) {
  if (process.standardInput < 0 || process.inputEnded) {
    // Nobody reads it any more: dropped, and credited so that the host keeps passing it on.
    process.inputUnacknowledged += payload.size();
    acknowledge(process, true);
    return;
  }
  if (payload.empty()) {
    process.inputEnded = true;
  } else {
    process.inputPending += payload;
  }
  writable(process);
}

void ProcessInput::writable(GuestProcess& process) {
  bool wasWaiting = !process.inputPending.empty();
  while (!process.inputPending.empty()) {
    ssize_t written =
        ::write(process.standardInput, process.inputPending.data(), process.inputPending.size());
    if (written > 0) {
      process.inputPending.erase(0, static_cast<size_t>(written));
      process.inputUnacknowledged += static_cast<size_t>(written);
      acknowledge(process, false);
      continue;
    }
    if (written < 0 && errno == EINTR) {
      continue;
    }
    if (written < 0 && errno == EAGAIN) {
      epoll_.watchOrRewatch(process.standardInput, EPOLLOUT);
      return;
    }
    // The reader is gone: what it did not take is dropped, like a pipe to an ended program.
    close(process);
    return;
  }
  acknowledge(process, true);
  if (wasWaiting) {
    epoll_.unwatch(process.standardInput);
  }
  if (process.inputEnded) {
    close(process);
  }
}

void ProcessInput::close(GuestProcess& process) {
  if (process.standardInput >= 0) {
    epoll_.unwatch(process.standardInput);
    owners_.erase(process.standardInput);
    ::close(process.standardInput);
    process.standardInput = -1;
  }
  process.inputUnacknowledged += process.inputPending.size();
  process.inputPending.clear();
  if (!process.reported) {
    acknowledge(process, true);
  }
}

}  // namespace guest
