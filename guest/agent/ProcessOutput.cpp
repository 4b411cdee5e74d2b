#include "guest/agent/ProcessOutput.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string>

namespace guest {

namespace {

using protocol::FrameKind;

// The pipe size of a process that writes in bulk.
constexpr size_t bulkPipeBytes = 1u << 20;

}  // namespace

void ProcessOutput::add(GuestProcess& process) {
  for (int fd : {process.standardOutput, process.standardError}) {
    owners_[fd] = &process;
    epoll_.watch(fd, EPOLLIN);
    rewatch(process, fd);
  }
}

GuestProcess* ProcessOutput::owner(int fd) const {
  auto found = owners_.find(fd);
  return found == owners_.end() ? nullptr : found->second;
}

uint32_t& ProcessOutput::creditOf(GuestProcess& process, int fd) {
  return fd == process.standardOutput ? process.outputCredit : process.errorCredit;
}

// A pipe that is not to be read leaves the epoll set instead of staying in it with no events:
// epoll reports a hang-up whatever events were asked for, so a process that ends while the host
// gives no credit would otherwise wake the loop again and again until the credit came.
void ProcessOutput::rewatch(GuestProcess& process, int fd) {
  bool reading = !channel_.outputPaused() && creditOf(process, fd) > 0;
  bool watched = !unwatched_.contains(fd);
  if (reading && !watched) {
    epoll_.watch(fd, EPOLLIN);
    unwatched_.erase(fd);
  } else if (!reading && watched) {
    epoll_.unwatch(fd);
    unwatched_.insert(fd);
  }
}

void ProcessOutput::pauseChanged() {
  for (auto& [fd, process] : owners_) {
    rewatch(*process, fd);
  }
}

void ProcessOutput::dropPipe(int& fd) {
  epoll_.unwatch(fd);
  unwatched_.erase(fd);
  owners_.erase(fd);
  ::close(fd);
  fd = -1;
}

void ProcessOutput::drop(GuestProcess& process) {
  for (int* fd : {&process.standardOutput, &process.standardError}) {
    if (*fd >= 0) {
      dropPipe(*fd);
    }
  }
}

void ProcessOutput::close(GuestProcess& process, int& fd) {
  if (fd < 0) {
    return;
  }
  FrameKind kind =
      &fd == &process.standardOutput ? FrameKind::standardOutput : FrameKind::standardError;
  dropPipe(fd);
  channel_.send(kind, process.id, "");
}

bool ProcessOutput::credit(GuestProcess& process, const protocol::Credit& credit) {
  int fd = credit.stream == FrameKind::standardOutput  ? process.standardOutput
           : credit.stream == FrameKind::standardError ? process.standardError
                                                       : -1;
  if (fd < 0) {
    return false;
  }
  uint32_t& available = creditOf(process, fd);
  available = static_cast<uint32_t>(
      std::min<uint64_t>(uint64_t(available) + credit.bytes, protocol::streamWindowBytes));
  rewatch(process, fd);
  return process.drainWaitsForCredit;
}

bool ProcessOutput::readable(GuestProcess& process, int fd) {
  static char buffer[protocol::dataBlockBytes];
  uint32_t& credit = creditOf(process, fd);
  if (credit == 0) {
    rewatch(process, fd);
    return false;
  }
  ssize_t got = ::read(fd, buffer, std::min<size_t>(sizeof buffer, credit));
  if (got > 0) {
    // The host has not passed on what it has: the process waits on its full pipe meanwhile.
    credit -= static_cast<uint32_t>(got);
    if (credit == 0) {
      rewatch(process, fd);
    }
    bool isOutput = fd == process.standardOutput;
    // A writer that fills the pipe's first 64 KiB is a bulk writer: a larger pipe lets it hand
    // over more per wake-up of the agent. Small writers keep the small pipe, quick to set up.
    bool& grown = isOutput ? process.outputPipeGrown : process.errorPipeGrown;
    if (!grown && got >= 64 * 1024) {
      ::fcntl(fd, F_SETPIPE_SZ, static_cast<int>(bulkPipeBytes));
      grown = true;
    }
    channel_.send(isOutput ? FrameKind::standardOutput : FrameKind::standardError, process.id,
                  std::string(buffer, static_cast<size_t>(got)));
    return false;
  }
  if (got < 0 && (errno == EAGAIN || errno == EINTR)) {
    return false;
  }
  close(process, fd == process.standardOutput ? process.standardOutput : process.standardError);
  return true;
}

// The host ends the channel when a stream's output goes beyond its window, so what is left in the
// pipes goes out only as credit allows: the drain waits for credit (credit() tells when it came)
// unless the machine is going down (`final`), when what the host has no room for is dropped.
bool ProcessOutput::drain(GuestProcess& process, bool final) {
  process.drainWaitsForCredit = false;
  for (int* fd : {&process.standardOutput, &process.standardError}) {
    while (*fd >= 0) {
      uint32_t& credit = creditOf(process, *fd);
      if (credit == 0 && !final) {
        process.drainWaitsForCredit = true;
        return false;
      }
      static char buffer[protocol::dataBlockBytes];
      ssize_t got =
          ::read(*fd, buffer, final ? sizeof buffer : std::min<size_t>(sizeof buffer, credit));
      if (got > 0) {
        FrameKind kind =
            fd == &process.standardOutput ? FrameKind::standardOutput : FrameKind::standardError;
        size_t sent = std::min<size_t>(static_cast<size_t>(got), credit);
        if (sent > 0) {
          credit -= static_cast<uint32_t>(sent);
          channel_.send(kind, process.id, std::string(buffer, sent));
        }
        continue;
      }
      if (got < 0 && errno == EINTR) {
        continue;
      }
      close(process, *fd);
    }
  }
  return true;
}

}  // namespace guest
