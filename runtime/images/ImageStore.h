#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace runtime {

// One step of a pull's progress. Pulls report batches of these.
struct ProgressEvent {
  enum class Kind { itemsAdded, totalItemsAdded, bytesAdded, totalBytesAdded };
  Kind kind;
  int64_t amount = 0;
};
using ProgressHandler = std::function<void(const std::vector<ProgressEvent>&)>;

// An image as the store knows it.
struct Image {
  std::string reference;  // normalised reference text, e.g. "docker.io/library/debian:12"
  std::string digest;     // digest of the index or manifest the reference names, "sha256:…"
};

// The parts of an image's configuration that a container's process takes.
struct ImageConfig {
  std::optional<std::vector<std::string>> env;
  std::optional<std::vector<std::string>> entrypoint;
  std::optional<std::vector<std::string>> cmd;
  std::optional<std::string> user;
  std::optional<std::string> workingDir;
};

struct Platform {
  std::string os = "linux";
  std::string architecture = "amd64";
  std::string variant;

  // The platform of the host the runtime runs on.
  static Platform current();
};

// One layer of an image for one platform, as a blob file in the store.
struct Layer {
  std::filesystem::path blob;  // the layer's bytes, compressed as mediaType says
  std::string mediaType;       // e.g. "application/vnd.oci.image.layer.v1.tar+gzip"
  std::string digest;          // "sha256:…"
};

// How long a registry may take over each answer of a pull, so that one that trickles its bytes
// cannot hold a pull open for ever.
struct PullDeadlines {
  // A manifest, an index or a token answer: small documents.
  std::chrono::milliseconds document{std::chrono::minutes(1)};
  // A blob gets this long, plus the time its declared size takes at the floor rate.
  std::chrono::milliseconds blobGrace{std::chrono::minutes(1)};
  int64_t blobFloorBytesPerSecond = 64 << 10;
};

// An on-disk OCI image store. Every method is blocking and safe to call from any thread;
// failures are thrown as runtime::Error with a message a user understands.
class ImageStore {
 public:
  virtual ~ImageStore() = default;

  // The folder the store was opened on; computers' root filesystems live below it too.
  virtual std::filesystem::path folder() const = 0;

  // Looks a reference up without pulling; throws when the store lacks it.
  virtual Image get(const std::string& reference) = 0;

  // Pulls every platform of the reference from its registry and stores it under the reference.
  virtual Image pull(const std::string& reference, const ProgressHandler& progress,
                     int maxConcurrentDownloads = 3) = 0;

  // Makes the image of `existing` also found under `newReference`.
  virtual void tag(const std::string& existing, const std::string& newReference) = 0;

  // Imports an OCI image-layout folder; returns the imported images in index order.
  virtual std::vector<Image> load(const std::filesystem::path& layoutFolder) = 0;

  // The configuration of the image's manifest for the platform; absent when it has none.
  virtual std::optional<ImageConfig> config(const Image& image, const Platform& platform) = 0;

  // The layers of the image's manifest for the platform, lowest first.
  virtual std::vector<Layer> layers(const Image& image, const Platform& platform) = 0;
};

// Throws runtime::Error naming the text and what is wrong with it ("invalid image reference
// \"a@sha256:zz\": ...") unless it is a well-formed image reference.
void checkImageReference(const std::string& reference);

// Opens (creating when missing) the store kept under `folder`; its pulls keep to `deadlines`.
std::unique_ptr<ImageStore> openImageStore(const std::filesystem::path& folder,
                                           PullDeadlines deadlines = {});

}  // namespace runtime
