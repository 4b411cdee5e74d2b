#pragma once

// The network that needs no rights on the host: qemu's own user-mode stack gives each virtual
// machine a private 10.0.2.0/24 with outbound NAT through qemu's sockets. Every computer gets
// the same address, since each sits alone behind its own qemu; computers cannot reach each other.
// qemu hands a computer's connections to the gateway (and to any other address of 10.0.2.0/24
// but the DNS server's, and to the IPv6 gateway) to its own loopback, so it runs in a network
// namespace of its own, whose loopback is empty and whose way out, slirp4netns, keeps the host's
// loopback out of reach too. That way out carries IPv4 alone.
//
// Safe to call from any thread.

#include <map>
#include <mutex>
#include <string>

#include "runtime/network/Network.h"

namespace runtime {

class UserModeNetwork : public Network {
 public:
  static constexpr const char* address = "10.0.2.15/24";
  static constexpr const char* gateway = "10.0.2.2";
  static constexpr const char* nameServer = "10.0.2.3";

  NetworkInterface allocate(const std::string& containerId) override;
  void release(const std::string& containerId) override;
  std::string description() const override;

  // How many identifiers hold an interface now.
  size_t allocationCount() const;

 private:
  mutable std::mutex mutex_;
  std::map<std::string, NetworkInterface> allocations_;
};

}  // namespace runtime
