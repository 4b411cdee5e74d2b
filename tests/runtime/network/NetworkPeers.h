#pragma once

// A peer of the computers in the network tests: a second network namespace standing for the world
// outside the host. Used from the test's main thread.

#include <fcntl.h>
#include <sched.h>
#include <sys/types.h>
#include <unistd.h>

#include <string>
#include <thread>
#include <vector>

namespace runtime::testing {

// A second network namespace standing for the world outside the host, joined to the test's
// namespace by a veth pair: the host side is 198.51.100.1/24, the outside 198.51.100.2/24.
class OutsideWorld {
 public:
  OutsideWorld();
  ~OutsideWorld();
  OutsideWorld(const OutsideWorld&) = delete;
  OutsideWorld& operator=(const OutsideWorld&) = delete;

  // Runs a command in the outside namespace.
  void run(std::vector<std::string> arguments);

  // Runs `make` on a thread that has entered the outside namespace, so that the sockets it makes
  // live there.
  template <typename Make>
  auto inside(Make make) {
    decltype(make()) made;
    std::thread([&] {
      int fd = ::open(("/proc/" + std::to_string(holder_) + "/ns/net").c_str(), O_RDONLY);
      if (fd >= 0 && ::setns(fd, CLONE_NEWNET) == 0) {
        made = make();
      }
      ::close(fd);
    }).join();
    return made;
  }

 private:
  pid_t holder_ = -1;
};

}  // namespace runtime::testing
