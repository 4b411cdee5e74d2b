#pragma once

// Whether a test may expect the computers service to make its bridge network: the service falls
// back to user-mode networking on any bridge error, so a test with the rights must treat a
// fallback as a failure, or a regression that always falls back would pass unseen.

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

namespace testsupport {

// "" when this process is root and opens /dev/net/tun (so, in a network namespace of its own,
// it may make a bridge with taps); otherwise what it lacks.
inline std::string missingBridgeRights() {
  if (::geteuid() != 0)
    return "only root makes the bridge network";
  int tun = ::open("/dev/net/tun", O_RDWR | O_CLOEXEC);
  if (tun < 0)
    return std::string("open /dev/net/tun: ") + std::strerror(errno);
  ::close(tun);
  return "";
}

}  // namespace testsupport
