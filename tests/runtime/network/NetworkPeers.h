#pragma once

// Peers of the computers in the network tests: a TCP server that answers with a fixed text, and a
// second network namespace standing for the world outside the host. Used from the test's main
// thread.

#include <fcntl.h>
#include <sched.h>
#include <sys/types.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

namespace runtime::testing {

// A TCP server at address:port-chosen-by-the-system: it answers each connection, one after the
// other, with `reply`, ends its side and closes the connection once the client has closed its.
class HostServer {
 public:
  HostServer(uint32_t address, std::string reply);
  // An IPv4 or IPv6 address in text.
  HostServer(const std::string& address, std::string reply);
  ~HostServer();
  HostServer(const HostServer&) = delete;
  HostServer& operator=(const HostServer&) = delete;

  int port() const { return port_; }
  // The IPv4 address the last connection came from (valid once its exchange is over; 0: none
  // came, or over IPv6).
  uint32_t peer() const { return peer_; }
  // How many connections it has accepted.
  int connections() const { return connections_; }

 private:
  int listener_ = -1;
  int port_ = 0;
  std::atomic<uint32_t> peer_{0};
  std::atomic<int> connections_{0};
  std::thread thread_;
};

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
