#pragma once

// The computers' shared network: a Linux bridge owned by the service with the host as gateway on
// a private IPv4 /24 that clashes with none of the host's routes, one tap device per running
// computer on that bridge, outbound NAT by an nftables table of our own, and a DNS forwarder on
// the gateway. Computers reach each other, the host and, through NAT, the outside.
//
// One service per network namespace owns it (an abstract Unix socket, which belongs to the
// namespace, marks the owner). What an earlier run left behind (bridge, taps, table) is removed
// at start-up, and everything is removed again when the object goes.
//
// Needs CAP_NET_ADMIN. Safe to call from any thread.

#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "runtime/network/AddressAllocator.h"
#include "runtime/network/Ipv4.h"
#include "runtime/network/Network.h"

namespace runtime {

class DnsForwarder;

struct BridgeNetworkOptions {
  std::string bridgeName = "orvane0";    // at most 15 characters
  std::string tapPrefix = "orvane-tap";  // + the address's last byte, "orvane-tap2"
  std::filesystem::path resolvConf = "/etc/resolv.conf";  // the forwarder's upstream resolvers
};

class BridgeNetwork : public Network {
 public:
  // Sets the network up. Throws runtime::Error naming the step that failed, after removing
  // whatever it had made.
  explicit BridgeNetwork(BridgeNetworkOptions options = {});
  ~BridgeNetwork() override;
  BridgeNetwork(const BridgeNetwork&) = delete;
  BridgeNetwork& operator=(const BridgeNetwork&) = delete;

  // The identifier's interface: an address of the subnet and its own tap. Throws runtime::Error
  // when the subnet is full or the tap cannot be made.
  NetworkInterface allocate(const std::string& containerId) override;
  // Deletes the identifier's tap and frees its address.
  void release(const std::string& containerId) override;
  std::string description() const override;

  const Ipv4Subnet& subnet() const;
  uint32_t gateway() const;
  const std::string& bridgeName() const;
  // The tap of the computer that holds `address`.
  std::string tapNameFor(uint32_t address) const;
  // The DNS servers the computers are given.
  const std::vector<std::string>& nameservers() const;

 private:
  void setUp();
  void tearDown();

  BridgeNetworkOptions options_;
  int ownerSocket_ = -1;
  std::unique_ptr<AddressAllocator> addresses_;
  std::unique_ptr<DnsForwarder> dns_;
  std::vector<std::string> nameservers_;
  std::string dnsNote_;
  bool rulesInstalled_ = false;
  bool forwardingTurnedOn_ = false;
  mutable std::mutex mutex_;
};

// The IPv4 nameservers of a resolv.conf file, loopback ones left out (a computer cannot reach
// the host's loopback). A missing file gives none.
std::vector<std::string> hostNameservers(const std::filesystem::path& resolvConf);

}  // namespace runtime
