#include "runtime/containers/Leftovers.h"

#include <sys/un.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <system_error>

#include "runtime/containers/ContainerFiles.h"

namespace runtime {

namespace {

namespace fs = std::filesystem;

// A machine's folder name and its socket's, as QemuMachine makes them: "vm-XXXXXX/agent.sock".
constexpr size_t machineSocketTail = sizeof("/vm-XXXXXX/agent.sock") - 1;

bool socketFitsBelow(const fs::path& folder) {
  return folder.string().size() + machineSocketTail < sizeof(sockaddr_un::sun_path);
}

// A short stable name for a root folder (FNV-1a), so that each root has its own run folder.
std::string nameOf(const fs::path& rootFolder) {
  uint64_t hash = 1469598103934665603ull;
  for (unsigned char c : rootFolder.lexically_normal().string()) {
    hash = (hash ^ c) * 1099511628211ull;
  }
  char text[17];
  std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(hash));
  return std::string("orvane-computers-") + text;
}

bool startsWith(const std::string& text, const std::string& prefix) {
  return text.compare(0, prefix.size(), prefix) == 0;
}

void removePartialFiles(const fs::path& folder, const std::string& prefix) {
  std::error_code error;
  for (const auto& entry : fs::directory_iterator(folder, error)) {
    if (startsWith(entry.path().filename().string(), prefix)) {
      fs::remove(entry.path(), error);
    }
  }
}

}  // namespace

fs::path machineRunFolder(const fs::path& rootFolder) {
  fs::path below = rootFolder / "run";
  if (socketFitsBelow(below)) {
    return below;
  }
  const char* runtimeFolder = std::getenv("XDG_RUNTIME_DIR");
  if (runtimeFolder != nullptr && *runtimeFolder == '/') {
    fs::path beside = fs::path(runtimeFolder) / nameOf(rootFolder);
    if (socketFitsBelow(beside)) {
      return beside;
    }
  }
  return fs::path("/tmp") / nameOf(rootFolder);
}

void removeLeftovers(const fs::path& rootFolder, const fs::path& storeFolder,
                     const fs::path& runFolder) {
  std::error_code error;
  for (const auto& entry : fs::directory_iterator(runFolder, error)) {
    if (startsWith(entry.path().filename().string(), "vm-")) {
      fs::remove_all(entry.path(), error);
    }
  }
  removePartialFiles(rootFolder, ".initfs.ext4.partial-");
  for (const auto& computer : fs::directory_iterator(containersFolder(storeFolder), error)) {
    removePartialFiles(computer.path(), "." + std::string(rootFilesystemName) + ".partial-");
  }
}

}  // namespace runtime
