#pragma once

// Mount options as a user writes them ("ro", "nosuid", "size=256m") split into the flags that
// mount(2) takes and the text the filesystem reads.

#include <string>
#include <vector>

namespace guest {

struct MountOptions {
  unsigned long flags = 0;
  std::string data;  // comma-separated, for the filesystem
};

MountOptions parseMountOptions(const std::vector<std::string>& options);

}  // namespace guest
