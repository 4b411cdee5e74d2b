#pragma once

// Where a container's files lie below the image store's folder: a folder of its own,
// "containers/<id>", that holds its root filesystem "rootfs.ext4" and goes with the container.
// The manager builds them there, the service looks for a disk to reuse there, and the start-up
// clean-up searches there for disks left half written.
//
// Path arithmetic only: safe from any thread.

#include <filesystem>
#include <string>

namespace runtime {

inline constexpr const char* rootFilesystemName = "rootfs.ext4";

inline std::filesystem::path containersFolder(const std::filesystem::path& storeFolder) {
  return storeFolder / "containers";
}

inline std::filesystem::path containerFolder(const std::filesystem::path& storeFolder,
                                             const std::string& id) {
  return containersFolder(storeFolder) / id;
}

inline std::filesystem::path rootFilesystemFile(const std::filesystem::path& storeFolder,
                                                const std::string& id) {
  return containerFolder(storeFolder, id) / rootFilesystemName;
}

}  // namespace runtime
