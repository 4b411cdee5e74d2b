#pragma once

// Where a host program is: the one lookup of every child process the runtime starts (qemu,
// dnsmasq, ip, nft). Safe to call from any thread.

#include <filesystem>
#include <optional>
#include <string>

namespace runtime {

// `program` itself when it names a path (holds a "/"); otherwise the first executable file of
// that name in the folders of PATH, then in /usr/local/bin, /usr/sbin, /sbin, /usr/bin and /bin,
// which an unprivileged PATH often lacks; nullopt when it is nowhere to be found.
std::optional<std::filesystem::path> findProgram(const std::string& program);

}  // namespace runtime
