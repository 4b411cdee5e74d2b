#pragma once

#include <array>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include <QThreadPool>

#include "Sources/LauncherCore/Date.h"

namespace launcher {

// How often and how lately each row was run, by row id, kept under "launcherUsage" in the user
// defaults file and rewritten whole after every change. The file is read and rewritten (with a
// flush to disk, tens of milliseconds on a busy disk) on a writer thread of its own, one write
// after another in the order of the records, so that running a row never waits for the disk.
// Main thread only; the writer reaches nothing of this object but its own copy of the counts.
class UsageMemory final {
 public:
  static constexpr const char* key = "launcherUsage";

  // Reads the counts from the defaults file; a missing file, or usage that is not an object of
  // number lists, starts empty.
  explicit UsageMemory(std::filesystem::path defaultsFile);
  // Waits for the writes still under way, so that the last run is in the file.
  ~UsageMemory();
  UsageMemory(const UsageMemory&) = delete;
  UsageMemory& operator=(const UsageMemory&) = delete;

  // One more run of `id` at `now`, counted at once and written in the background. Writing
  // errors are dropped: the counts still hold in memory.
  void record(const std::string& id, Date now);
  // Waits until every run recorded so far is in the file.
  void flush();
  // Up to `limit` ids, most recently run first.
  std::vector<std::string> recent(size_t limit) const;
  // How often `id` was run; 0 for a row never run (or with an unusable entry).
  double count(const std::string& id) const;

  // (count, last run in seconds since 1970) by row id.
  const std::map<std::string, std::array<double, 2>>& entries() const { return entries_; }

 private:
  std::filesystem::path defaultsFile_;
  std::map<std::string, std::array<double, 2>> entries_;
  QThreadPool writer_;  // one thread: writes land in the order they were asked for
};

}  // namespace launcher
