#pragma once

// Picks the computers' private subnet so that it clashes with nothing the host already routes
// (its own networks, VPNs, other bridges), whatever routing table the route sits in.

#include <optional>
#include <vector>

#include "runtime/network/Ipv4.h"

namespace runtime {

// The /24 subnets tried in order: 192.168.64.0/24 to 192.168.127.0/24, then 10.250.0.0/24 to
// 10.250.255.0/24. The first one is the one a host without clashes always gets, so that a
// computer's address stays the same from one service run to the next.
std::vector<Ipv4Subnet> candidateSubnets();

// The first candidate that shares no address with any of `inUse`.
std::optional<Ipv4Subnet> chooseSubnet(const std::vector<Ipv4Subnet>& inUse);

// The IPv4 destinations of every route in every routing table of this network namespace,
// default routes left out ("ip -json -4 route show table all"). Throws runtime::Error.
std::vector<Ipv4Subnet> routedSubnets();

}  // namespace runtime
