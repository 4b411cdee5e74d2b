/*
 * Creates a uniquely named folder with mkdtemp and deletes the whole tree in the destructor.
 */
#include "tests/support/TemporaryFolder.h"

#include <stdlib.h>

#include <stdexcept>

namespace testsupport {

TemporaryFolder::TemporaryFolder(const std::string& prefix) {
  std::string pattern = (std::filesystem::temp_directory_path() / (prefix + "-XXXXXX")).string();
  // mkdtemp replaces the six X in pattern itself, which then holds the real path.
  if (mkdtemp(pattern.data()) == nullptr)
    throw std::runtime_error("cannot make a temporary folder " + pattern);
  path_ = pattern;
}

TemporaryFolder::~TemporaryFolder() {
  // Taking an error_code keeps a failed removal from throwing out of the destructor.
  std::error_code error;
  std::filesystem::remove_all(path_, error);
}

}  // namespace testsupport
