#include "NetworkPeers.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <stdexcept>

#include "NetworkNamespace.h"
#include "runtime/network/Ipv4.h"
#include "runtime/process/HostCommand.h"

namespace runtime::testing {

namespace {

std::string namespaceText(const std::string& pid) {
  return std::filesystem::read_symlink("/proc/" + pid + "/ns/net").string();
}

}  // namespace

HostServer::HostServer(uint32_t address, std::string reply)
    : HostServer(formatIpv4(address), std::move(reply)) {}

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

OutsideWorld::OutsideWorld() {
  holder_ = ::fork();
  if (holder_ == 0) {
    if (::unshare(CLONE_NEWNET) != 0) {
      ::_exit(1);
    }
    ::pause();
    ::_exit(0);
  }
  // The holder must be in its own namespace before the veth end moves there.
  std::string own = namespaceText("self");
  for (int i = 0; i < 200 && namespaceText(std::to_string(holder_)) == own; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  std::string pid = std::to_string(holder_);
  testing::run({"ip", "link", "add", "name", "orvtest-host", "type", "veth", "peer", "name",
                "orvtest-world"});
  testing::run({"ip", "link", "set", "dev", "orvtest-world", "netns", pid});
  testing::run({"ip", "address", "add", "198.51.100.1/24", "dev", "orvtest-host"});
  testing::run({"ip", "link", "set", "dev", "orvtest-host", "up"});
  testing::run({"nsenter", "-t", pid, "-n", "ip", "address", "add", "198.51.100.2/24", "dev",
                "orvtest-world"});
  testing::run({"nsenter", "-t", pid, "-n", "ip", "link", "set", "dev", "orvtest-world", "up"});
}

OutsideWorld::~OutsideWorld() {
  ::kill(holder_, SIGKILL);
  ::waitpid(holder_, nullptr, 0);
  runCommand({"ip", "link", "delete", "dev", "orvtest-host"});
}

void OutsideWorld::run(std::vector<std::string> arguments) {
  arguments.insert(arguments.begin(), {"nsenter", "-t", std::to_string(holder_), "-n"});
  testing::run(arguments);
}

}  // namespace runtime::testing
