#pragma once

// The init filesystem: the init image (which holds the guest agent) unpacked into one ext4 file,
// every virtual machine's read-only root disk.

#include <filesystem>
#include <string>

#include "runtime/images/ImageStore.h"

namespace runtime {

// The reference of the init image our own build makes from the guest agent.
inline constexpr const char* defaultInitReference = ORVANE_INIT_REFERENCE;

// Finds the init image in the store. When the store lacks it, the default reference is imported
// from `builtLayout` (an OCI image layout made by our build) and any other reference is pulled.
// The default reference is imported again when the built layout holds another image than the
// store, so that a new agent takes effect without a manual step. Blocking; throws runtime::Error.
Image findInitImage(ImageStore& store, const std::string& reference,
                    const std::filesystem::path& builtLayout);

// Makes `file` hold the image's layers as an ext4 filesystem, rebuilding it only when it was made
// from another digest (remembered in a file beside it). The new file is built under a temporary
// name and renamed into place, so a machine booting meanwhile sees the old file or the new one.
void prepareInitFilesystem(ImageStore& store, const Image& image,
                           const std::filesystem::path& file);

}  // namespace runtime
