/*
 * Records each assignment twice, by identifier for lookups and as an ordered set for finding gaps;
 * allocate and release must change both together.
 */
#include "runtime/network/AddressAllocator.h"

#include "runtime/Error.h"

namespace runtime {

AddressAllocator::AddressAllocator(Ipv4Subnet subnet) : subnet_(subnet) {
  if (subnet.prefix > 30 || subnet.prefix < 1) {
    throw Error("subnet " + subnet.text() + " has no room for a gateway and computers");
  }
}

uint32_t AddressAllocator::allocate(const std::string& id) {
  if (auto held = addressOf(id)) {
    return *held;
  }
  uint32_t candidate = gateway() + 1;
  for (uint32_t taken : taken_) {
    if (taken != candidate) {
      break;
    }
    ++candidate;
  }
  if (candidate >= subnet_.broadcast()) {
    throw Error("allocate an address for computer " + id + ": every address of " + subnet_.text() +
                " is in use");
  }
  byId_.emplace(id, candidate);
  taken_.insert(candidate);
  return candidate;
}

std::optional<uint32_t> AddressAllocator::release(const std::string& id) {
  auto found = byId_.find(id);
  if (found == byId_.end()) {
    return std::nullopt;
  }
  uint32_t address = found->second;
  taken_.erase(address);
  byId_.erase(found);
  return address;
}

std::optional<uint32_t> AddressAllocator::addressOf(const std::string& id) const {
  auto found = byId_.find(id);
  if (found == byId_.end()) {
    return std::nullopt;
  }
  return found->second;
}

}  // namespace runtime
