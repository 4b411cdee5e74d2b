/*
 * Looks each mount option up in a table of flag names: a match changes the flag bits, and the
 * others are joined with commas, in their given order, for the filesystem.
 */
#include "guest/agent/MountOptions.h"

#include <sys/mount.h>

#include <string_view>

namespace guest {

namespace {

struct FlagOption {
  std::string_view name;
  unsigned long set;
  unsigned long clear;
};

// "defaults" changes no bits; its entry keeps the word out of the filesystem's text.
constexpr FlagOption flagOptions[] = {
    {"ro", MS_RDONLY, 0},         {"rw", 0, MS_RDONLY},
    {"nosuid", MS_NOSUID, 0},     {"suid", 0, MS_NOSUID},
    {"nodev", MS_NODEV, 0},       {"dev", 0, MS_NODEV},
    {"noexec", MS_NOEXEC, 0},     {"exec", 0, MS_NOEXEC},
    {"sync", MS_SYNCHRONOUS, 0},  {"async", 0, MS_SYNCHRONOUS},
    {"dirsync", MS_DIRSYNC, 0},   {"noatime", MS_NOATIME, 0},
    {"atime", 0, MS_NOATIME},     {"nodiratime", MS_NODIRATIME, 0},
    {"relatime", MS_RELATIME, 0}, {"strictatime", MS_STRICTATIME, 0},
    {"defaults", 0, 0},
};

}  // namespace

MountOptions parseMountOptions(const std::vector<std::string>& options) {
  MountOptions result;
  for (const std::string& option : options) {
    if (option.empty()) {
      continue;
    }
    bool isFlag = false;
    for (const auto& flag : flagOptions) {
      if (option == flag.name) {
        // Options apply in order, so "ro" followed by "rw" sets MS_RDONLY and then clears it,
        // leaving 0.
        result.flags = (result.flags | flag.set) & ~flag.clear;
        isFlag = true;
        break;
      }
    }
    // Only a whole, same-case name counts as a flag, so "size=256m" and unknown words go to the
    // filesystem.
    if (!isFlag) {
      if (!result.data.empty()) {
        result.data += ',';
      }
      result.data += option;
    }
  }
  return result;
}

}  // namespace guest
