#pragma once

#include <filesystem>

namespace launcher {

// The launcher's user defaults (its usage counts): one JSON object in
// $XDG_CONFIG_HOME/com.valdrenik.orvane.launcher/defaults.json (by default under ~/.config).
std::filesystem::path userDefaultsFile();

}  // namespace launcher
