#include "runtime/FileSystem.h"

#include <unistd.h>

#include <system_error>

#include "runtime/Error.h"

namespace runtime {

void createFolder(const std::filesystem::path& folder) {
  std::error_code error;
  std::filesystem::create_directories(folder, error);
  if (error)
    throw Error("create folder \"" + folder.string() + "\": " + error.message());
}

FileDescriptor::~FileDescriptor() {
  if (fd_ >= 0)
    ::close(fd_);
}

int FileDescriptor::close() {
  const int result = ::close(fd_);
  fd_ = -1;
  return result;
}

}  // namespace runtime
