// channel-flood: a test program for the guest that behaves as a hostile root process would. It
// takes the agent's end of the host channel from PID 1 (pidfd_getfd) and writes standard-output
// frames for the process named by its first argument, the number of bytes given by its second,
// without waiting for any credit. Exits 0 once everything was written, 1 when it cannot take the
// channel.
//
// The host reads each write of at most 32 KiB on the port as one piece, so every frame here is
// written whole in one write and cannot land inside a frame of the agent's.

#include <dirent.h>
#include <poll.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "guest/protocol/AgentProtocol.h"

namespace {

// The descriptor number of the agent's port in PID 1, or -1.
int portOfInit() {
  DIR* folder = ::opendir("/proc/1/fd");
  if (folder == nullptr) {
    return -1;
  }
  int port = -1;
  while (dirent* entry = ::readdir(folder)) {
    std::string link = std::string("/proc/1/fd/") + entry->d_name;
    char target[256] = {};
    if (::readlink(link.c_str(), target, sizeof target - 1) > 0 &&
        std::strstr(target, "vport") != nullptr) {
      port = std::atoi(entry->d_name);
      break;
    }
  }
  ::closedir(folder);
  return port;
}

bool writeWhole(int fd, const std::string& frame) {
  size_t offset = 0;
  while (offset < frame.size()) {
    ssize_t written = ::write(fd, frame.data() + offset, frame.size() - offset);
    if (written > 0) {
      offset += static_cast<size_t>(written);
    } else if (written < 0 && errno == EAGAIN) {
      pollfd room{fd, POLLOUT, 0};
      ::poll(&room, 1, 1000);
    } else if (written < 0 && errno != EINTR) {
      return false;
    }
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: channel-flood PROCESS BYTES\n");
    return 2;
  }
  const std::string process = argv[1];
  const size_t total = std::strtoull(argv[2], nullptr, 10);
  int port = portOfInit();
  int init = static_cast<int>(::syscall(SYS_pidfd_open, 1, 0));
  int channel =
      port < 0 || init < 0 ? -1 : static_cast<int>(::syscall(SYS_pidfd_getfd, init, port, 0));
  if (channel < 0) {
    std::fprintf(stderr, "channel-flood: cannot take the agent's port: %s\n", std::strerror(errno));
    return 1;
  }
  const std::string frame = guest::protocol::encodeFrame(guest::protocol::FrameKind::standardOutput,
                                                         process, std::string(16 * 1024, 'f'));
  for (size_t sent = 0; sent < total; sent += 16 * 1024) {
    if (!writeWhole(channel, frame)) {
      return 1;
    }
  }
  return 0;
}
