#pragma once

#include <filesystem>
#include <string>

namespace testsupport {

// Uploads the image that `refName` names in the OCI layout folder, with every blob and manifest
// below it unchanged, to the registry at `registryUrl` ("https://127.0.0.1:5000") as
// `repositoryAndTag`. Throws std::runtime_error with the registry's answer on failure.
void pushLayout(const std::filesystem::path& layout, const std::string& refName,
                const std::string& registryUrl, const std::string& repositoryAndTag);

}  // namespace testsupport
