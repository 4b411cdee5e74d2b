#pragma once

// IPv4 addresses and subnets as numbers, with the dotted text forms the network uses.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace runtime {

// "192.168.64.3" → 0xc0a84003; nullopt for anything else (no leading zeros, no spaces).
std::optional<uint32_t> parseIpv4(std::string_view text);
std::string formatIpv4(uint32_t address);

struct Ipv4Subnet {
  uint32_t network = 0;  // the first address, host bits zero
  int prefix = 0;        // 0 to 32

  uint32_t mask() const { return prefix == 0 ? 0 : ~uint32_t(0) << (32 - prefix); }
  uint32_t broadcast() const { return network | ~mask(); }
  bool contains(uint32_t address) const { return (address & mask()) == network; }
  // True when the two share any address.
  bool overlaps(const Ipv4Subnet& other) const;
  // "192.168.64.0/24".
  std::string text() const;

  // "a.b.c.d/n", or "a.b.c.d" as a /32; host bits are cleared. nullopt for anything else.
  static std::optional<Ipv4Subnet> parse(std::string_view text);

  friend bool operator==(const Ipv4Subnet&, const Ipv4Subnet&) = default;
};

}  // namespace runtime
