#pragma once

#include <array>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "Sources/LauncherCore/Date.h"

namespace launcher {

// How often and how lately each row was run, by row id, kept under "launcherUsage" in the user
// defaults file and rewritten whole after every change. Main thread only.
class UsageMemory final {
 public:
  static constexpr const char* key = "launcherUsage";

  // Reads the counts from the defaults file; a missing file, or usage that is not an object of
  // number lists, starts empty.
  explicit UsageMemory(std::filesystem::path defaultsFile);

  // One more run of `id` at `now`. Writing errors are dropped: the counts still hold in memory.
  void record(const std::string& id, Date now);
  // Up to `limit` ids, most recently run first.
  std::vector<std::string> recent(size_t limit) const;
  // How often `id` was run; 0 for a row never run (or with an unusable entry).
  double count(const std::string& id) const;

  // (count, last run in seconds since 1970) by row id.
  const std::map<std::string, std::array<double, 2>>& entries() const { return entries_; }

 private:
  std::filesystem::path defaultsFile_;
  std::map<std::string, std::array<double, 2>> entries_;
};

}  // namespace launcher
