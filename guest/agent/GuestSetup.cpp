/*
 * Applies the host's set-up request to the machine and undoes it at shutdown. apply() runs two
 * halves side by side: the network on a second thread, and files, mounts and the memory limit on
 * the caller's. Each successful requested mount is recorded in mountedTargets_, which tearDown()
 * walks backwards. The cgroup.procs descriptor opened for a memory limit stays open until
 * tearDown() or the destructor closes it.
 */
#include "guest/agent/GuestSetup.h"

#include <fcntl.h>
#include <sys/mount.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <future>
#include <stdexcept>

#include "guest/agent/GuestSystem.h"

namespace guest {

namespace {

std::string hostsFile(const std::vector<protocol::HostsEntry>& entries) {
  std::string text;
  for (const protocol::HostsEntry& entry : entries) {
    text += entry.ip;
    for (const std::string& name : entry.names) {
      text += '\t';
      text += name;
    }
    if (entry.comment) {
      text += " # " + *entry.comment;
    }
    text += '\n';
  }
  return text;
}

void unmountQuietly(const std::string& target) {
  // EINVAL (not a mount point) and ENOENT (no such path) mean there is nothing to unmount. Other
  // failures, such as EBUSY, fall back to a lazy detach, which takes the mount out of the tree at
  // once.
  if (::umount2(target.c_str(), 0) < 0 && errno != EINVAL && errno != ENOENT) {
    ::umount2(target.c_str(), MNT_DETACH);
  }
}

}  // namespace

GuestSetup::GuestSetup(std::future<void> interfacesUp) : interfacesUp_(std::move(interfacesUp)) {}

GuestSetup::~GuestSetup() {
  if (cgroupProcs_ >= 0) {
    ::close(cgroupProcs_);
  }
}

void GuestSetup::apply(const protocol::SetupRequest& request) {
  if (applied_) {
    throw std::runtime_error("the machine is already set up");
  }
  // Set before the work starts, so a set-up that failed halfway cannot be tried again either.
  applied_ = true;
  // The network needs nothing of the rest: it is configured on the other processor meanwhile.
  // A failure of the rest is told first, as it comes first (leaving this scope waits for the
  // network and drops its failure).
  std::future<void> network = std::async(std::launch::async, [this, &request] {
    if (interfacesUp_.valid()) {
      // get() rethrows a failure of the boot's thread, so no interface is configured after one.
      interfacesUp_.get();
    }
    for (const protocol::Interface& interface : request.interfaces) {
      configureInterface(interface.macAddress, interface.address, interface.gateway);
    }
  });
  applyFilesAndMounts(request);
  // Waits for the network thread and rethrows its failure; apply() returns only when both halves
  // are done.
  network.get();
}

void GuestSetup::applyFilesAndMounts(const protocol::SetupRequest& request) {
  const std::string& hostname = request.hostname;
  if (!hostname.empty() && ::sethostname(hostname.data(), hostname.size()) < 0) {
    throwSystemError("set host name \"" + hostname + "\"");
  }
  makeDirectories("/etc");
  if (!request.hosts.empty()) {
    writeFile("/etc/hosts", hostsFile(request.hosts));
  }
  if (!request.nameservers.empty()) {
    std::string text;
    for (const std::string& server : request.nameservers) {
      text += "nameserver " + server + "\n";
    }
    writeFile("/etc/resolv.conf", text);
  }
  // Mounted in the request's order, so a mount inside another must come after it in the list.
  for (const protocol::Mount& mount : request.mounts) {
    addMount(mount);
  }
  // /dev/shm is the set-up's, so that a computer's own is mounted once, instead of replacing the
  // boot's: an unmount waits for an RCU grace period, some 5 ms under emulation.
  bool ownSharedMemory =
      std::any_of(request.mounts.begin(), request.mounts.end(),
                  [](const protocol::Mount& m) { return m.destination == "/dev/shm"; });
  if (!ownSharedMemory) {
    makeDirectories("/dev/shm");
    if (::mount("shm", "/dev/shm", "tmpfs", MS_NOSUID | MS_NODEV, "mode=1777") < 0) {
      throwSystemError("mount tmpfs at /dev/shm");
    }
  }
  makeDirectories("/sys/fs/cgroup");
  // EBUSY means that the boot has mounted it already, and that mount is kept.
  if (::mount("cgroup2", "/sys/fs/cgroup", "cgroup2", MS_NOSUID | MS_NODEV | MS_NOEXEC, nullptr) <
          0 &&
      errno != EBUSY) {
    throwSystemError("mount the cgroup filesystem");
  }
  if (request.memoryLimitBytes) {
    limitMemory(*request.memoryLimitBytes);
  }
}

void GuestSetup::addMount(const protocol::Mount& mount) {
  const std::string& destination = mount.destination;
  if (destination.empty() || destination.front() != '/') {
    throw std::runtime_error("mount destination \"" + destination + "\" is not absolute");
  }
  std::vector<std::string> options = mount.options;
  switch (mount.kind) {
    case protocol::MountKind::tmpfs:
      mountFilesystem(mount.source.empty() ? "tmpfs" : mount.source, destination, "tmpfs", options);
      break;
    case protocol::MountKind::hostFolder: {
      bool hasVersion = std::any_of(options.begin(), options.end(), [](const std::string& o) {
        return o.compare(0, 8, "version=") == 0;
      });
      options.push_back("trans=virtio");
      // The request's own protocol version wins; the default is added only when none is given.
      if (!hasVersion) {
        options.push_back("version=9p2000.L");
      }
      options.push_back("msize=262144");
      mountFilesystem(mount.source, destination, "9p", options);
      break;
    }
  }
  // Recorded only once mounted, so tearDown() does not try targets that failed.
  mountedTargets_.push_back(destination);
}

void GuestSetup::limitMemory(uint64_t bytes) {
  // The order matters: memory.max appears in the child cgroup only once its parent hands the
  // memory controller down.
  writeAttribute("/sys/fs/cgroup/cgroup.subtree_control", "+memory");
  makeDirectories(computerCgroup);
  writeAttribute(std::string(computerCgroup) + "/memory.max", std::to_string(bytes));
  cgroupProcs_ =
      ::open((std::string(computerCgroup) + "/cgroup.procs").c_str(), O_WRONLY | O_CLOEXEC);
  if (cgroupProcs_ < 0) {
    throwSystemError("open the computer's cgroup");
  }
}

std::string GuestSetup::tearDown() {
  ::sync();
  // An open file in the cgroup filesystem would keep it busy when it is unmounted below; -1 keeps
  // the destructor from closing the number again.
  if (cgroupProcs_ >= 0) {
    ::close(cgroupProcs_);
    cgroupProcs_ = -1;
  }
  // Last mounted, first unmounted, so that nested mounts go before the ones they lie in.
  for (auto target = mountedTargets_.rbegin(); target != mountedTargets_.rend(); ++target) {
    unmountQuietly(*target);
  }
  // Children stand before their parents here too. A /dev/shm already unmounted above gives EINVAL,
  // which is ignored.
  for (const char* target : {"/dev/shm", "/dev/pts", "/sys/fs/cgroup", "/sys", "/proc", "/dev"}) {
    unmountQuietly(target);
  }
  std::string error;
  // A failure is returned as text instead of thrown, so the final sync still runs.
  if (::mount(nullptr, "/", nullptr, MS_REMOUNT | MS_RDONLY, nullptr) < 0) {
    error = std::string("make the root filesystem read-only: ") + std::strerror(errno);
  }
  ::sync();
  return error;
}

}  // namespace guest
