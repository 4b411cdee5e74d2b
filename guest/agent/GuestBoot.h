#pragma once

// The machine's start as PID 1: the kernel's device and system filesystems, the computer's root
// disk and the host channel found by their names, and the computer's root filesystem made the
// machine's root with the kernel's filesystems moved inside it. Used only on the agent's thread
// (the network interfaces come up, the memory controller is turned on, the kernel's other
// filesystems are mounted and /etc is read ahead, on threads of their own meanwhile; the network
// interfaces may still be coming up when the agent starts serving the host).

#include <future>

namespace guest {

class GuestBoot {
 public:
  // Returns the open host channel (non-blocking), with the computer's root filesystem as "/".
  // Throws std::runtime_error with what failed.
  int enterRoot();
  // Ends when the network interfaces are up, or fails with why (see GuestSetup). Once.
  std::future<void> interfacesUp();

 private:
  std::future<void> prepared_;
  std::future<void> kernelFilesystemsMounted_;
  std::future<void> readAhead_;
};

}  // namespace guest
