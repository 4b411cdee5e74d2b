#pragma once

#include <string>

#include "runtime/images/ContentStore.h"
#include "runtime/images/Descriptor.h"

namespace runtime::images {

// The manifest of a stored image for one platform, with the image's configuration document.
struct PlatformManifest {
  Descriptor manifest;
  ManifestDocument document;
};

// Walks from an image's index or manifest to the manifest for `platform`. Throws runtime::Error
// when the image has no manifest for it. `label` names the image in messages.
PlatformManifest resolvePlatformManifest(const ContentStore& store, const std::string& label,
                                         const std::string& digest, const Platform& platform);

std::string platformText(const Platform& platform);

}  // namespace runtime::images
