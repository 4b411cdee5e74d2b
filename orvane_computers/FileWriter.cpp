#include "orvane_computers/FileWriter.h"

#include <unistd.h>

#include <cerrno>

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
