/*
 * Hands out one fixed set of guest network settings and remembers, per identifier, what was given
 * until it is released. Only the MAC address depends on the identifier, and one mutex guards the
 * map. Nothing is started here: the caller receives settings to act on.
 */
#include "runtime/network/UserModeNetwork.h"

#include "runtime/network/MacAddress.h"

namespace runtime {

NetworkInterface UserModeNetwork::allocate(const std::string& containerId) {
  std::lock_guard lock(mutex_);
  auto found = allocations_.find(containerId);
  // A repeated call gets the stored settings, so the count stays one per identifier.
  if (found != allocations_.end()) {
    return found->second;
  }
  NetworkInterface interface;
  interface.address = address;
  interface.gateway = gateway;
  interface.macAddress = macAddressFor(containerId);
  interface.qemuNetdev = std::string("user,net=10.0.2.0/24,host=") + gateway + ",dns=" + nameServer;
  interface.ownNetworkNamespace = true;
  interface.nameservers = {nameServer};
  allocations_.emplace(containerId, interface);
  return interface;
}

void UserModeNetwork::release(const std::string& containerId) {
  std::lock_guard lock(mutex_);
  allocations_.erase(containerId);
}

std::string UserModeNetwork::description() const {
  return std::string(
             "qemu user-mode network: outbound NAT only (through slirp4netns, the host's "
             "loopback out of reach), every computer at ") +
         address + " via " + gateway;
}

size_t UserModeNetwork::allocationCount() const {
  std::lock_guard lock(mutex_);
  return allocations_.size();
}

}  // namespace runtime
