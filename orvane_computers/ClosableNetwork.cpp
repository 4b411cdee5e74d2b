/*
 * Passes calls on to a network until close() drops the pointer to it, with one mutex held across
 * each forwarded call so that closing cannot happen in the middle of one.
 */
#include "orvane_computers/ClosableNetwork.h"

#include "runtime/Error.h"

namespace computers {

// A null pointer gives a handle that acts as closed from the start.
ClosableNetwork::ClosableNetwork(std::shared_ptr<runtime::Network> network)
    : network_(std::move(network)) {}

runtime::NetworkInterface ClosableNetwork::allocate(const std::string& containerId) {
  std::lock_guard lock(mutex_);
  if (!network_) {
    throw runtime::Error("network: closed");
  }
  return network_->allocate(containerId);
}

void ClosableNetwork::release(const std::string& containerId) {
  std::lock_guard lock(mutex_);
  if (network_) {
    network_->release(containerId);
  }
}

std::string ClosableNetwork::description() const {
  std::lock_guard lock(mutex_);
  return network_ ? network_->description() : "closed";
}

void ClosableNetwork::close() {
  // The teardown runs under the lock, so nothing allocates from a half-removed network.
  std::lock_guard lock(mutex_);
  network_.reset();
}

}  // namespace computers
