#pragma once

// What the container layer needs of a network: an interface per container identifier. Blocking
// and safe to call from any thread; failures are thrown as runtime::Error.

#include <string>
#include <vector>

namespace runtime {

// A network interface of a container, allocated by the Network.
struct NetworkInterface {
  std::string address;  // IPv4 with prefix length, "192.168.64.3/24"
  std::string gateway;  // IPv4, "192.168.64.1"
  std::string macAddress;
  std::string qemuNetdev;  // how the virtual machine reaches it: a qemu -netdev value without id
  // qemu runs in a network namespace of its own, whose way out shuts the host's loopback out.
  bool ownNetworkNamespace = false;
  std::vector<std::string> nameservers;  // DNS servers the computer uses; empty: none set
  // The address without its prefix length, "192.168.64.3".
  std::string ipv4() const { return address.substr(0, address.find('/')); }
};

// Addresses for containers: one interface per container identifier.
class Network {
 public:
  virtual ~Network() = default;
  // Allocates (or returns the existing) interface of the identifier.
  virtual NetworkInterface allocate(const std::string& containerId) = 0;
  // Frees the identifier's allocation; freeing one that holds nothing is not an error.
  virtual void release(const std::string& containerId) = 0;
  // One line for the operator: which network is in use.
  virtual std::string description() const = 0;
};

}  // namespace runtime
