#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "runtime/images/ImageStore.h"

namespace runtime::images {

namespace mediaType {
inline constexpr const char* ociIndex = "application/vnd.oci.image.index.v1+json";
inline constexpr const char* ociManifest = "application/vnd.oci.image.manifest.v1+json";
inline constexpr const char* ociConfig = "application/vnd.oci.image.config.v1+json";
inline constexpr const char* dockerList =
    "application/vnd.docker.distribution.manifest.list.v2+json";
inline constexpr const char* dockerManifest =
    "application/vnd.docker.distribution.manifest.v2+json";
inline constexpr const char* dockerConfig = "application/vnd.docker.container.image.v1+json";
}  // namespace mediaType

// Manifests, indexes and configurations are read whole into memory, from a registry or a layout:
// none may be larger than this.
inline constexpr int64_t maxDocumentBytes = 4 << 20;

// "4 MiB", "512 KiB", "10 bytes": a size for messages.
std::string describeBytes(int64_t bytes);

// What names a blob: its kind, digest and size, and for an index's entries their platform.
struct Descriptor {
  std::string mediaType;
  std::string digest;
  int64_t size = 0;
  std::optional<Platform> platform;

  nlohmann::json toJson() const;
  // Throws runtime::Error when the digest is not a sha256 digest or the size is missing.
  static Descriptor fromJson(const nlohmann::json& json);
};

bool isIndexMediaType(const std::string& type);
bool isManifestMediaType(const std::string& type);

// A parsed index (OCI index or Docker manifest list) or manifest (OCI or Docker schema 2).
struct ManifestDocument {
  bool isIndex = false;
  std::vector<Descriptor> manifests;  // of an index
  std::optional<Descriptor> config;   // of a manifest
  std::vector<Descriptor> layers;     // of a manifest, lowest first
};

// Parses `bytes`; `mediaType` (from a descriptor or an HTTP header) is a hint when the document
// does not name its own type. Throws runtime::Error on anything that is not an index or manifest.
ManifestDocument parseManifest(const std::string& bytes, const std::string& mediaType);

}  // namespace runtime::images
