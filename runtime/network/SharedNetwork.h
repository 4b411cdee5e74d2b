#pragma once

// The network the computers service gives its computers.

#include <memory>

#include "runtime/network/Network.h"

namespace runtime {

// The bridge network (BridgeNetwork) when this process may make it (CAP_NET_ADMIN and a tun
// device) and it comes up; otherwise qemu's user-mode network (UserModeNetwork), with outbound
// NAT alone and the host's loopback out of reach. Says on standard error which network is in use,
// and why the bridge is not. Blocking: a second or so while the bridge comes up.
std::shared_ptr<Network> makeSharedNetwork();

}  // namespace runtime
