#include "orvane_computers/FileWriter.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "runtime/Error.h"

namespace computers {

std::shared_ptr<FileWriter> FileWriter::openAppending(const std::filesystem::path& file) {
  // Output of a computer can hold anything its programs print: readable by the owner only.
  int handle = ::open(file.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
  if (handle < 0) {
    throw runtime::systemError("open log file \"" + file.string() + "\"");
  }
  return std::make_shared<FileWriter>(handle);
}

FileWriter::~FileWriter() {
  ::close(handle);
}

void FileWriter::write(std::string_view bytes) {
  std::lock_guard lock(writing);
  while (!bytes.empty()) {
    ssize_t written = ::write(handle, bytes.data(), bytes.size());
    if (written < 0 && errno == EINTR) {
      continue;
    }
    if (written <= 0) {
      return;  // a full disk or a closed handle loses the block; the computer runs on
    }
    bytes.remove_prefix(static_cast<size_t>(written));
  }
}

}  // namespace computers
