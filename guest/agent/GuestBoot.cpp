#include "guest/agent/GuestBoot.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <exception>
#include <future>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "guest/agent/GuestSetup.h"
#include "guest/agent/GuestSystem.h"

namespace guest {

namespace {

constexpr const char* rootDiskSerial = "orvane-root";
constexpr const char* agentPortName = "orvane.agent";
constexpr const char* newRoot = "/mnt";

std::string trimmed(std::string text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ' || text.back() == '\0')) {
    text.pop_back();
  }
  return text;
}

// Whether the file `path` holds `value` (trailing blanks aside); an unreadable one does not.
bool holds(const std::string& path, const std::string& value) {
  try {
    return trimmed(readFile(path)) == value;
  } catch (const std::exception&) {
    return false;
  }
}

// The entry of `folder` whose `attribute` file holds `value`, or "". The entry `usual` is looked
// at first: a disk's serial is read from the device itself, a round trip to the host each.
std::string findByAttribute(const std::string& folder, const std::string& attribute,
                            const std::string& value, const std::string& usual) {
  if (!usual.empty() && holds(folder + "/" + usual + "/" + attribute, value)) {
    return usual;
  }
  DIR* dir = ::opendir(folder.c_str());
  if (dir == nullptr) {
    return {};
  }
  std::string match;
  while (dirent* entry = ::readdir(dir)) {
    if (entry->d_name[0] != '.' && entry->d_name != usual &&
        holds(folder + "/" + entry->d_name + "/" + attribute, value)) {
      match = entry->d_name;
      break;
    }
  }
  ::closedir(dir);
  return match;
}

// Devices are probed before init runs, but a port's name comes from the host a moment later: look
// often, as each look is cheap, for up to five seconds.
std::string waitForDevice(const std::string& folder, const std::string& attribute,
                          const std::string& value, const std::string& what,
                          const std::string& usual = "") {
  for (int attempt = 0; attempt < 1000; ++attempt) {
    std::string name = findByAttribute(folder, attribute, value, usual);
    if (!name.empty()) {
      return "/dev/" + name;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  throw std::runtime_error("no " + what + " (" + attribute + " \"" + value + "\" under " + folder +
                           ")");
}

void mountKernelFilesystem(const char* type, const char* target, unsigned long flags,
                           const char* data = nullptr) {
  makeDirectories(target);
  if (::mount(type, target, type, flags, data) < 0 && errno != EBUSY) {
    throwSystemError(std::string("mount ") + type + " at " + target);
  }
}

void linkIfMissing(const char* target, const char* path) {
  struct stat info {};
  if (::lstat(path, &info) < 0) {
    ::symlink(target, path);
  }
}

// The cgroup filesystem with the memory controller on, and the computer's cgroup made, whose
// memory accounting takes a while to set up under emulation. A failure shows again, with its
// reason, in the set-up that needs the controller.
// favordynmods: moving a process into a cgroup then needs no RCU grace period, which each process
// start waited for, at the price of a little more work in every fork and exit.
void enableMemoryController() {
  try {
    mountKernelFilesystem("cgroup2", "/sys/fs/cgroup", MS_NOSUID | MS_NODEV | MS_NOEXEC,
                          "favordynmods");
    writeAttribute("/sys/fs/cgroup/cgroup.subtree_control", "+memory");
    makeDirectories(computerCgroup);
  } catch (const std::exception&) {
  }
}

// The kernel's filesystems a computer's programs expect besides /dev and /sys, mounted on the
// init disk's folders: they move into the root with them. /dev/shm is the set-up's (GuestSetup).
void mountProcAndTerminals() {
  mountKernelFilesystem("proc", "/proc", MS_NOSUID | MS_NODEV | MS_NOEXEC);
  makeDirectories("/dev/pts");
  if (::mount("devpts", "/dev/pts", "devpts", MS_NOSUID | MS_NOEXEC,
              "gid=5,mode=620,ptmxmode=666") < 0 &&
      errno != EBUSY) {
    throwSystemError("mount devpts at /dev/pts");
  }
  linkIfMissing("/proc/self/fd", "/dev/fd");
  linkIfMissing("/proc/self/fd/0", "/dev/stdin");
  linkIfMissing("/proc/self/fd/1", "/dev/stdout");
  linkIfMissing("/proc/self/fd/2", "/dev/stderr");
  linkIfMissing("pts/ptmx", "/dev/ptmx");
}

void openConsole() {
  if (::fcntl(1, F_GETFD) >= 0 && ::fcntl(2, F_GETFD) >= 0) {
    return;
  }
  int console = ::open("/dev/console", O_RDWR | O_NOCTTY);
  if (console < 0) {
    return;
  }
  for (int fd = 0; fd <= 2; ++fd) {
    if (::fcntl(fd, F_GETFD) < 0) {
      ::dup2(console, fd);
    }
  }
  if (console > 2) {
    ::close(console);
  }
}

// Reads the files of `etc` (an open descriptor, closed here) that the set-up compares and the
// first process start reads, and throws the bytes away: they are then in the page cache when they
// are read for real. Failures are left to that read.
void readEtcAhead(int etc) {
  char buffer[16384];
  for (const char* name : {"passwd", "group", "hosts", "resolv.conf"}) {
    int fd = ::openat(etc, name, O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
      continue;
    }
    while (::read(fd, buffer, sizeof buffer) > 0) {
    }
    ::close(fd);
  }
  ::close(etc);
}

}  // namespace

int GuestBoot::enterRoot() {
  ::umask(022);
  if (::mount("devtmpfs", "/dev", "devtmpfs", MS_NOSUID, "mode=0755") < 0 && errno != EBUSY) {
    throwSystemError("mount devtmpfs at /dev");
  }
  openConsole();
  if (::mount("sysfs", "/sys", "sysfs", MS_NOSUID | MS_NODEV | MS_NOEXEC, nullptr) < 0 &&
      errno != EBUSY) {
    throwSystemError("mount sysfs at /sys");
  }
  // What needs nothing of the root disk runs on the other processor while the disk is found and
  // mounted: the network interfaces come up, the memory controller is turned on and the kernel's
  // other filesystems are mounted on the init disk's folders, from where they move into the root
  // with /dev and /sys.
  std::promise<void> mounted;
  kernelFilesystemsMounted_ = mounted.get_future();
  prepared_ = std::async(std::launch::async, [mounted = std::move(mounted)]() mutable {
    std::vector<std::string> interfaces = networkInterfaces();
    enableMemoryController();
    try {
      mountProcAndTerminals();
      mounted.set_value();
    } catch (...) {
      mounted.set_exception(std::current_exception());
    }
    bringUpInterfaces(interfaces);
  });

  // The root disk first: the port's name may still be on its way from the host meanwhile. The
  // host adds the root disk second, after the init disk, so the kernel usually names it vdb.
  std::string disk = waitForDevice("/sys/block", "serial", rootDiskSerial, "root disk", "vdb");
  if (::mount(disk.c_str(), newRoot, "ext4", 0, nullptr) < 0) {
    throwSystemError("mount the root filesystem " + disk + " at " + newRoot);
  }
  // The set-up and the first start of a process read files of /etc: read them from the emulated
  // disk on another thread meanwhile. The folder is opened here, as the root changes under the
  // thread.
  int etc = ::open((std::string(newRoot) + "/etc").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (etc >= 0) {
    readAhead_ = std::async(std::launch::async, readEtcAhead, etc);
  }
  std::string portDevice =
      waitForDevice("/sys/class/virtio-ports", "name", agentPortName, "host channel port");
  int port = ::open(portDevice.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
  if (port < 0) {
    throwSystemError("open the host channel " + portDevice);
  }
  kernelFilesystemsMounted_.get();
  for (const char* folder : {"/dev", "/proc", "/sys"}) {
    std::string target = newRoot + std::string(folder);
    makeDirectories(target);
    if (::mount(folder, target.c_str(), nullptr, MS_MOVE, nullptr) < 0) {
      throwSystemError(std::string("move ") + folder + " into the root filesystem");
    }
  }
  if (::chdir(newRoot) < 0 || ::mount(".", "/", nullptr, MS_MOVE, nullptr) < 0 ||
      ::chroot(".") < 0 || ::chdir("/") < 0) {
    throwSystemError("make the root filesystem the machine's root");
  }
  return port;
}

std::future<void> GuestBoot::interfacesUp() {
  return std::move(prepared_);
}

}  // namespace guest
