#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace testsupport {

// One member of a layer's tar archive.
struct TarEntry {
  enum class Type { file, directory, symlink, hardlink };
  std::string path;  // relative, e.g. "etc/hostname"
  Type type = Type::file;
  std::string content;  // of a file
  unsigned mode = 0644;
  std::string target;  // of a link
  unsigned uid = 0;
  unsigned gid = 0;

  static TarEntry file(std::string path, std::string content, unsigned mode = 0644);
  static TarEntry directory(std::string path, unsigned mode = 0755);
  static TarEntry symlink(std::string path, std::string target);
};

enum class LayerCompression { gzip, none };

// A tar archive of `entries`, compressed as asked.
std::string makeTar(const std::vector<TarEntry>& entries,
                    LayerCompression compression = LayerCompression::gzip);

// A blob of a layout, as its descriptor tells it.
struct BlobDescriptor {
  std::string mediaType;
  std::string digest;
  int64_t size = 0;
  std::string diffId;       // of a layer: digest of its uncompressed tar
  nlohmann::json platform;  // of a manifest: {"os":…, "architecture":…}, or null

  nlohmann::json toJson() const;
};

// What one platform's image holds.
struct ImageSpec {
  std::string os = "linux";
  std::string architecture = "amd64";
  std::string variant;
  std::vector<BlobDescriptor> layers;  // lowest first
  // The configuration's "config" section (Env, Entrypoint, Cmd, User, WorkingDir…); null leaves
  // the section out.
  nlohmann::json config = nlohmann::json::object();
};

// Writes an OCI image-layout folder: blobs as they are added, then "index.json" and "oci-layout"
// by write(). Docker media types can be chosen for manifests, lists and configurations.
class ImageLayoutBuilder {
 public:
  enum class MediaTypes { oci, docker };

  explicit ImageLayoutBuilder(std::filesystem::path folder, MediaTypes types = MediaTypes::oci);

  const std::filesystem::path& folder() const { return folder_; }

  BlobDescriptor addBlob(const std::string& mediaType, const std::string& bytes);
  BlobDescriptor addLayer(const std::vector<TarEntry>& entries,
                          LayerCompression compression = LayerCompression::gzip);
  // Writes the configuration and the manifest; the result carries the platform.
  BlobDescriptor addImage(const ImageSpec& spec);
  BlobDescriptor addIndex(const std::vector<BlobDescriptor>& manifests);

  // Lists `descriptor` in index.json, named `refName` when it is not empty.
  void name(const std::string& refName, const BlobDescriptor& descriptor);
  void write() const;

  // The folder and path of a blob file, e.g. to damage it.
  std::filesystem::path blobPath(const std::string& digest) const;

 private:
  std::filesystem::path folder_;
  MediaTypes types_;
  nlohmann::json index_ = nlohmann::json::array();
};

}  // namespace testsupport
