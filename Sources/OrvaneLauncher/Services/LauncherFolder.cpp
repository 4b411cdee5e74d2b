#include "Sources/OrvaneLauncher/Services/LauncherFolder.h"

#include <cstdlib>
#include <system_error>

#include <sys/stat.h>

namespace launcher {

namespace {

std::filesystem::path dataHome() {
  const char* xdg = std::getenv("XDG_DATA_HOME");
  if (xdg != nullptr && xdg[0] == '/') {
    return xdg;
  }
  const char* home = std::getenv("HOME");
  return std::filesystem::path(home != nullptr ? home : "/") / ".local" / "share";
}

}  // namespace

std::filesystem::path launcherFolder() {
  return dataHome() / "Orvane Launcher";
}

void createLauncherFolder() {
  std::error_code ignored;
  std::filesystem::create_directories(dataHome(), ignored);
  // mkdir rather than create_directories so that the folder is never, even briefly, readable by
  // others; an existing folder keeps its mode.
  ::mkdir(launcherFolder().c_str(), 0700);
}

}  // namespace launcher
