/*
 * Picks the network for the service: it checks the rights a bridge needs, tries to build one, and
 * falls back to the user-mode network with the reason for the operator.
 */
#include "runtime/network/SharedNetwork.h"

#include <fcntl.h>
#include <linux/capability.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "runtime/Error.h"
#include "runtime/network/BridgeNetwork.h"
#include "runtime/network/UserModeNetwork.h"

namespace runtime {

namespace {

bool mayAdministerNetwork() {
  // Process id 0 asks about the calling thread itself.
  __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3] = {};
  if (::syscall(SYS_capget, &header, data) != 0) {
    return false;
  }
  // Capabilities are spread over 32-bit words: CAP_NET_ADMIN is 12, so this tests bit 12 of word
  // 0.
  return (data[CAP_NET_ADMIN / 32].effective & (1u << (CAP_NET_ADMIN % 32))) != 0;
}

// Why the bridge network cannot be made here; empty when it may be.
std::string missingRights() {
  if (!mayAdministerNetwork()) {
    return "no CAP_NET_ADMIN to make a bridge";
  }
  int tun = ::open("/dev/net/tun", O_RDWR | O_CLOEXEC);
  if (tun < 0) {
    return systemError("open /dev/net/tun").what();
  }
  ::close(tun);
  return "";
}

}  // namespace

std::shared_ptr<Network> makeSharedNetwork() {
  std::string reason = missingRights();
  if (reason.empty()) {
    try {
      auto network = std::make_shared<BridgeNetwork>();
      std::fprintf(stderr, "orvane-computers: network: %s\n", network->description().c_str());
      return network;
    } catch (const Error& error) {
      // The rights may suffice and the set-up still fail, for instance when another process owns
      // the namespace; its message becomes the reason.
      reason = error.what();
    }
  }
  auto network = std::make_shared<UserModeNetwork>();
  std::fprintf(stderr, "orvane-computers: network: %s (no bridge network: %s)\n",
               network->description().c_str(), reason.c_str());
  return network;
}

}  // namespace runtime
