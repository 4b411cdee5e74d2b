/*
 * Implements the on-disk image store that openImageStore hands out. Reference text is normalised
 * through Reference::parse before it is looked up or stored, so short and full spellings reach the
 * same entry of the content store, which keeps both blobs and names. Pulls and layout imports are
 * handed to their own functions together with that content store. Reading a configuration or the
 * layers starts from the image's digest and resolves the platform's manifest anew on each call, so
 * the class itself keeps nothing that changes between calls.
 */
#include <nlohmann/json.hpp>

#include "runtime/Error.h"
#include "runtime/FileSystem.h"
#include "runtime/images/ContentStore.h"
#include "runtime/images/ImageConfigDocument.h"
#include "runtime/images/ImageResolver.h"
#include "runtime/images/ImageStore.h"
#include "runtime/images/LayoutImport.h"
#include "runtime/images/Reference.h"
#include "runtime/images/RegistryPull.h"

namespace runtime {
namespace {

namespace fs = std::filesystem;
using images::ContentStore;
using images::Reference;

// Below the root folder, beside the computers' files, so that no name clashes with theirs.
constexpr const char* contentFolderName = "images";

class LocalImageStore final : public ImageStore {
 public:
  // content_ is built from folder_, not from the parameter, which has been moved from by then;
  // folder_ must therefore stay declared before content_.
  LocalImageStore(fs::path folder, PullDeadlines deadlines)
      : folder_(std::move(folder)), content_(folder_ / contentFolderName), deadlines_(deadlines) {}

  fs::path folder() const override { return folder_; }

  Image get(const std::string& reference) override {
    std::string text = Reference::parse(reference).text();
    // The lookup needs the normalised text: "debian" is looked for as
    // "docker.io/library/debian:latest".
    auto descriptor = content_.lookup(text);
    if (!descriptor)
      throw Error("image not found: " + text);
    return Image{text, descriptor->digest};
  }

  Image pull(const std::string& reference, const ProgressHandler& progress,
             int maxConcurrentDownloads) override {
    Reference parsed = Reference::parse(reference);
    // A limit of zero or less becomes one download at a time.
    return images::pullImage(content_, parsed, progress, std::max(1, maxConcurrentDownloads),
                             deadlines_);
  }

  void tag(const std::string& existing, const std::string& newReference) override {
    std::string existingText = Reference::parse(existing).text();
    std::string newText = Reference::parse(newReference).text();
    auto descriptor = content_.lookup(existingText);
    if (!descriptor)
      throw Error("tag " + existingText + " as " + newText + ": image not found: " + existingText);
    // Only a second name for the same descriptor is written; no blob is copied here.
    content_.setReferences({{newText, *descriptor}});
  }

  std::vector<Image> load(const fs::path& layoutFolder) override {
    return images::importLayout(content_, layoutFolder);
  }

  std::optional<ImageConfig> config(const Image& image, const Platform& platform) override {
    auto found = images::resolvePlatformManifest(content_, image.reference, image.digest, platform);
    return images::readImageConfig(content_.readBlob(found.document.config->digest),
                                   "the configuration of image " + image.reference);
  }

  std::vector<Layer> layers(const Image& image, const Platform& platform) override {
    auto found = images::resolvePlatformManifest(content_, image.reference, image.digest, platform);
    std::vector<Layer> layers;
    for (const auto& descriptor : found.document.layers) {
      // Fails here with the layer's digest, before a caller is given the path of a blob that is
      // not there.
      if (!content_.hasBlob(descriptor.digest))
        throw Error("image " + image.reference + ": layer " +
                    images::shortDigest(descriptor.digest) + " is missing from the image store");
      layers.push_back(
          Layer{content_.blobPath(descriptor.digest), descriptor.mediaType, descriptor.digest});
    }
    return layers;
  }

 private:
  fs::path folder_;
  ContentStore content_;
  PullDeadlines deadlines_;
};

}  // namespace

void checkImageReference(const std::string& reference) {
  // The parsed reference is dropped: only the throw on malformed text matters.
  Reference::parse(reference);
}

std::unique_ptr<ImageStore> openImageStore(const fs::path& folder, PullDeadlines deadlines) {
  try {
    // Comes before the store is built, because its content folder lies inside this one.
    createPrivateFolder(folder);
  } catch (const Error& error) {
    throw Error("open image store " + folder.string() + ": " + error.what());
  }
  return std::make_unique<LocalImageStore>(folder, deadlines);
}

}  // namespace runtime
