#include "orvane_computers/ComputerRecord.h"

#include <openssl/rand.h>

#include <cstdio>
#include <stdexcept>

std::string randomHexID() {
  unsigned char bytes[32];
  if (RAND_bytes(bytes, sizeof bytes) != 1) {
    throw std::runtime_error("the system's random source failed");
  }
  std::string id;
  id.reserve(64);
  for (unsigned char byte : bytes) {
    char pair[3];
    std::snprintf(pair, sizeof pair, "%02x", byte);
    id += pair;
  }
  return id;
}
