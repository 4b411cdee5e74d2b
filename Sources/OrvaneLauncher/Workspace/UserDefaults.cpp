#include "Sources/OrvaneLauncher/Workspace/UserDefaults.h"

#include <cstdlib>

namespace launcher {

std::filesystem::path userDefaultsFile() {
  std::filesystem::path config;
  // The XDG rule: a relative XDG_CONFIG_HOME is invalid and is ignored.
  if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg && xdg[0] == '/')
    config = xdg;
  else if (const char* home = std::getenv("HOME"))
    config = std::filesystem::path(home) / ".config";
  else
    config = "/tmp";
  return config / "com.valdrenik.orvane.launcher" / "defaults.json";
}

}  // namespace launcher
