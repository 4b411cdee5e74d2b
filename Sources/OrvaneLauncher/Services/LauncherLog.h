#pragma once

#include <filesystem>
#include <string_view>

namespace launcher::LauncherLog {

// The launcher's one log: `launcher.log` in the launcher folder, one line per event, "<UTC time
// to the second, ISO 8601> <text>\n", the text unchanged. Once the file has grown past 200,000
// bytes, the next line starts a fresh file. Never fails towards the caller: a line that cannot
// be written (the folder is missing, the disk is full) is lost silently. The file is created
// readable by its owner only. Call on the main thread, so that lines never interleave.
void write(std::string_view text);

// The same into `file`; write() uses the launcher folder's log, fixed at its first call.
void write(const std::filesystem::path& file, std::string_view text);

}  // namespace launcher::LauncherLog
