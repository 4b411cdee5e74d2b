#include "runtime/network/UserModeNetwork.h"

#include <cstdint>
#include <cstdio>

namespace runtime {

namespace {

// A locally administered unicast address derived from the identifier, so that a computer keeps
// its MAC address from one start to the next (FNV-1a; no secrecy is needed).
std::string macAddressFor(const std::string& containerId) {
  uint64_t hash = 1469598103934665603ull;
  for (unsigned char c : containerId) {
    hash = (hash ^ c) * 1099511628211ull;
  }
  char text[18];
  std::snprintf(text, sizeof text, "02:%02x:%02x:%02x:%02x:%02x", unsigned(hash >> 32) & 0xff,
                unsigned(hash >> 24) & 0xff, unsigned(hash >> 16) & 0xff,
                unsigned(hash >> 8) & 0xff, unsigned(hash) & 0xff);
  return text;
}

}  // namespace

NetworkInterface UserModeNetwork::allocate(const std::string& containerId) {
  std::lock_guard lock(mutex_);
  auto found = allocations_.find(containerId);
  if (found != allocations_.end()) {
    return found->second;
  }
  NetworkInterface interface;
  interface.address = address;
  interface.gateway = gateway;
  interface.macAddress = macAddressFor(containerId);
  interface.qemuNetdev = std::string("user,net=10.0.2.0/24,host=") + gateway + ",dns=" + nameServer;
  interface.nameservers = {nameServer};
  allocations_.emplace(containerId, interface);
  return interface;
}

void UserModeNetwork::release(const std::string& containerId) {
  std::lock_guard lock(mutex_);
  allocations_.erase(containerId);
}

std::string UserModeNetwork::description() const {
  return std::string("qemu user-mode network: outbound NAT only, every computer at ") + address +
         " via " + gateway;
}

size_t UserModeNetwork::allocationCount() const {
  std::lock_guard lock(mutex_);
  return allocations_.size();
}

}  // namespace runtime
