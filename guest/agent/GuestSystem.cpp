/*
 * Thin layer over the kernel calls that boot and set-up share: folders, files, kernel attributes,
 * mounts and network interfaces. Failures mostly become std::runtime_error through
 * throwSystemError(), which appends the errno text. Descriptors are held in a local owner, so they
 * are closed on the throwing paths as well. Interfaces are handled in two stages:
 * bringUpInterfaces() raises links by name, and configureInterface() later finds one by its MAC
 * address and gives it address, mask and route.
 */
#include "guest/agent/GuestSystem.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <net/if.h>
#include <net/route.h>
#include <netinet/in.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <stdexcept>

#include "guest/agent/MountOptions.h"

namespace guest {

namespace {

// Sole owner of a descriptor, closed at scope end. A negative one is accepted, so a failed open
// can be wrapped first and checked through get().
class FileDescriptor {
 public:
  explicit FileDescriptor(int fd) : fd_(fd) {}
  ~FileDescriptor() {
    if (fd_ >= 0) {
      ::close(fd_);
    }
  }
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

void writeAll(int fd, std::string_view data, const std::string& what) {
  // write() may take only part of the data; the view shrinks by what was taken until nothing is
  // left.
  while (!data.empty()) {
    ssize_t written = ::write(fd, data.data(), data.size());
    if (written < 0) {
      if (errno == EINTR) {
        continue;
      }
      throwSystemError(what);
    }
    data.remove_prefix(static_cast<size_t>(written));
  }
}

std::string formatMac(const unsigned char* bytes) {
  // Six pairs of hex digits and five colons make 17 characters, plus the terminating zero.
  char text[18];
  std::snprintf(text, sizeof text, "%02x:%02x:%02x:%02x:%02x:%02x", bytes[0], bytes[1], bytes[2],
                bytes[3], bytes[4], bytes[5]);
  return text;
}

std::string lowercase(std::string text) {
  for (char& c : text) {
    if (c >= 'A' && c <= 'Z') {
      c = static_cast<char>(c - 'A' + 'a');
    }
  }
  return text;
}

sockaddr_in inetAddress(in_addr_t address) {
  sockaddr_in result{};
  result.sin_family = AF_INET;
  result.sin_addr.s_addr = address;
  return result;
}

// The name of the interface with `macAddress` (lower case), or "". The names come from
// /sys/class/net: a netlink listing of the links (if_nameindex) runs far more kernel code, which
// software emulation pays for on every boot.
std::string interfaceWithMac(int sock, const std::string& macAddress) {
  DIR* folder = ::opendir("/sys/class/net");
  if (folder == nullptr) {
    throwSystemError("list the network interfaces");
  }
  std::string name;
  while (dirent* entry = ::readdir(folder)) {
    ifreq request{};
    // Skips "." and "..", and names too long for ifr_name with its terminator, which would be cut
    // to a different name.
    if (entry->d_name[0] == '.' || std::strlen(entry->d_name) >= IFNAMSIZ) {
      continue;
    }
    std::strncpy(request.ifr_name, entry->d_name, IFNAMSIZ - 1);
    // The socket only serves as a handle for the ioctl. An interface whose address cannot be read
    // is passed over; formatMac() writes lower case, hence the lower-case argument.
    if (::ioctl(sock, SIOCGIFHWADDR, &request) == 0 &&
        formatMac(reinterpret_cast<unsigned char*>(request.ifr_hwaddr.sa_data)) == macAddress) {
      name = entry->d_name;
      break;
    }
  }
  ::closedir(folder);
  return name;
}

void setFlagsUp(int sock, const std::string& name) {
  ifreq request{};
  std::strncpy(request.ifr_name, name.c_str(), IFNAMSIZ - 1);
  if (::ioctl(sock, SIOCGIFFLAGS, &request) < 0) {
    throwSystemError("read flags of interface " + name);
  }
  // The flags were read first because SIOCSIFFLAGS replaces the whole set; the others must be
  // written back as they were.
  request.ifr_flags |= IFF_UP | IFF_RUNNING;
  if (::ioctl(sock, SIOCSIFFLAGS, &request) < 0) {
    throwSystemError("bring up interface " + name);
  }
}

// The rest of the open file `fd` (read from `path`), to its end.
std::string readAll(int fd, const std::string& path) {
  std::string contents;
  char buffer[4096];
  while (true) {
    ssize_t got = ::read(fd, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) {
      continue;
    }
    if (got < 0) {
      throwSystemError("read \"" + path + "\"");
    }
    if (got == 0) {
      return contents;
    }
    contents.append(buffer, static_cast<size_t>(got));
  }
}

// Whether `path` is already what writeFile would leave there: a plain file of this process's
// owner and group, with `mode`, no other name, and exactly `contents`.
bool alreadyHolds(const std::string& path, std::string_view contents, unsigned mode) {
  // Only a plain file is opened: opening a device or a pipe could have effects of its own.
  struct stat info {};
  if (::lstat(path.c_str(), &info) < 0 || !S_ISREG(info.st_mode)) {
    return false;
  }
  // The path may have changed since lstat(): O_NOFOLLOW refuses a link, O_NONBLOCK keeps a pipe
  // from blocking the open, and fstat() below checks the file really opened.
  FileDescriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
  // The cheap checks come first; the contents are read only when owner, mode, link count and size
  // already match.
  if (fd.get() < 0 || ::fstat(fd.get(), &info) < 0 || !S_ISREG(info.st_mode) ||
      (info.st_mode & 07777) != mode || info.st_uid != ::geteuid() || info.st_gid != ::getegid() ||
      info.st_nlink != 1 || static_cast<uint64_t>(info.st_size) != contents.size()) {
    return false;
  }
  try {
    return readAll(fd.get(), path) == contents;
  } catch (const std::runtime_error&) {
    // An unreadable file counts as different, so writeFile() goes on to replace it.
    return false;
  }
}

}  // namespace

void throwSystemError(const std::string& what, int errnum) {
  throw std::runtime_error(what + ": " + std::strerror(errnum));
}

// Creates each missing level from the top. For "/a/b" the prefixes are "" (skipped), "/a" and
// "/a/b". Levels that exist are left as they are, mode included; an empty path ends in an error
// from stat().
void makeDirectories(const std::string& path, unsigned mode) {
  std::string partial;
  size_t start = 0;
  while (start <= path.size()) {
    size_t end = path.find('/', start);
    if (end == std::string::npos) {
      end = path.size();
    }
    partial = path.substr(0, end);
    if (!partial.empty() && ::mkdir(partial.c_str(), mode) < 0 && errno != EEXIST) {
      throwSystemError("create folder \"" + partial + "\"");
    }
    start = end + 1;
  }
  // mkdir() also gives EEXIST for a plain file, so only this check proves that the path is a
  // folder. stat() follows links, so a link to a folder passes.
  struct stat info {};
  if (::stat(path.c_str(), &info) < 0) {
    throwSystemError("create folder \"" + path + "\"");
  }
  if (!S_ISDIR(info.st_mode)) {
    throw std::runtime_error("create folder \"" + path + "\": not a folder");
  }
}

std::string readFile(const std::string& path) {
  FileDescriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0) {
    throwSystemError("open \"" + path + "\"");
  }
  return readAll(fd.get(), path);
}

// Replaces the file by rename, so a reader of `path` sees either the old contents or the new, not
// a part. Nothing is written when the file already matches.
void writeFile(const std::string& path, std::string_view contents, unsigned mode) {
  if (alreadyHolds(path, contents, mode)) {
    return;
  }
  // Beside the target, since rename() works only within one filesystem.
  std::string temporary = path + ".orvane-new";
  {
    FileDescriptor fd(
        ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, mode));
    if (fd.get() < 0) {
      throwSystemError("write \"" + path + "\"");
    }
    // The mode is set again after writing because open() applies the umask, and ignores the mode
    // when a leftover temporary file exists.
    writeAll(fd.get(), contents, "write \"" + path + "\"");
    ::fchmod(fd.get(), mode);
  }
  if (::rename(temporary.c_str(), path.c_str()) < 0) {
    // Saved first, as unlink() may overwrite errno before the message is built.
    int error = errno;
    ::unlink(temporary.c_str());
    throwSystemError("write \"" + path + "\"", error);
  }
}

