#include "guest/agent/GuestSetup.h"

#include <fcntl.h>
#include <sys/mount.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <stdexcept>

#include "guest/agent/BackgroundTask.h"
#include "guest/agent/GuestSystem.h"

namespace guest {

namespace {

using nlohmann::json;

std::string hostsFile(const json& entries) {
  std::string text;
  for (const json& entry : entries) {
    text += entry.at("ip").get<std::string>();
    for (const json& name : entry.at("names")) {
      text += '\t';
      text += name.get<std::string>();
    }
    if (entry.contains("comment")) {
      text += " # " + entry["comment"].get<std::string>();
    }
    text += '\n';
  }
  return text;
}

void unmountQuietly(const std::string& target) {
  if (::umount2(target.c_str(), 0) < 0 && errno != EINVAL && errno != ENOENT) {
    ::umount2(target.c_str(), MNT_DETACH);
  }
}

}  // namespace

GuestSetup::~GuestSetup() {
  if (cgroupProcs_ >= 0) {
    ::close(cgroupProcs_);
  }
}

void GuestSetup::apply(const json& request) {
  if (applied_) {
    throw std::runtime_error("the machine is already set up");
  }
  applied_ = true;
  struct Interface {
    std::string macAddress, address, gateway;
  };
  std::vector<Interface> interfaces;
  for (const json& interface : request.value("interfaces", json::array())) {
    interfaces.push_back({interface.at("mac").get<std::string>(),
                          interface.at("address").get<std::string>(),
                          interface.value("gateway", "")});
  }
  // The network needs nothing of the rest: it is configured on the other processor meanwhile.
  // A failure of the rest is told first, as it comes first.
  BackgroundTask network([&interfaces] {
    for (const Interface& interface : interfaces) {
      configureInterface(interface.macAddress, interface.address, interface.gateway);
    }
  });
  try {
    applyFilesAndMounts(request);
  } catch (...) {
    try {
      network.wait();
    } catch (...) {
    }
    throw;
  }
  network.wait();
}

void GuestSetup::applyFilesAndMounts(const json& request) {
  std::string hostname = request.value("hostname", "");
  if (!hostname.empty() && ::sethostname(hostname.data(), hostname.size()) < 0) {
    throwSystemError("set host name \"" + hostname + "\"");
  }
  makeDirectories("/etc");
  if (request.contains("hosts")) {
    writeFile("/etc/hosts", hostsFile(request["hosts"]));
  }
  if (request.contains("nameservers") && !request["nameservers"].empty()) {
    std::string text;
    for (const json& server : request["nameservers"]) {
      text += "nameserver " + server.get<std::string>() + "\n";
    }
    writeFile("/etc/resolv.conf", text);
  }
  for (const json& mount : request.value("mounts", json::array())) {
    mountShare(mount);
  }
  makeDirectories("/sys/fs/cgroup");
  if (::mount("cgroup2", "/sys/fs/cgroup", "cgroup2", MS_NOSUID | MS_NODEV | MS_NOEXEC, nullptr) <
          0 &&
      errno != EBUSY) {
    throwSystemError("mount the cgroup filesystem");
  }
  if (request.contains("memoryLimit")) {
    limitMemory(request["memoryLimit"].get<uint64_t>());
  }
}

void GuestSetup::mountShare(const json& mount) {
  std::string type = mount.at("type").get<std::string>();
  std::string source = mount.value("source", "");
  std::string destination = mount.at("destination").get<std::string>();
  auto options = mount.value("options", std::vector<std::string>());
  if (destination.empty() || destination.front() != '/') {
    throw std::runtime_error("mount destination \"" + destination + "\" is not absolute");
  }
  if (destination == "/dev/shm") {
    unmountQuietly(destination);
  }
  if (type == "tmpfs") {
    mountFilesystem(source.empty() ? "tmpfs" : source, destination, "tmpfs", options);
  } else if (type == "9p") {
    bool hasVersion = std::any_of(options.begin(), options.end(), [](const std::string& o) {
      return o.compare(0, 8, "version=") == 0;
    });
    options.push_back("trans=virtio");
    if (!hasVersion) {
      options.push_back("version=9p2000.L");
    }
    options.push_back("msize=262144");
    mountFilesystem(source, destination, "9p", options);
  } else {
    throw std::runtime_error("mount of type \"" + type + "\" at \"" + destination +
                             "\" is not supported");
  }
  mountedTargets_.push_back(destination);
}

void GuestSetup::limitMemory(uint64_t bytes) {
  writeAttribute("/sys/fs/cgroup/cgroup.subtree_control", "+memory");
  makeDirectories("/sys/fs/cgroup/computer");
  writeAttribute("/sys/fs/cgroup/computer/memory.max", std::to_string(bytes));
  cgroupProcs_ = ::open("/sys/fs/cgroup/computer/cgroup.procs", O_WRONLY | O_CLOEXEC);
  if (cgroupProcs_ < 0) {
    throwSystemError("open the computer's cgroup");
  }
}

std::string GuestSetup::tearDown() {
  ::sync();
  if (cgroupProcs_ >= 0) {
    ::close(cgroupProcs_);
    cgroupProcs_ = -1;
  }
  for (auto target = mountedTargets_.rbegin(); target != mountedTargets_.rend(); ++target) {
    unmountQuietly(*target);
  }
  for (const char* target : {"/dev/shm", "/dev/pts", "/sys/fs/cgroup", "/sys", "/proc", "/dev"}) {
    unmountQuietly(target);
  }
  std::string error;
  if (::mount(nullptr, "/", nullptr, MS_REMOUNT | MS_RDONLY, nullptr) < 0) {
    error = std::string("make the root filesystem read-only: ") + std::strerror(errno);
  }
  ::sync();
  return error;
}

}  // namespace guest
