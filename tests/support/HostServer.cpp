#include "tests/support/HostServer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <stdexcept>

namespace testsupport {

HostServer::HostServer(const std::string& address, std::string reply) {
  sockaddr_storage local{};
  socklen_t length = 0;
  auto* ipv4 = reinterpret_cast<sockaddr_in*>(&local);
  auto* ipv6 = reinterpret_cast<sockaddr_in6*>(&local);
  if (::inet_pton(AF_INET, address.c_str(), &ipv4->sin_addr) == 1) {
    ipv4->sin_family = AF_INET;
    length = sizeof *ipv4;
  } else if (::inet_pton(AF_INET6, address.c_str(), &ipv6->sin6_addr) == 1) {
    ipv6->sin6_family = AF_INET6;
    length = sizeof *ipv6;
  } else {
    throw std::runtime_error("host server: no address: " + address);
  }
  listener_ = ::socket(local.ss_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (::bind(listener_, reinterpret_cast<sockaddr*>(&local), length) != 0 ||
      ::listen(listener_, 16) != 0 ||
      ::getsockname(listener_, reinterpret_cast<sockaddr*>(&local), &length) != 0) {
    throw std::runtime_error("host server: cannot listen");
  }
  port_ = ntohs(local.ss_family == AF_INET ? ipv4->sin_port : ipv6->sin6_port);
  thread_ = std::thread([this, reply = std::move(reply)] {
    while (true) {
      sockaddr_storage peer{};
      socklen_t peerLength = sizeof peer;
      int client = ::accept(listener_, reinterpret_cast<sockaddr*>(&peer), &peerLength);
      if (client < 0) {
        return;  // the listener was shut down
      }
      if (peer.ss_family == AF_INET) {
        peer_ = ntohl(reinterpret_cast<const sockaddr_in*>(&peer)->sin_addr.s_addr);
      }
      ++connections_;
      // An orderly end in both directions: the reply, then the client's close.
      (void)!::write(client, reply.data(), reply.size());
      ::shutdown(client, SHUT_WR);
      char ignored[256];
      while (::read(client, ignored, sizeof ignored) > 0) {
      }
      ::close(client);
    }
  });
}

HostServer::~HostServer() {
  ::shutdown(listener_, SHUT_RDWR);
  thread_.join();
  ::close(listener_);
}

}  // namespace testsupport