// For files the kernel provides, such as those of a cgroup: opened without O_CREAT and written in
// place, since a rename cannot replace them.
void writeAttribute(const std::string& path, std::string_view value) {
  FileDescriptor fd(::open(path.c_str(), O_WRONLY | O_CLOEXEC));
  if (fd.get() < 0) {
    throwSystemError("open \"" + path + "\"");
  }
  writeAll(fd.get(), value, "write \"" + std::string(value) + "\" to \"" + path + "\"");
}

void mountFilesystem(const std::string& source, const std::string& target, const std::string& type,
                     const std::vector<std::string>& options) {
  makeDirectories(target);
  // Options are split into flag bits and a text for the filesystem; an empty text is passed as
  // null.
  MountOptions parsed = parseMountOptions(options);
  if (::mount(source.c_str(), target.c_str(), type.c_str(), parsed.flags,
              parsed.data.empty() ? nullptr : parsed.data.c_str()) < 0) {
    throwSystemError("mount " + type + " \"" + source + "\" at \"" + target + "\"");
  }
}

void configureInterface(const std::string& macAddress, const std::string& address,
                        const std::string& gateway) {
  size_t slash = address.find('/');
  std::string ip = address.substr(0, slash);
  // An address without a slash stands for a single host, /32.
  int prefix = 32;
  if (slash != std::string::npos) {
    prefix = std::atoi(address.c_str() + slash + 1);
  }
  in_addr ipValue{};
  if (::inet_pton(AF_INET, ip.c_str(), &ipValue) != 1 || prefix < 0 || prefix > 32) {
    throw std::runtime_error("interface address \"" + address + "\" is not IPv4 with a prefix");
  }
  in_addr gatewayValue{};
  if (!gateway.empty() && ::inet_pton(AF_INET, gateway.c_str(), &gatewayValue) != 1) {
    throw std::runtime_error("gateway \"" + gateway + "\" is not an IPv4 address");
  }

  // Both addresses were checked above, so malformed input fails before any interface is touched.
  FileDescriptor sock(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
  if (sock.get() < 0) {
    throwSystemError("open a network socket");
  }
  std::string name = interfaceWithMac(sock.get(), lowercase(macAddress));
  if (name.empty()) {
    throw std::runtime_error("no network interface has the MAC address " + macAddress);
  }

  ifreq request{};
  // Copies at most IFNAMSIZ - 1 bytes into a zeroed struct, so the name stays terminated.
  std::strncpy(request.ifr_name, name.c_str(), IFNAMSIZ - 1);
  sockaddr_in value = inetAddress(ipValue.s_addr);
  std::memcpy(&request.ifr_addr, &value, sizeof value);
  // The address goes before the mask: setting it makes the kernel choose a default mask, which the
  // next ioctl replaces.
  if (::ioctl(sock.get(), SIOCSIFADDR, &request) < 0) {
    throwSystemError("set address " + address + " on " + name);
  }
  // For /24, 1 << 8 is 256, less 1 is 255, inverted 0xffffff00, that is 255.255.255.0. Prefix 0 is
  // handled apart because shifting a 32-bit value by 32 is undefined.
  in_addr_t mask = prefix == 0 ? 0 : htonl(~((1u << (32 - prefix)) - 1) & 0xffffffffu);
  value = inetAddress(mask);
  std::memcpy(&request.ifr_netmask, &value, sizeof value);
  if (::ioctl(sock.get(), SIOCSIFNETMASK, &request) < 0) {
    throwSystemError("set prefix of " + address + " on " + name);
  }
  setFlagsUp(sock.get(), name);

  if (!gateway.empty()) {
    rtentry route{};
    value = inetAddress(INADDR_ANY);
    std::memcpy(&route.rt_dst, &value, sizeof value);
    std::memcpy(&route.rt_genmask, &value, sizeof value);
    value = inetAddress(gatewayValue.s_addr);
    std::memcpy(&route.rt_gateway, &value, sizeof value);
    route.rt_flags = RTF_UP | RTF_GATEWAY;
    route.rt_dev = name.data();
    // EEXIST means the same route is there already, which is as good as adding it.
    if (::ioctl(sock.get(), SIOCADDRT, &route) < 0 && errno != EEXIST) {
      throwSystemError("add default route via " + gateway + " on " + name);
    }
  }
}

std::vector<std::string> networkInterfaces() {
  std::vector<std::string> names;
  DIR* folder = ::opendir("/sys/class/net");
  if (folder == nullptr) {
    // An unreadable folder gives an empty list instead of an error; bringUpInterfaces() then
    // raises just the loopback.
    return names;
  }
  while (dirent* entry = ::readdir(folder)) {
    if (entry->d_name[0] != '.' && std::strlen(entry->d_name) < IFNAMSIZ) {
      names.emplace_back(entry->d_name);
    }
  }
  ::closedir(folder);
  return names;
}

void bringUpInterfaces(const std::vector<std::string>& names) {
  FileDescriptor sock(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
  if (sock.get() < 0) {
    throwSystemError("open a network socket");
  }
  // The loopback's failure is thrown, unlike those of the others below.
  setFlagsUp(sock.get(), "lo");
  for (const std::string& name : names) {
    // One interface's failure must not stop the rest. For an interface the request names,
    // configureInterface() raises the link again and reports the failure then.
    try {
      if (name != "lo") {
        setFlagsUp(sock.get(), name);
      }
    } catch (const std::runtime_error&) {
    }
  }
}

}  // namespace guest
