/*
 * Writes the bytes to a temporary neighbour of the target and renames it into place once complete.
 * The order is permissions, bytes, optional flush, close, rename. A failed step after the
 * temporary file exists removes it before throwing, so nothing but the rename touches the target.
 */
#include "Sources/LauncherCore/AtomicFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <system_error>

namespace launcher {

namespace {

[[noreturn]] void fail(const std::filesystem::path& file, int error) {
  throw std::system_error(error, std::generic_category(), "write \"" + file.string() + "\"");
}

}  // namespace

void writeFileAtomically(const std::filesystem::path& file, std::string_view bytes,
                         Durability durability) {
  std::filesystem::path folder = file.parent_path();
  if (folder.empty())
    folder = ".";
  std::string pattern = (folder / ("." + file.filename().string() + ".XXXXXX")).string();
  // mkostemp fills in the X's, so from here on pattern holds the real name.
  int fd = mkostemp(pattern.data(), O_CLOEXEC);
  if (fd < 0)
    fail(file, errno);

  // The error is passed by value, so close and unlink cannot overwrite the errno being reported.
  auto abandon = [&](int error) {
    close(fd);
    unlink(pattern.c_str());
    fail(file, error);
  };

  mode_t mode = 0644;
  struct stat existing {};
  if (stat(file.c_str(), &existing) == 0)
    mode = existing.st_mode & 07777;
  // mkostemp creates the file as 0600, so the wanted mode is set explicitly, before the file
  // becomes visible under its final name.
  if (fchmod(fd, mode) != 0)
    abandon(errno);

  const char* next = bytes.data();
  size_t left = bytes.size();
  while (left > 0) {
    ssize_t written = write(fd, next, left);
    if (written < 0) {
      if (errno == EINTR)
        continue;
      abandon(errno);
    }
    // write may take fewer bytes than asked; the loop continues with the rest.
    next += written;
    left -= static_cast<size_t>(written);
  }
  if (durability == Durability::flushed && fsync(fd) != 0)
    abandon(errno);
  if (close(fd) != 0) {
    int error = errno;
    unlink(pattern.c_str());
    fail(file, error);
  }
  if (rename(pattern.c_str(), file.c_str()) != 0) {
    int error = errno;
    unlink(pattern.c_str());
    fail(file, error);
  }
}

}  // namespace launcher
