#pragma once

#include <filesystem>
#include <string_view>

namespace launcher {

// Replaces the file with the given bytes so that a reader sees either the old or the new content,
// never a part: the bytes go to a temporary file in the same folder, are flushed to disk, and the
// temporary file is renamed over the target. The folder is not created. A file that already
// exists keeps its permission bits; a new one gets 0644.
// Throws std::system_error ("write \"<path>\": <reason>"); the target is then unchanged.
void writeFileAtomically(const std::filesystem::path& file, std::string_view bytes);

}  // namespace launcher
