#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace runtime::rootfs {

struct Timestamp {
  int64_t seconds = 0;
  uint32_t nanoseconds = 0;
};

// What an inode keeps of an archive entry besides its content.
struct InodeAttributes {
  uint32_t mode = 0;  // file type and permission bits (setuid, setgid and sticky included)
  uint32_t uid = 0;
  uint32_t gid = 0;
  Timestamp accessTime;
  Timestamp modificationTime;
  Timestamp changeTime;
  std::vector<std::pair<std::string, std::string>> extendedAttributes;  // full names: "user.x"
};

// One stretch of a file's bytes, as an archive hands them out. Offsets only grow; the gaps
// between stretches are holes.
class ContentSource {
 public:
  virtual ~ContentSource() = default;
  // False once the content is exhausted.
  virtual bool nextBlock(const void*& data, size_t& size, int64_t& offset) = 0;
};

}  // namespace runtime::rootfs
