#pragma once

// The agent's small wrappers over the kernel's interfaces: files, folders, mounts, network
// interfaces. Failures are thrown as std::runtime_error with "what failed: why".

#include <cerrno>
#include <string>
#include <string_view>
#include <vector>

namespace guest {

[[noreturn]] void throwSystemError(const std::string& what, int errnum = errno);

// mkdir -p; existing folders are fine.
void makeDirectories(const std::string& path, unsigned mode = 0755);
std::string readFile(const std::string& path);
// Replaces the file (a symbolic link in its place is replaced, not followed). A file that holds
// that already, with that mode and owner, is left alone: on every boot the same /etc/hosts would
// otherwise cost a new inode, its blocks and a journal commit, some 30 ms under emulation.
void writeFile(const std::string& path, std::string_view contents, unsigned mode = 0644);
// Writes into an existing file such as a cgroup or sysfs attribute.
void writeAttribute(const std::string& path, std::string_view value);

// Mounts `source` of `type` at `target` (created when missing) with user-style options.
void mountFilesystem(const std::string& source, const std::string& target, const std::string& type,
                     const std::vector<std::string>& options);

// Brings up the interface that has `macAddress`, with an IPv4 address "a.b.c.d/prefix", and a
// default route through `gateway` when it is not empty.
void configureInterface(const std::string& macAddress, const std::string& address,
                        const std::string& gateway);
// The names of the network interfaces, from /sys/class/net.
std::vector<std::string> networkInterfaces();
// Brings up the loopback interface, whose failure is thrown, and the network cards `names`, so
// that their start (the slowest part of configuring one under software emulation) is over before
// the host's set-up asks for their addresses. A card that does not come up here is left to
// configureInterface, which tries again and tells why.
void bringUpInterfaces(const std::vector<std::string>& names);

}  // namespace guest
