#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace rootfs_test {

struct CommandResult {
  int exitCode = -1;
  std::string output;  // standard output and error together
};

// Runs a shell command; its standard error joins the output unless `withErrors` is false.
CommandResult runCommand(const std::string& command, bool withErrors = true);

// What debugfs reports of one inode.
struct InodeReport {
  uint32_t inode = 0;
  std::string type;   // "regular", "directory", "symlink", "character special", "block special",
                      // "FIFO"
  uint32_t mode = 0;  // permission bits as debugfs prints them (setuid etc. included)
  uint32_t uid = 0;
  uint32_t gid = 0;
  uint64_t size = 0;
  uint32_t links = 0;
  uint64_t blockCount = 0;  // 512-byte sectors
  int64_t mtime = 0;
  std::string device;  // "major:minor" in decimal, devices only
};

// Reads an ext4 image with e2fsprogs' own tools, never through our code.
class Ext4Inspector {
 public:
  explicit Ext4Inspector(std::filesystem::path image) : image_(std::move(image)) {}

  // e2fsck -fn: exit code 0 and its report.
  CommandResult check() const;
  std::optional<InodeReport> stat(const std::string& path) const;
  std::string content(const std::string& path) const;
  std::string linkTarget(const std::string& path) const;
  std::map<std::string, std::string> extendedAttributes(const std::string& path) const;
  // Names in a folder, "." and ".." left out.
  std::vector<std::string> list(const std::string& path) const;
  // debugfs output of any request.
  std::string debugfs(const std::string& request) const;

 private:
  std::filesystem::path image_;
};

}  // namespace rootfs_test
