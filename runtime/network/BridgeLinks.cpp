/*
 * Creates, lists and deletes the host's network links. Bridges, listing and deletion go through
 * the `ip` program, while taps are made with ioctls. A bridge must exist before createTap can
 * attach to it, and createTap first removes a link that already has the tap's name.
 */
#include "runtime/network/BridgeLinks.h"

#include <fcntl.h>
#include <linux/if_tun.h>
#include <linux/sockios.h>
#include <net/if.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>

#include <nlohmann/json.hpp>

#include "runtime/Error.h"
#include "runtime/FileSystem.h"
#include "runtime/process/HostCommand.h"

namespace runtime {

bool linkExists(const std::string& name) {
  return ::if_nametoindex(name.c_str()) != 0;
}

std::vector<std::string> linksNamed(const std::string& prefix) {
  std::string text = runChecked("list network links", {"ip", "-json", "link", "show"});
  std::vector<std::string> names;
  try {
    // Empty output is read as an empty list, since parsing an empty text would throw.
    for (const nlohmann::json& link : nlohmann::json::parse(text.empty() ? "[]" : text)) {
      std::string name = link.value("ifname", "");
      if (name.compare(0, prefix.size(), prefix) == 0) {
        names.push_back(name);
      }
    }
  } catch (const nlohmann::json::exception& error) {
    throw Error(std::string("list network links: unexpected output of ip: ") + error.what());
  }
  return names;
}

void createBridge(const std::string& name, uint32_t gateway, const Ipv4Subnet& subnet) {
  std::string address = formatIpv4(gateway) + "/" + std::to_string(subnet.prefix);
  // One batch, so that a failure names the step that failed.
  runChecked("create bridge " + name, {"ip", "-batch", "-"},
             "link add name " + name + " type bridge\n" + "address add " + address + " broadcast " +
                 formatIpv4(subnet.broadcast()) + " dev " + name + "\n" + "link set dev " + name +
                 " up\n");
}

void createTap(const std::string& name, const std::string& bridge, uid_t uid, gid_t gid) {
  deleteLink(name);
  // IFNAMSIZ counts the terminating zero, so 15 characters is the longest name. The check keeps
  // the strncpy calls below from cutting a name short and so addressing another link.
  if (name.empty() || name.size() >= IFNAMSIZ || bridge.size() >= IFNAMSIZ) {
    throw Error("create tap " + name + ": the name or the bridge's name \"" + bridge +
                "\" is not a valid link name");
  }
  // Straight through the kernel's interfaces rather than `ip`: a computer's start waits for its
  // tap, and starting a program costs more than the whole set-up.
  auto fail = [&](const std::string& step) {
    return systemError("create tap " + name + ": " + step);
  };
  FileDescriptor tun(::open("/dev/net/tun", O_RDWR | O_CLOEXEC));
  if (tun.get() < 0) {
    throw fail("open /dev/net/tun");
  }
  ifreq device{};
  std::strncpy(device.ifr_name, name.c_str(), IFNAMSIZ - 1);
  device.ifr_flags = IFF_TAP | IFF_NO_PI;
  if (::ioctl(tun.get(), TUNSETIFF, &device) < 0) {
    throw fail("make the device");
  }
  // Persistence keeps the device alive after this handle closes at the end of the function; the
  // owner and group let a process of that user or group attach to it later without extra
  // privileges.
  if (::ioctl(tun.get(), TUNSETOWNER, static_cast<unsigned long>(uid)) < 0 ||
      ::ioctl(tun.get(), TUNSETGROUP, static_cast<unsigned long>(gid)) < 0 ||
      ::ioctl(tun.get(), TUNSETPERSIST, 1ul) < 0) {
    throw fail("give it to user " + std::to_string(uid));
  }
  // Until it is on the bridge and up, a failure takes the device away again with this handle.
  try {
    FileDescriptor control(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    if (control.get() < 0) {
      throw fail("open a control socket");
    }
    ifreq port{};
    std::strncpy(port.ifr_name, bridge.c_str(), IFNAMSIZ - 1);
    // SIOCBRADDIF takes the bridge by name and the new port by index, so both go into one request.
    // An index of 0 means the tap could not be found.
    port.ifr_ifindex = static_cast<int>(::if_nametoindex(name.c_str()));
    if (port.ifr_ifindex == 0 || ::ioctl(control.get(), SIOCBRADDIF, &port) < 0) {
      throw fail("put it on bridge " + bridge);
    }
    ifreq flags{};
    std::strncpy(flags.ifr_name, name.c_str(), IFNAMSIZ - 1);
    // The flags are read first because SIOCSIFFLAGS writes the whole set; setting IFF_UP alone
    // would clear the others.
    if (::ioctl(control.get(), SIOCGIFFLAGS, &flags) < 0) {
      throw fail("read its flags");
    }
    flags.ifr_flags = static_cast<short>(flags.ifr_flags | IFF_UP);
    if (::ioctl(control.get(), SIOCSIFFLAGS, &flags) < 0) {
      throw fail("bring it up");
    }
  } catch (...) {
    ::ioctl(tun.get(), TUNSETPERSIST, 0ul);
    // With persistence off, the device disappears when unwinding closes tun, its last handle.
    throw;
  }
}

void deleteLink(const std::string& name) {
  if (!linkExists(name)) {
    return;
  }
  CommandResult result = runCommand({"ip", "link", "delete", "dev", name});
  // A failed command counts only if the link is still there; one that vanished between the check
  // and the command is as good as deleted.
  if (result.exitCode != 0 && linkExists(name)) {
    throw Error("delete link " + name + ": " + result.errors);
  }
}

}  // namespace runtime
