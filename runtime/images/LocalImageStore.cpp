#include <nlohmann/json.hpp>

#include "runtime/Error.h"
#include "runtime/FileSystem.h"
#include "runtime/images/ContentStore.h"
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

std::optional<std::vector<std::string>> stringList(const nlohmann::json& object, const char* key) {
  auto found = object.find(key);
  if (found == object.end() || !found->is_array())
    return std::nullopt;
  std::vector<std::string> values;
  for (const auto& value : *found)
    if (value.is_string())
      values.push_back(value.get<std::string>());
  return values;
}

// An empty text in a configuration means the same as none.
std::optional<std::string> nonEmptyText(const nlohmann::json& object, const char* key) {
  auto found = object.find(key);
  if (found == object.end() || !found->is_string() || found->get<std::string>().empty())
    return std::nullopt;
  return found->get<std::string>();
}

class LocalImageStore final : public ImageStore {
 public:
  explicit LocalImageStore(fs::path folder)
      : folder_(std::move(folder)), content_(folder_ / contentFolderName) {}

  fs::path folder() const override { return folder_; }

  Image get(const std::string& reference) override {
    std::string text = Reference::parse(reference).text();
    auto descriptor = content_.lookup(text);
    if (!descriptor)
      throw Error("image not found: " + text);
    return Image{text, descriptor->digest};
  }

  Image pull(const std::string& reference, const ProgressHandler& progress,
             int maxConcurrentDownloads) override {
    Reference parsed = Reference::parse(reference);
    return images::pullImage(content_, parsed, progress, std::max(1, maxConcurrentDownloads));
  }

  void tag(const std::string& existing, const std::string& newReference) override {
    std::string existingText = Reference::parse(existing).text();
    std::string newText = Reference::parse(newReference).text();
    auto descriptor = content_.lookup(existingText);
    if (!descriptor)
      throw Error("tag " + existingText + " as " + newText + ": image not found: " + existingText);
    content_.setReferences({{newText, *descriptor}});
  }

  std::vector<Image> load(const fs::path& layoutFolder) override {
    return images::importLayout(content_, layoutFolder);
  }

  std::optional<ImageConfig> config(const Image& image, const Platform& platform) override {
    auto found = images::resolvePlatformManifest(content_, image.reference, image.digest, platform);
    nlohmann::json document =
        nlohmann::json::parse(content_.readBlob(found.document.config->digest), nullptr, false);
    if (!document.is_object())
      throw Error("image " + image.reference + ": its configuration is not a JSON object");
    auto section = document.find("config");
    if (section == document.end() || !section->is_object())
      return std::nullopt;
    ImageConfig config;
    config.env = stringList(*section, "Env");
    config.entrypoint = stringList(*section, "Entrypoint");
    config.cmd = stringList(*section, "Cmd");
    config.user = nonEmptyText(*section, "User");
    config.workingDir = nonEmptyText(*section, "WorkingDir");
    return config;
  }

  std::vector<Layer> layers(const Image& image, const Platform& platform) override {
    auto found = images::resolvePlatformManifest(content_, image.reference, image.digest, platform);
    std::vector<Layer> layers;
    for (const auto& descriptor : found.document.layers) {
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
};

}  // namespace

void checkImageReference(const std::string& reference) {
  Reference::parse(reference);
}

std::unique_ptr<ImageStore> openImageStore(const fs::path& folder) {
  try {
    createPrivateFolder(folder);
  } catch (const Error& error) {
    throw Error("open image store " + folder.string() + ": " + error.what());
  }
  return std::make_unique<LocalImageStore>(folder);
}

}  // namespace runtime
