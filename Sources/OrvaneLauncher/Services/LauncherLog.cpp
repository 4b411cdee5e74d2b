#include "Sources/OrvaneLauncher/Services/LauncherLog.h"

#include <fcntl.h>
#include <unistd.h>

#include <ctime>
#include <string>
#include <system_error>

#include "Sources/OrvaneLauncher/Services/LauncherFolder.h"

namespace launcher::LauncherLog {

namespace {

constexpr std::uintmax_t largestKeptSize = 200000;

std::string timestampNow() {
  const std::time_t now = std::time(nullptr);
  std::tm utc{};
  ::gmtime_r(&now, &utc);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &utc);
  return text;
}

}  // namespace

void write(std::string_view text) {
  static const std::filesystem::path file = launcherFolder() / "launcher.log";
  write(file, text);
}

void write(const std::filesystem::path& file, std::string_view text) {
  std::string line = timestampNow();
  line += ' ';
  line += text;
  line += '\n';

  std::error_code ignored;
  const auto size = std::filesystem::file_size(file, ignored);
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
