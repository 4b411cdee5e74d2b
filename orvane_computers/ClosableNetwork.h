#pragma once

// The program's network behind a handle it can close ahead of a quick exit.
//
// The program leaves with _Exit (its threads and computers' tasks are abandoned on purpose), so
// no destructor runs and a bridge network would keep its bridge, taps, nftables table and DNS
// forwarder until the next start. Closing drops the network here, which runs that teardown at
// once, while every other holder keeps this handle.

#include <memory>
#include <mutex>
#include <string>

#include "runtime/network/Network.h"

namespace computers {

class ClosableNetwork : public runtime::Network {
 public:
  explicit ClosableNetwork(std::shared_ptr<runtime::Network> network);

  // Throws runtime::Error "network: closed" once closed.
  runtime::NetworkInterface allocate(const std::string& containerId) override;
  // Does nothing once closed: the teardown has removed every allocation.
  void release(const std::string& containerId) override;
  std::string description() const override;

  // Tears the network down unless another holder of it remains; waits for an allocation or
  // release under way. Safe from any thread, more than once.
  void close();

 private:
  mutable std::mutex mutex_;
  std::shared_ptr<runtime::Network> network_;
};

}  // namespace computers
