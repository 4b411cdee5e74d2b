#include "Sources/OrvaneLauncher/Services/SettingsWatcher.h"

#include <chrono>

#include <nlohmann/json.hpp>

#include "Sources/LauncherCore/AtomicFile.h"
#include "Sources/OrvaneLauncher/Services/LauncherFolder.h"
#include "text/JsonText.h"

namespace launcher {

SettingsWatcher::SettingsWatcher() {
  createLauncherFolder();
  settingsFile_ = launcherFolder() / "settings.json";
  statusFile_ = launcherFolder() / "status.json";
  current = LauncherSettings::load(settingsFile_);
  timer_.setInterval(1000);
  connect(&timer_, &QTimer::timeout, this, [this] { tick(); });
  timer_.start();
}

void SettingsWatcher::tick() {
  auto loaded = LauncherSettings::load(settingsFile_);
  if (!(loaded == current)) {
    const auto old = std::move(current);
    current = std::move(loaded);
    onChange(old, current);
  }
  writeStatus();
}

void SettingsWatcher::writeStatus() {
  const auto now = std::chrono::system_clock::now().time_since_epoch();
  const nlohmann::json status = {
      {"updatedAt", std::chrono::duration<double, std::milli>(now).count()},
      {"hotkeyAccepted", hotkeyAccepted},
      {"canPaste", canPaste()},
      {"clipboardReady", clipboardReady()},
  };
  try {
    writeFileAtomically(statusFile_, text::dumpJson(status));
  } catch (const std::exception&) {
    // An unwritable folder leaves the status stale; the next second tries again.
  }
}

}  // namespace launcher
