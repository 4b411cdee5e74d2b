#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace launcher {

// Decides whether a new clipboard content may enter the history at all, without looking at the
// content: clipboard types that applications attach to concealed or transient data, a fixed list
// of password managers whose copies are never kept, and the user's own excluded applications.
// Pure; the sets are built once, thread-safely, on first use.
namespace ClipboardPolicy {

// The default retention of unpinned items in seconds (90 days).
inline constexpr double retention = 7'776'000;
// The largest content in bytes that the store keeps.
inline constexpr std::int64_t largestItem = 20'000'000;

// Clipboard type identifiers that mark content as concealed, transient or generated: the
// macOS pasteboard markers and, for Linux, the MIME type KDE's Klipper and password managers
// such as KeePassXC set on secrets.
const std::set<std::string>& privateTypes();

// Identifiers of password-manager applications: the macOS bundle identifiers and the desktop
// entry identifiers under which the same managers run on Linux.
const std::set<std::string>& privateApps();

// True when content with these clipboard types, copied while sourceApp was frontmost, may be
// captured. Comparisons are exact and case-sensitive. Without a source application only the
// types decide.
bool keeps(const std::vector<std::string>& types, const std::optional<std::string>& sourceApp,
           const std::set<std::string>& excluded);

}  // namespace ClipboardPolicy

}  // namespace launcher
