/*
 * Hashes the identifier's bytes and prints the low 40 bits of the result as the last five bytes of
 * a MAC address.
 */
#include "runtime/network/MacAddress.h"

#include <cstdint>
#include <cstdio>

namespace runtime {

std::string macAddressFor(const std::string& containerId) {
  // FNV-1a: stable and well spread; no secrecy is needed.
  uint64_t hash = 1469598103934665603ull;
  for (unsigned char c : containerId) {
    hash = (hash ^ c) * 1099511628211ull;
  }
  // Six two-digit bytes, five colons and the terminator make exactly 18.
  char text[18];
  std::snprintf(text, sizeof text, "02:%02x:%02x:%02x:%02x:%02x", unsigned(hash >> 32) & 0xff,
                unsigned(hash >> 24) & 0xff, unsigned(hash >> 16) & 0xff,
                unsigned(hash >> 8) & 0xff, unsigned(hash) & 0xff);
  return text;
}

}  // namespace runtime
