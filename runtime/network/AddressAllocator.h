#pragma once

// Hands out the host addresses of one subnet, one per computer identifier. The subnet's first
// host address is the gateway (the host itself); every other address between it and the
// broadcast address goes to at most one identifier at a time. An address comes back into use
// only once its identifier has been released, and then the lowest free one is taken first.
//
// Not thread-safe: the owner serialises calls.

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>

#include "runtime/network/Ipv4.h"

namespace runtime {

class AddressAllocator {
 public:
  // The subnet must leave room for the gateway and one computer (a prefix of at most 30).
  explicit AddressAllocator(Ipv4Subnet subnet);

  const Ipv4Subnet& subnet() const { return subnet_; }
  uint32_t gateway() const { return subnet_.network + 1; }

  // The identifier's address: the one it holds, or the lowest free one. Throws runtime::Error
  // when every address is taken.
  uint32_t allocate(const std::string& id);
  // Frees the identifier's address and returns it; nullopt when it held none.
  std::optional<uint32_t> release(const std::string& id);
  std::optional<uint32_t> addressOf(const std::string& id) const;
  size_t size() const { return byId_.size(); }

 private:
  Ipv4Subnet subnet_;
  std::map<std::string, uint32_t> byId_;
  std::set<uint32_t> taken_;
};

}  // namespace runtime
