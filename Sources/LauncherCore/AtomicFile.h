#pragma once

#include <filesystem>
#include <string_view>

namespace launcher {

// Whether an atomic write waits for its bytes to reach the disk before the rename.
enum class Durability {
  // Flushed first: after a power cut the file holds the old or the new bytes, whole.
  flushed,
  // Not flushed: readers still see the old or the new bytes, whole, but a power cut soon after
  // may leave the file empty. For a file rewritten every second anyway, where a flush each time
  // would keep a laptop's disk awake.
  unflushed,
};

// Replaces the file with the given bytes so that a reader sees either the old or the new content,
// never a part: the bytes go to a temporary file in the same folder, are flushed to disk (unless
// `durability` says otherwise), and the temporary file is renamed over the target. The folder is
// not created. A file that already exists keeps its permission bits; a new one gets 0644.
// Throws std::system_error ("write \"<path>\": <reason>"); the target is then unchanged.
void writeFileAtomically(const std::filesystem::path& file, std::string_view bytes,
                         Durability durability = Durability::flushed);

}  // namespace launcher
