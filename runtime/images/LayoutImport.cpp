#include "runtime/images/LayoutImport.h"

#include <fstream>
#include <map>
#include <set>
#include <sstream>

#include "runtime/Error.h"
#include "runtime/images/Reference.h"

namespace runtime::images {
namespace fs = std::filesystem;
namespace {

constexpr const char* refNameAnnotation = "org.opencontainers.image.ref.name";
constexpr int maxIndexDepth = 4;
constexpr size_t copyChunk = 1 << 20;

nlohmann::json readJson(const fs::path& path) {
  std::ifstream stream(path, std::ios::binary);
  if (!stream)
    throw Error("cannot read " + path.string());
  nlohmann::json json = nlohmann::json::parse(stream, nullptr, false);
  if (json.is_discarded())
    throw Error(path.string() + " is not valid JSON");
  return json;
}

class LayoutCopy {
 public:
  LayoutCopy(const ContentStore& store, fs::path folder)
      : store_(store), folder_(std::move(folder)) {}

  // Copies the blob and, for an index or manifest, everything it names; children first, so the
  // store never holds a manifest without its blobs.
  void copyTree(const Descriptor& descriptor, int depth) {
    if (done_.count(descriptor.digest))
      return;
    if (isIndexMediaType(descriptor.mediaType) || isManifestMediaType(descriptor.mediaType)) {
      if (depth > maxIndexDepth)
        throw Error("indexes nested too deeply");
      std::string bytes = readLayoutBlob(descriptor);
      ManifestDocument document = parseManifest(bytes, descriptor.mediaType);
      for (const Descriptor& child : document.manifests)
        copyTree(child, depth + 1);
      if (document.config)
        copyBlob(*document.config);
      for (const Descriptor& layer : document.layers)
        copyBlob(layer);
      store_.putBlob(descriptor.digest, bytes);
    } else {
      copyBlob(descriptor);
    }
    done_.insert(descriptor.digest);
  }

 private:
  fs::path layoutBlobPath(const Descriptor& descriptor) const {
    return folder_ / "blobs" / "sha256" / std::string(digestHex(descriptor.digest));
  }

  std::ifstream openLayoutBlob(const Descriptor& descriptor) const {
    fs::path path = layoutBlobPath(descriptor);
    std::ifstream stream(path, std::ios::binary);
    if (!stream)
      throw Error("blob " + shortDigest(descriptor.digest) + " is missing (" + path.string() + ")");
    return stream;
  }

  std::string readLayoutBlob(const Descriptor& descriptor) const {
    std::ifstream stream = openLayoutBlob(descriptor);
    std::ostringstream bytes;
    bytes << stream.rdbuf();
    std::string text = std::move(bytes).str();
    std::string actual = sha256Digest(text);
    if (actual != descriptor.digest)
      throw Error("blob " + shortDigest(descriptor.digest) + ": digest mismatch: got " + actual);
    return text;
  }

  void copyBlob(const Descriptor& descriptor) {
    if (done_.count(descriptor.digest) || store_.hasBlob(descriptor.digest)) {
      done_.insert(descriptor.digest);
      return;
    }
    std::ifstream stream = openLayoutBlob(descriptor);
    ContentStore::BlobWriter writer(store_, descriptor.digest);
    std::string buffer(copyChunk, '\0');
    while (stream) {
      stream.read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
      writer.write(std::string_view(buffer.data(), static_cast<size_t>(stream.gcount())));
    }
    if (stream.bad())
      throw Error("read " + layoutBlobPath(descriptor).string() + " failed");
    try {
      writer.commit();
    } catch (const Error& error) {
      throw Error("blob " + shortDigest(descriptor.digest) + ": " + error.what());
    }
    done_.insert(descriptor.digest);
  }

  const ContentStore& store_;
  fs::path folder_;
  std::set<std::string> done_;
};

void checkMarker(const fs::path& folder) {
  fs::path marker = folder / "oci-layout";
  std::error_code error;
  if (!fs::is_directory(folder, error))
    throw Error("no such folder");
  if (!fs::exists(marker, error))
    throw Error("not an OCI image layout (no \"oci-layout\" file)");
  nlohmann::json json = readJson(marker);
  if (!json.is_object() || !json.contains("imageLayoutVersion") ||
      !json["imageLayoutVersion"].is_string())
    throw Error("\"oci-layout\" has no \"imageLayoutVersion\"");
  std::string version = json["imageLayoutVersion"];
  if (version.substr(0, 2) != "1.")
    throw Error("unsupported image layout version \"" + version + "\"");
}

}  // namespace

std::vector<Image> importLayout(const ContentStore& store, const fs::path& folder) {
  try {
    checkMarker(folder);
    nlohmann::json index = readJson(folder / "index.json");
    if (!index.is_object() || !index.contains("manifests") || !index["manifests"].is_array())
      throw Error("\"index.json\" has no \"manifests\" list");

    LayoutCopy copy(store, folder);
    std::vector<Image> images;
    std::map<std::string, Descriptor> names;
    for (const auto& entry : index["manifests"]) {
      Descriptor descriptor = Descriptor::fromJson(entry);
      descriptor.platform.reset();
      copy.copyTree(descriptor, 0);
      auto annotations = entry.find("annotations");
      if (annotations == entry.end() || !annotations->is_object() ||
          !annotations->contains(refNameAnnotation) ||
          !(*annotations)[refNameAnnotation].is_string())
        continue;
      std::string reference =
          Reference::parse((*annotations)[refNameAnnotation].get<std::string>()).text();
      names.insert_or_assign(reference, descriptor);
      images.push_back(Image{reference, descriptor.digest});
    }
    store.setReferences(names);
    return images;
  } catch (const Error& error) {
    throw Error("load " + folder.string() + ": " + error.what());
  }
}

}  // namespace runtime::images
