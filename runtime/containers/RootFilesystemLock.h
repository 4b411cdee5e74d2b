#pragma once

// Keeps two virtual machines from opening one root filesystem at once, also across processes:
// an exclusive flock(2) on the ext4 file, held while the object lives. (qemu's own image locks
// would refuse too, but only once the machine is half built and with a message about qemu.)

#include <filesystem>

namespace runtime {

class RootFilesystemLock {
 public:
  // Takes the lock or throws runtime::Error naming the file when another holder has it.
  explicit RootFilesystemLock(const std::filesystem::path& file);
  ~RootFilesystemLock();
  RootFilesystemLock(const RootFilesystemLock&) = delete;
  RootFilesystemLock& operator=(const RootFilesystemLock&) = delete;

 private:
  int descriptor_ = -1;
};

}  // namespace runtime
