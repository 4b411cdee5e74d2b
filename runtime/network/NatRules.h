#pragma once

// The nftables table of the bridge network: outbound NAT of the computers' subnet, forwarding of
// the computers' own traffic and of the answers to it, and nothing else towards the computers.
// The host's address on the bridge (where the DNS forwarder listens) answers only the computers
// and the host itself, so that the forwarder never serves the host's other networks.
// Everything lives in one table of our own, so that it is replaced and removed whole without
// touching anyone else's rules.

#include <cstdint>
#include <string>

#include "runtime/network/Ipv4.h"

namespace runtime {

inline constexpr const char* natTableName = "orvane_computers";

struct NatRulesPlan {
  std::string bridge;
  Ipv4Subnet subnet;
  uint32_t gateway = 0;  // the host's address on the bridge
  // Drop every other forwarded packet: set when forwarding was turned on for the computers
  // alone, so that the host does not start routing between its other networks.
  bool forwardComputersOnly = false;
};

// The nft script that replaces the table (a leftover one included) in one transaction.
std::string natRulesScript(const NatRulesPlan& plan);

// Installs the table. Throws runtime::Error with nft's message.
void installNatRules(const NatRulesPlan& plan);

// Removes the table; a missing one is not an error.
void removeNatRules();

// IPv4 forwarding of this network namespace (/proc/sys/net/ipv4/ip_forward).
bool ipv4ForwardingEnabled();
void setIpv4Forwarding(bool enabled);

}  // namespace runtime
