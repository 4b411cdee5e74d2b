/*
 * Builds one colon-separated search list, PATH followed by the usual system folders, and returns
 * the first candidate in it that access() finds executable.
 */
#include "runtime/process/ProgramLookup.h"

#include <unistd.h>

#include <cstdlib>

namespace runtime {

std::optional<std::filesystem::path> findProgram(const std::string& program) {
  if (program.find('/') != std::string::npos) {
    return std::filesystem::path(program);
  }
  std::string path = std::getenv("PATH") ? std::getenv("PATH") : "";
  path += ":/usr/local/bin:/usr/sbin:/sbin:/usr/bin:/bin";
  size_t start = 0;
  while (start <= path.size()) {
    size_t end = path.find(':', start);
    std::string folder = path.substr(start, end == std::string::npos ? end : end - start);
    // An unset PATH makes the list start with ":", whose empty first element is passed over, not
    // read as the current folder.
    if (!folder.empty()) {
      std::filesystem::path candidate = std::filesystem::path(folder) / program;
      if (::access(candidate.c_str(), X_OK) == 0) {
        return candidate;
      }
    }
    if (end == std::string::npos) {
      break;
    }
    start = end + 1;
  }
  return std::nullopt;
}

}  // namespace runtime
