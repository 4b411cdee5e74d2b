#pragma once

// The files a runtime leaves when its process is killed outright: the folders of its machines
// (with their agent sockets) and root filesystems that were being written. Both live where only
// the runtime of one root folder looks, so that the next start on that root can remove them.

#include <filesystem>

namespace runtime {

// Where the machines of a root folder get their socket folders: "run" below the root when a
// socket there fits a Unix socket address, else a folder named after the root in
// $XDG_RUNTIME_DIR (or /tmp when that is unset or too deep as well).
std::filesystem::path machineRunFolder(const std::filesystem::path& rootFolder);

// Removes every machine folder in `runFolder` and the partly written root filesystems below
// `rootFolder` (the init filesystem's) and `storeFolder`/containers/* (the computers'). Call only
// while no machine of this root runs, that is at start-up. Failures are ignored.
void removeLeftovers(const std::filesystem::path& rootFolder,
                     const std::filesystem::path& storeFolder,
                     const std::filesystem::path& runFolder);

}  // namespace runtime
