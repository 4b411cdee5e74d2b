#include "runtime/containers/RootFilesystemLock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>

#include "runtime/Error.h"

namespace runtime {

RootFilesystemLock::RootFilesystemLock(const std::filesystem::path& file) {
  descriptor_ = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  if (descriptor_ < 0) {
    throw systemError("open root filesystem \"" + file.string() + "\"");
  }
  if (::flock(descriptor_, LOCK_EX | LOCK_NB) != 0) {
    int error = errno;
    ::close(descriptor_);
    descriptor_ = -1;
    if (error == EWOULDBLOCK) {
      throw Error("root filesystem \"" + file.string() + "\" is in use by another virtual machine");
    }
    throw systemError("lock root filesystem \"" + file.string() + "\"", error);
  }
}

RootFilesystemLock::~RootFilesystemLock() {
  if (descriptor_ >= 0) {
    ::close(descriptor_);
  }
}

}  // namespace runtime
