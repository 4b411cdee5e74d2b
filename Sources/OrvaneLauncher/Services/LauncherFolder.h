#pragma once

#include <filesystem>

namespace launcher {

// The launcher folder, $XDG_DATA_HOME/Orvane Launcher (by default ~/.local/share/Orvane
// Launcher): every file the launcher writes lives here but the login item. It holds the
// clipboard history and the pairing files, so it is created private (0700).
std::filesystem::path launcherFolder();

// Creates the launcher folder and its parents when missing; an existing folder is left as it
// is. Errors are ignored: a launcher without its folder runs with defaults.
void createLauncherFolder();

}  // namespace launcher
