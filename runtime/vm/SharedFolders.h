#pragma once

// Host folders shared into a machine over virtio-9p, made so that a computer can never plant on
// the host a set-uid or set-gid file, a device node, or a file owned by anyone but the folder's
// owner, while inside it still sees the owners and modes it gave its files.
//
// Pure functions of their arguments and the host's file system; safe from any thread.

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace runtime::vm {

// A host folder shared into the machine; the agent mounts it by tag.
struct SharedFolder {
  std::string tag;  // at most 31 characters
  std::filesystem::path hostPath;
  bool readOnly = false;
};

// qemu's -fsdev and -device arguments for the shares, in order.
std::vector<std::string> sharedFolderArguments(const std::vector<SharedFolder>& shares);

// The user ("uid:gid") qemu must change to once its devices are set up, so that every file a
// computer creates in a writable share belongs to the share's owner; none when that is already
// the service's own user, when nothing is writable, or when the service cannot change users.
// Throws Error when the writable shares belong to different users, or one cannot be examined.
std::optional<std::string> shareWriter(const std::vector<SharedFolder>& shares);

}  // namespace runtime::vm
