#include "runtime/vm/SharedFolders.h"

#include <sys/stat.h>
#include <unistd.h>

#include "runtime/Error.h"
#include "runtime/vm/QemuProcess.h"

namespace runtime::vm {

std::vector<std::string> sharedFolderArguments(const std::vector<SharedFolder>& shares) {
  std::vector<std::string> arguments;
  for (size_t i = 0; i < shares.size(); ++i) {
    const SharedFolder& share = shares[i];
    std::string id = "fs" + std::to_string(i);
    // qemu (often root) must never hand the guest's owners and modes to the host: with
    // "passthrough" a computer made set-uid root files that any host user could run. With
    // "mapped-xattr" the guest's owner, group, mode and device number live in user.virtfs.*
    // extended attributes that the guest cannot reach, and the host file is always a plain file
    // or folder of qemu's own user, mode 0600 or 0700; a symbolic link or a device node made
    // inside is a plain file on the host as well. Host files without these attributes show their
    // real owners and modes inside, and stay readable and writable as far as qemu's user may.
    arguments.insert(
        arguments.end(),
        {"-fsdev",
         "local,id=" + id + ",path=" + escapeOption(share.hostPath.string()) +
             ",security_model=mapped-xattr" + (share.readOnly ? ",readonly=on" : ""),
         "-device", "virtio-9p-device,fsdev=" + id + ",mount_tag=" + escapeOption(share.tag)});
  }
  return arguments;
}

std::optional<std::string> shareWriter(const std::vector<SharedFolder>& shares) {
  const SharedFolder* first = nullptr;
  struct stat owner {};
  for (const SharedFolder& share : shares) {
    if (share.readOnly) {
      continue;
    }
    struct stat info {};
    if (::stat(share.hostPath.c_str(), &info) != 0) {
      throw systemError("virtual machine: shared folder \"" + share.hostPath.string() + "\"");
    }
    if (first == nullptr) {
      first = &share;
      owner = info;
    } else if (info.st_uid != owner.st_uid) {
      throw Error("virtual machine: the writable shared folders \"" + first->hostPath.string() +
                  "\" (user " + std::to_string(owner.st_uid) + ") and \"" +
                  share.hostPath.string() + "\" (user " + std::to_string(info.st_uid) +
                  ") belong to different users; a computer writes all its shares as one user");
    }
  }
  // Only root may change users; anyone else's qemu creates files as that user, the only one it
  // could write as anyway.
  if (first == nullptr || ::geteuid() != 0 || owner.st_uid == 0) {
    return std::nullopt;
  }
  return std::to_string(owner.st_uid) + ":" + std::to_string(owner.st_gid);
}

}  // namespace runtime::vm
