#pragma once

// The links of the bridge network in this network namespace: the bridge that is the computers'
// gateway and one tap device per running computer, enslaved to it. The bridge is made and links
// are listed and deleted with iproute2, taps through the kernel's own interfaces.
//
// Safe to call from any thread.

#include <sys/types.h>
#include <string>
#include <vector>

#include "runtime/network/Ipv4.h"

namespace runtime {

// True when a link of that name exists here.
bool linkExists(const std::string& name);

// Names of every link whose name begins with `prefix`.
std::vector<std::string> linksNamed(const std::string& prefix);

// Creates the bridge with `gateway` (its address in `subnet`) and brings it up.
void createBridge(const std::string& name, uint32_t gateway, const Ipv4Subnet& subnet);

// Creates a persistent tap owned by uid and gid (so that qemu running as that user may open
// it), puts it on the bridge and brings it up. A leftover link of the same name goes first.
void createTap(const std::string& name, const std::string& bridge, uid_t uid, gid_t gid);

// Deletes the link; one that does not exist is not an error.
void deleteLink(const std::string& name);

}  // namespace runtime
