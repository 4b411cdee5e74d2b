#pragma once

#include <filesystem>
#include <vector>

#include "runtime/images/ContentStore.h"

namespace runtime::images {

// Copies the images that an OCI image-layout folder names into the store and names them by
// their "org.opencontainers.image.ref.name" annotations (entries without one are copied but not
// named). Returns the normalised references in the order of the folder's index.
std::vector<Image> importLayout(const ContentStore& store, const std::filesystem::path& folder);

}  // namespace runtime::images
