#pragma once

// The computer's system inside the machine as the host's set-up request describes it: host name,
// hosts and resolver files, mounts and host shares, network interfaces and the cgroup that holds
// the computer's processes; and its undoing when the machine shuts down, so that the root disk is
// left clean. Owned by the agent and called on its thread; apply() configures the network
// interfaces on a thread of its own meanwhile.

#include <future>
#include <string>
#include <vector>

#include "guest/protocol/AgentMessages.h"

namespace guest {

// The cgroup of the computer's processes, which the memory limit applies to.
inline constexpr const char* computerCgroup = "/sys/fs/cgroup/computer";

class GuestSetup {
 public:
  // `interfacesUp` ends when the boot has brought the network interfaces up (see GuestBoot), or
  // fails with why; the set-up waits for it before it configures them.
  explicit GuestSetup(std::future<void> interfacesUp);
  ~GuestSetup();
  GuestSetup(const GuestSetup&) = delete;
  GuestSetup& operator=(const GuestSetup&) = delete;

  // Sets the machine up once; a second call fails. Throws std::runtime_error with what failed.
  void apply(const protocol::SetupRequest& request);
  // The open cgroup.procs that the computer's processes join, or -1 without a memory limit.
  int cgroupProcs() const { return cgroupProcs_; }
  // Unmounts what was mounted, the kernel's filesystems too, and leaves the root filesystem
  // read-only. Returns what failed, or "".
  std::string tearDown();

 private:
  // All but the network interfaces.
  void applyFilesAndMounts(const protocol::SetupRequest& request);
  void addMount(const protocol::Mount& mount);
  void limitMemory(uint64_t bytes);

  std::future<void> interfacesUp_;
  bool applied_ = false;
  int cgroupProcs_ = -1;
  std::vector<std::string> mountedTargets_;
};

}  // namespace guest
