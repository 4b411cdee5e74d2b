/*
 * Finds a private /24 for the bridge by comparing a fixed list of candidates, in order, with the
 * destinations of the host's routes in all routing tables.
 */
#include "runtime/network/SubnetChoice.h"

#include <nlohmann/json.hpp>

#include "runtime/Error.h"
#include "runtime/process/HostCommand.h"

namespace runtime {

std::vector<Ipv4Subnet> candidateSubnets() {
  std::vector<Ipv4Subnet> candidates;
  for (uint32_t third = 64; third < 128; ++third) {
    candidates.push_back({(192u << 24) | (168u << 16) | (third << 8), 24});
  }
  for (uint32_t third = 0; third < 256; ++third) {
    candidates.push_back({(10u << 24) | (250u << 16) | (third << 8), 24});
  }
  return candidates;
}

std::optional<Ipv4Subnet> chooseSubnet(const std::vector<Ipv4Subnet>& inUse) {
  for (const Ipv4Subnet& candidate : candidateSubnets()) {
    bool clashes = false;
    for (const Ipv4Subnet& used : inUse) {
      clashes = clashes || candidate.overlaps(used);
    }
    if (!clashes) {
      // The first free one wins, so unchanged routes lead to the same subnet again.
      return candidate;
    }
  }
  return std::nullopt;
}

std::vector<Ipv4Subnet> routedSubnets() {
  std::string text =
      runChecked("list the host's routes", {"ip", "-json", "-4", "route", "show", "table", "all"});
  std::vector<Ipv4Subnet> subnets;
  try {
    for (const nlohmann::json& route : nlohmann::json::parse(text.empty() ? "[]" : text)) {
      std::string destination = route.value("dst", "");
      if (destination == "default") {
        continue;
      }
      auto subnet = Ipv4Subnet::parse(destination);
      // A /0 contains every address and would rule out every candidate. Destinations that do not
      // parse as IPv4 are passed over.
      if (subnet && subnet->prefix > 0) {
        subnets.push_back(*subnet);
      }
    }
  } catch (const nlohmann::json::exception& error) {
    throw Error(std::string("list the host's routes: unexpected output of ip: ") + error.what());
  }
  return subnets;
}

}  // namespace runtime
