#include "orvane_computers/FileWriter.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "runtime/Error.h"

namespace computers {

namespace {

// Output of a computer can hold anything its programs print: readable by the owner only.
int openLog(const std::filesystem::path& file) {
  return ::open(file.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
}

}  // namespace

std::shared_ptr<FileWriter> FileWriter::openAppending(const std::filesystem::path& file,
                                                      uint64_t limitBytes) {
  int handle = openLog(file);
  struct stat info {};
  if (handle < 0 || ::fstat(handle, &info) != 0) {
    runtime::Error error = runtime::systemError("open log file \"" + file.string() + "\"");
    if (handle >= 0) {
      ::close(handle);
    }
    throw error;
  }
  return std::shared_ptr<FileWriter>(
      new FileWriter(file, handle, static_cast<uint64_t>(info.st_size), limitBytes));
}

FileWriter::FileWriter(std::filesystem::path file, int handle, uint64_t size, uint64_t limitBytes)
    : file(std::move(file)), limitBytes(limitBytes), handle(handle), size(size) {}

FileWriter::~FileWriter() {
  ::close(handle);
}

void FileWriter::startNewFile() {
  std::filesystem::path earlier = file;
  earlier += ".1";
  int next = ::rename(file.c_str(), earlier.c_str()) == 0 ? openLog(file) : -1;
  if (next >= 0) {
    ::close(handle);
    handle = next;
  } else if (::ftruncate(handle, 0) != 0) {
    return;  // nothing more can be done for the bound; the block is still written
  }
  // Where no new file can be made the full one is emptied instead: the bound holds either way.
  size = 0;
}

void FileWriter::write(std::string_view bytes) {
  std::lock_guard lock(writing);
  if (size > 0 && size + bytes.size() > limitBytes) {
    startNewFile();
  }
  while (!bytes.empty()) {
    ssize_t written = ::write(handle, bytes.data(), bytes.size());
    if (written < 0 && errno == EINTR) {
      continue;
    }
    if (written <= 0) {
      return;  // a full disk or a closed handle loses the block; the computer runs on
    }
    bytes.remove_prefix(static_cast<size_t>(written));
    size += static_cast<uint64_t>(written);
  }
}

}  // namespace computers
