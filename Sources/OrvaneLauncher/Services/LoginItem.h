#pragma once

#include <filesystem>
#include <string>

namespace launcher::LoginItem {

// Starting the launcher with the user's graphical session: a systemd user unit
// "com.valdrenik.orvane.launcher.service" in $XDG_CONFIG_HOME/systemd/user, enabled by a link in
// graphical-session.target.wants beside it. The unit starts only where the session has a
// display; systemd restarts the launcher after a crash but not after it quits with status 0 or
// with `noRestartStatus`, and leaves the programs it opened running. systemctl is never run: a
// change takes effect at the next login. Every error is ignored. Main thread only.

// The exit status that tells the unit a restart cannot help (no display to run on).
inline constexpr int noRestartStatus = 69;

// With `enabled`, writes the unit (only when its bytes change) and its link, but only when the
// launcher runs from the installed program folder, so that a build folder never becomes the
// login item; without, removes both wherever the launcher runs from.
void apply(bool enabled);

// The same for the given executable and installed program folder (its full path).
void apply(bool enabled, const std::filesystem::path& executable,
           const std::filesystem::path& installedBinaries);

// The unit's text for an executable.
std::string unitText(const std::filesystem::path& executable);

}  // namespace launcher::LoginItem
