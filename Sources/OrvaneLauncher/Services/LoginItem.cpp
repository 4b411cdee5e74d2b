/*
 * Writes or removes a systemd user unit and the link that enables it, judging by the files on disk
 * and not by remembered state. Installing compares first and rewrites only what differs, so
 * applying the same setting again leaves matching files untouched. The unit is written before its
 * link, and on removal the link goes first, so that no step leaves a link to a unit it has just
 * deleted.
 */
#include "Sources/OrvaneLauncher/Services/LoginItem.h"

#include <cstdlib>
#include <fstream>
#include <optional>
#include <sstream>
#include <system_error>

namespace launcher::LoginItem {

namespace {

constexpr char unitName[] = "com.valdrenik.orvane.launcher.service";

std::filesystem::path userUnitFolder() {
  const char* xdg = std::getenv("XDG_CONFIG_HOME");
  // A relative or empty XDG_CONFIG_HOME is passed over for the folder under HOME.
  if (xdg != nullptr && xdg[0] == '/') {
    return std::filesystem::path(xdg) / "systemd" / "user";
  }
  const char* home = std::getenv("HOME");
  return std::filesystem::path(home != nullptr ? home : "/") / ".config" / "systemd" / "user";
}

// One argument of a unit's command line: in double quotes, with what systemd would otherwise
// expand ("%" specifiers, "$" variables) and the quoting characters escaped.
std::string quotedForUnit(const std::string& argument) {
  // For example, the path /opt/50%/a$b comes out as "/opt/50%%/a$$b", quotes included.
  std::string quoted = "\"";
  for (const char c : argument) {
    switch (c) {
      case '%':
        quoted += "%%";
        break;
      case '$':
        quoted += "$$";
        break;
      case '"':
      case '\\':
        quoted += '\\';
        quoted += c;
        break;
      default:
        quoted += c;
    }
  }
  return quoted + "\"";
}

// Absent when the file cannot be opened; that compares unequal to any text, so install() writes a
// missing unit.
std::optional<std::string> contentsOf(const std::filesystem::path& file) {
  std::ifstream stream(file, std::ios::binary);
  if (!stream) {
    return std::nullopt;
  }
  std::stringstream bytes;
  bytes << stream.rdbuf();
  return bytes.str();
}

bool startsWithFolder(const std::string& path, const std::string& folder) {
  // The added slash keeps siblings apart: with the folder /usr/bin, /usr/bin/x matches, but
  // /usr/bin2/x and /usr/bin itself do not.
  const auto prefix = folder + "/";
  return path.size() > prefix.size() && path.compare(0, prefix.size(), prefix) == 0;
}

void install(const std::filesystem::path& executable,
             const std::filesystem::path& installedBinaries) {
  if (executable.empty() || !startsWithFolder(executable.string(), installedBinaries.string())) {
    return;
  }
  const auto folder = userUnitFolder();
  const auto unit = folder / unitName;
  const auto text = unitText(executable);
  std::error_code ignored;
  if (contentsOf(unit) != text) {
    std::filesystem::create_directories(folder, ignored);
    std::ofstream(unit, std::ios::binary | std::ios::trunc) << text;
  }
  const auto wants = folder / "graphical-session.target.wants";
  const auto link = wants / unitName;
  // read_symlink gives an empty path when the link is missing or is a plain file, so both lead to
  // a fresh link. The old entry has to go first, because create_symlink fails on a name that
  // exists.
  if (std::filesystem::read_symlink(link, ignored) != unit) {
    std::filesystem::create_directories(wants, ignored);
    std::filesystem::remove(link, ignored);
    std::filesystem::create_symlink(unit, link, ignored);
  }
}

}  // namespace

std::string unitText(const std::filesystem::path& executable) {
  return std::string(
             "[Unit]\n"
             "Description=Orvane Launcher\n"
             "PartOf=graphical-session.target\n"
             "After=graphical-session.target\n"
             // A session without X (a text console, or Wayland without XWayland) has no use
             // for the launcher.
             "ConditionEnvironment=DISPLAY\n"
             "\n"
             "[Service]\n"
             "ExecStart=") +
         quotedForUnit(executable.string()) +
         "\n"
         "Restart=on-failure\n"
         "RestartSec=10\n"
         "RestartPreventExitStatus=" +
         std::to_string(noRestartStatus) +
         "\n"
         // Programs opened from the launcher belong to its unit; they must outlive a restart.
         "KillMode=process\n"
         "\n"
         "[Install]\n"
         "WantedBy=graphical-session.target\n";
}

void apply(bool enabled, const std::filesystem::path& executable,
           const std::filesystem::path& installedBinaries) {
  if (enabled) {
    install(executable, installedBinaries);
    return;
  }
  const auto folder = userUnitFolder();
  std::error_code ignored;
  std::filesystem::remove(folder / "graphical-session.target.wants" / unitName, ignored);
  std::filesystem::remove(folder / unitName, ignored);
}

void apply(bool enabled) {
  std::error_code ignored;
  // On failure this is an empty path, which install() turns down; disabling does not need it.
  const auto executable = std::filesystem::read_symlink("/proc/self/exe", ignored);
  apply(enabled, executable, ORVANE_INSTALL_BINDIR);
}

}  // namespace launcher::LoginItem
