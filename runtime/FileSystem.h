#pragma once

#include <filesystem>
#include <string>
#include <utility>

// Small pieces of POSIX file handling that several parts of the system share.

namespace runtime {

// Creates a folder and its missing parents, each readable by its owner only (0700), and makes an
// existing folder 0700 too: the service keeps images, disks and logs of its computers there.
// Throws Error "create folder \"<path>\": <why>".
void createPrivateFolder(const std::filesystem::path& folder);

// An open file descriptor, closed when it goes out of scope. A negative value holds nothing.
class FileDescriptor {
 public:
  explicit FileDescriptor(int fd) : fd_(fd) {}
  ~FileDescriptor();
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;
  FileDescriptor(FileDescriptor&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}

  int get() const { return fd_; }
  // Closes now, so that the caller sees a failing close (a delayed write error) that the
  // destructor would lose; returns what close(2) returned.
  int close();

 private:
  int fd_;
};

// The two ends of a new pipe, neither kept across exec.
struct PipeEnds {
  FileDescriptor read;
  FileDescriptor write;
};
// Throws Error "<failure>: <why>".
PipeEnds makePipe(const std::string& failure);

}  // namespace runtime
