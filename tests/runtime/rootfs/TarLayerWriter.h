#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

struct archive;

namespace rootfs_test {

enum class Compression { none, gzip, zstd };

struct EntryOptions {
  uint32_t mode = 0644;  // permission bits (setuid, setgid, sticky included)
  uint32_t uid = 0;
  uint32_t gid = 0;
  int64_t mtime = 1700000000;
  std::vector<std::pair<std::string, std::string>> xattrs;
};

// Writes a layer blob the way image builders do (pax tar, optionally compressed), one entry per
// call. Finished when destroyed or closed.
class TarLayerWriter {
 public:
  using Options = EntryOptions;

  TarLayerWriter(const std::filesystem::path& blob, Compression compression = Compression::gzip);
  ~TarLayerWriter();

  void file(const std::string& path, const std::string& content, const Options& options = {});
  void folder(const std::string& path,
              const Options& options = {
                  .mode = 0755, .uid = 0, .gid = 0, .mtime = 1700000000, .xattrs = {}});
  void symlink(const std::string& path, const std::string& target, const Options& options = {});
  void hardlink(const std::string& path, const std::string& target);
  // type: 'c' character device, 'b' block device, 'p' FIFO.
  void special(const std::string& path, char type, uint32_t major = 0, uint32_t minor = 0,
               const Options& options = {});
  // A file of `size` bytes that holds `chunks` (offset, bytes) and holes elsewhere.
  void sparseFile(const std::string& path, uint64_t size,
                  const std::vector<std::pair<uint64_t, std::string>>& chunks);
  void close();

 private:
  struct archive* archive_ = nullptr;
};

}  // namespace rootfs_test
