#include "Sources/OrvaneLauncher/Services/SettingsWatcher.h"

#include <chrono>

#include <nlohmann/json.hpp>

#include "Sources/LauncherCore/AtomicFile.h"
#include "Sources/OrvaneLauncher/Services/LauncherFolder.h"
#include "Sources/OrvaneLauncher/Services/LauncherLog.h"
#include "text/JsonText.h"

namespace launcher {

SettingsWatcher::SettingsWatcher() {
  createLauncherFolder();
  settingsFile_ = launcherFolder() / "settings.json";
  statusFile_ = launcherFolder() / "status.json";
  current = load();
  timer_.setInterval(1000);
  connect(&timer_, &QTimer::timeout, this, [this] { tick(); });
  timer_.start();
}

LauncherSettings SettingsWatcher::load() {
  const bool tooLarge = LauncherSettings::tooLarge(settingsFile_);
  if (tooLarge && !toldTooLarge_) {
    LauncherLog::write("settings.json is larger than " +
                       std::to_string(LauncherSettings::largestFile) +
                       " bytes: not read, the defaults apply");
  }
  // Told once while it stays too large, and again if it grows too large another time.
  toldTooLarge_ = tooLarge;
  return LauncherSettings::load(settingsFile_);
}

void SettingsWatcher::tick() {
  auto loaded = load();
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
    // Rewritten every second: a flush each time would wake the disk sixty times a minute, and a
    // status lost in a power cut is written again a second after the next start.
    writeFileAtomically(statusFile_, text::dumpJson(status), Durability::unflushed);
  } catch (const std::exception&) {
    // An unwritable folder leaves the status stale; the next second tries again.
  }
}

}  // namespace launcher
