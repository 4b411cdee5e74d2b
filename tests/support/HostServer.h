#pragma once

// A TCP server for a test's computers to reach. Made and ended on one thread; it answers on a
// thread of its own.

#include <atomic>
#include <cstdint>
#include <string>
#include <thread>

namespace testsupport {

// A TCP server at address:port-chosen-by-the-system: it answers each connection, one after the
// other, with `reply`, ends its side and closes the connection once the client has closed its.
class HostServer {
 public:
  // `address`: an IPv4 or IPv6 address in text.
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

}  // namespace testsupport
