/*
 * Appends one timestamped line per call to a log file, opening and closing it each time, so no
 * descriptor is held between calls. The size is checked before the append, so the file can end up
 * past the limit by one line.
 */
#include "Sources/OrvaneLauncher/Services/LauncherLog.h"

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <system_error>

#include "Sources/OrvaneLauncher/Services/LauncherFolder.h"
#include "text/IsoDate.h"

namespace launcher::LauncherLog {

namespace {

constexpr std::uintmax_t largestKeptSize = 200000;

}  // namespace

void write(std::string_view text) {
  static const std::filesystem::path file = launcherFolder() / "launcher.log";
  write(file, text);
}

void write(const std::filesystem::path& file, std::string_view text) {
  std::string line = text::isoDateText(std::chrono::system_clock::now());
  line += ' ';
  line += text;
  line += '\n';

  std::error_code ignored;
  const auto size = std::filesystem::file_size(file, ignored);
  // A missing file sets the error code, which skips the removal; a file of exactly 200000 bytes is
  // still appended to.
  if (!ignored && size > largestKeptSize) {
    std::filesystem::remove(file, ignored);
  }
  // The folder is not created: a launcher without its folder loses the line.
  const int fd = ::open(file.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) {
    return;
  }
  const auto written = ::write(fd, line.data(), line.size());
  (void)written;
  ::close(fd);
}

}  // namespace launcher::LauncherLog
