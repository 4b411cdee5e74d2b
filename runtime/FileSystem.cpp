#include "runtime/FileSystem.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include <system_error>

#include "runtime/Error.h"

namespace runtime {

void createPrivateFolder(const std::filesystem::path& folder) {
  auto fail = [&](const std::string& why) {
    return Error("create folder \"" + folder.string() + "\": " + why);
  };
  std::vector<std::filesystem::path> missing;
  std::error_code error;
  for (std::filesystem::path level = folder.lexically_normal();
       !level.empty() && !std::filesystem::exists(level, error); level = level.parent_path()) {
    missing.push_back(level);
    if (level == level.parent_path())
      break;
  }
  for (auto level = missing.rbegin(); level != missing.rend(); ++level) {
    if (::mkdir(level->c_str(), 0700) != 0 && errno != EEXIST)
      throw fail(std::strerror(errno));
  }
  if (!std::filesystem::is_directory(folder, error))
    throw fail(error ? error.message() : "a file of that name is in the way");
  if (::chmod(folder.c_str(), 0700) != 0)
    throw fail(std::strerror(errno));
}

FileDescriptor::~FileDescriptor() {
  if (fd_ >= 0)
    ::close(fd_);
}

PipeEnds makePipe(const std::string& failure) {
  int ends[2] = {-1, -1};
  if (::pipe2(ends, O_CLOEXEC) != 0) {
    throw systemError(failure);
  }
  return {FileDescriptor(ends[0]), FileDescriptor(ends[1])};
}

int FileDescriptor::close() {
  const int result = ::close(fd_);
  fd_ = -1;
  return result;
}

}  // namespace runtime
